// The window title as other X clients read it: a live window under Xvfb whose
// title changes are read back with xprop, in the "C" locale and in a UTF-8
// one (SDL's own title writing depends on the locale).
#include "platform/window_title.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_framework.hpp"

namespace folivex::platform {
namespace {

bool have_display() { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }

std::string output_of(const std::string& command) {
    std::string out;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

struct TitleCase {
    const char* title;
    std::string properties;  // xprop's lines for WM_NAME and _NET_WM_NAME
};

// Finds its window by the unique title it starts with, then sets each title
// in turn and reads both properties back with xprop in the next frame.
class TitleApp : public App {
public:
    TitleApp(std::string first, const std::vector<TitleCase>& cases, std::vector<std::string>* seen)
        : first_(std::move(first)), cases_(cases), seen_(seen) {}
    void update(Frame& frame) override {
        frame.request_repaint();
        const std::uint64_t n = frame.frame_number();
        if (n == 0) {
            const std::string info = output_of("xwininfo -name '" + first_ + "'");
            const std::size_t at = info.find("Window id: ");
            if (at != std::string::npos) id_ = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
        }
        if (id_.empty() || n / 2 >= cases_.size()) {
            frame.close();
            return;
        }
        if (n % 2 == 0) {
            frame.set_title(cases_[n / 2].title);
        } else {
            seen_->push_back(output_of("LC_ALL=C.UTF-8 xprop -id " + id_ + " WM_NAME _NET_WM_NAME"));
        }
    }

private:
    std::string first_, id_;
    const std::vector<TitleCase>& cases_;
    std::vector<std::string>* seen_;
};

TEST(WindowTitle, BothPropertiesFollowTheTitleInAnyLocale) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    if (std::system("command -v xprop >/dev/null && command -v xwininfo >/dev/null") != 0)
        GTEST_SKIP() << "xprop or xwininfo is not installed";
    const std::vector<TitleCase> cases = {
        {"Folivex Reader 0.1.18",
         "WM_NAME(STRING) = \"Folivex Reader 0.1.18\"\n_NET_WM_NAME(UTF8_STRING) = \"Folivex Reader 0.1.18\"\n"},
        {"Prose \u2014 Folivex Reader 0.1.18",
         "WM_NAME(UTF8_STRING) = \"Prose \u2014 Folivex Reader 0.1.18\"\n"
         "_NET_WM_NAME(UTF8_STRING) = \"Prose \u2014 Folivex Reader 0.1.18\"\n"},
        {"\u00c9t\u00e9 \u00e0 Tr\u00e9gastel",
         "WM_NAME(STRING) = \"\u00c9t\u00e9 \u00e0 Tr\u00e9gastel\"\n"
         "_NET_WM_NAME(UTF8_STRING) = \"\u00c9t\u00e9 \u00e0 Tr\u00e9gastel\"\n"},
    };
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) continue;
        const std::string first = "Folivex title test " + std::to_string(::getpid()) + " " + locale;
        WindowOptions options;
        options.title = first;
        options.width = 320;
        options.height = 240;
        options.min_width = options.min_height = 1;
        options.renderer = Renderer::OpenGl;
        std::vector<std::string> seen;
        auto err =
            run(options, [&](const CreationContext&) { return std::make_unique<TitleApp>(first, cases, &seen); });
        std::setlocale(LC_ALL, saved.c_str());
        ASSERT_FALSE(err.has_value()) << err->message;
        ASSERT_EQ(seen.size(), cases.size()) << "window not found: " << first;
        for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].properties) << locale;
    }
}

}  // namespace
}  // namespace folivex::platform
