// Where a search hit is shown: its line whole, with the line before it at
// the top of the view.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/reader/headless.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

using namespace std::chrono_literals;

class HitView : public folivex::test::Headless {};

TEST_F(HitView, TheHitLineIsWholeBelowALineOfContext) {
    folivex::testsupport::PalmDocFile f;
    f.name = "Lignes";
    for (int n = 1; n <= 600; ++n) f.text += fmt::format("ligne {:03} sans rien de particulier\n", n);
    const std::size_t hit_line = f.text.find("ligne 420");
    f.text.insert(hit_line + 10, "zebre ");
    const std::size_t line_before = f.text.rfind("ligne 419", hit_line);
    const auto book = home_ / "lignes.pdb";
    folivex::testsupport::write_file(book, f.build());

    auto app = make({"--page", "0", book.string()});
    ASSERT_NE(app->opening().document().open(), nullptr);
    for (int i = 0; i < 5; ++i) frame(*app);
    app->search().box().text = "zebre";
    app->search().start(0);
    for (int i = 0; i < 200 && !app->search().current_hit(); ++i) {
        std::this_thread::sleep_for(2ms);
        frame(*app);
    }
    ASSERT_TRUE(app->search().current_hit());
    for (int i = 0; i < 6; ++i) frame(*app);
    const auto at = app->places().current_position();
    ASSERT_TRUE(at);
    // The document's offsets count from the start of its text.
    EXPECT_EQ(at->second, line_before) << f.text.substr(at->second, 40);
}

}  // namespace
