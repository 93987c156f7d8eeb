// Window options, the icon and the application factory of one window run,
// and the program's entry: the log set-up and the window run with its
// renderer fallback.
#include "reader/window.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/base/fault.hpp"
#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "platform/png.hpp"
#include "reader/app.hpp"
#include "reader/logsetup.hpp"
#include "reader/opening/load_thread.hpp"

namespace folivex::reader::launch {

// Turns parsed arguments into an exit status, with at most two window runs between. Help, version
// and argument errors return before the log is set up; otherwise the start document begins
// loading, a window run is tried on the GPU renderer, and OpenGL follows only if the GPU is
// reported unavailable. Each run builds its own window options and launch state, while the
// outcome, start failure and early load slots are shared by both runs. A screenshot run takes its
// exit status from those slots once the window has ended.
std::optional<IconImage> decode_icon(std::span<const std::uint8_t> data) {
    // An icon needs no more than a few thousand pixels; a damaged one is skipped.
    constexpr std::uint64_t MAX_ICON_PIXELS = 1024 * 1024;
    const auto image = platform::png::decode(data, MAX_ICON_PIXELS);
    if (!image) return std::nullopt;
    IconImage icon{image->width, image->height, platform::png::rgba8(*image)};
    if (icon.rgba.empty()) return std::nullopt;
    return icon;
}

platform::WindowOptions window_options(const LaunchOptions& options, RendererChoice renderer) {
    platform::WindowOptions w;
    w.title = fmt::format("{} {}", APP_NAME, APP_VERSION);
    w.app_id = std::string(APP_NAME);
    if (auto icon = decode_icon(icon_png())) {
        w.icon_rgba = std::move(icon->rgba);
        w.icon_width = icon->width;
        w.icon_height = icon->height;
    }
    // The cap is applied while the value is still unsigned, so the cast cannot turn negative:
    // 4294967295 becomes 1048576, and 800 stays 800.
    if (options.window_size) {
        // Sizes beyond what a window can have are left to the framework to refuse.
        w.width = static_cast<int>(std::min<std::uint32_t>(options.window_size->width, 1u << 20));
        w.height = static_cast<int>(std::min<std::uint32_t>(options.window_size->height, 1u << 20));
        // A requested size may be smaller than the 640 by 480 minimum of an ordinary window, for
        // example 300 by 200, so the minimum drops to 1.
        w.min_width = w.min_height = 1;
    } else {
        w.width = static_cast<int>(reader::DEFAULT_CAPTURE_WIDTH);
        w.height = static_cast<int>(reader::DEFAULT_CAPTURE_HEIGHT);
        w.min_width = 640;
        w.min_height = 480;
    }
    const bool screenshot_run = options.screenshot_run();
    w.resizable = !screenshot_run;
    w.drag_and_drop = true;
    // A screenshot run with neither a given size nor content_only leaves this false, as does every
    // ordinary run.
    w.one_point_per_pixel = screenshot_run && (options.window_size.has_value() || options.content_only);
    w.strip_pointer_input = screenshot_run;
    w.renderer = renderer == RendererChoice::Gpu ? platform::Renderer::Gpu : platform::Renderer::OpenGl;
    return w;
}

std::optional<platform::RunError> run_window(const RunContext& context, RendererChoice renderer) {
    // Built anew for each run, because the factory empties it: a second run could not reuse the
    // first one's state. Holding it by shared pointer also lets the lambda, whose captures are
    // const, move from it.
    auto launch = std::make_shared<reader::LaunchState>(
        reader::make_launch_state(context.options, context.outcome, context.start_failure, context.early_load));
    const platform::WindowOptions options = window_options(context.options, renderer);
    // The factory is called once; the launch state moves into the application.
    const platform::AppFactory factory =
        [launch](const platform::CreationContext& creation) -> std::unique_ptr<platform::App> {
        return std::make_unique<reader::ReaderApp>(creation, std::move(*launch));
    };
    return platform::run(options, factory);
}

int main(std::span<const std::string> args) {
    const ParseResult parsed = parse_args(args);
    if (const auto* e = std::get_if<ArgError>(&parsed)) {
        // The precision bounds the print, since a string view need not end in a null byte.
        std::fprintf(stderr, "error: %s\n%.*s\n", e->message.c_str(), static_cast<int>(USAGE.size()), USAGE.data());
        return 2;
    }
    if (std::holds_alternative<ShowHelp>(parsed)) {
        std::printf("%.*s\n", static_cast<int>(USAGE.size()), USAGE.data());
        return 0;
    }
    if (std::holds_alternative<ShowVersion>(parsed)) {
        std::printf("%.*s %.*s\n%.*s\n", static_cast<int>(APP_NAME.size()), APP_NAME.data(),
                    static_cast<int>(APP_VERSION.size()), APP_VERSION.data(), static_cast<int>(MAKER_LINE.size()),
                    MAKER_LINE.data());
        return 0;
    }
    // This refers into `parsed`, and the run context refers to it in turn, so `parsed` must live
    // until the last window run is over.
    const LaunchOptions& options = std::get<LaunchOptions>(parsed);

    setup_log();
    logfile::log(fmt::format("{} {} started{}", APP_NAME, APP_VERSION,
                             options.document ? fmt::format(" on {}", utf8::lossy(options.document->native())) : ""));

    // The environment is written before any thread starts: the early load
    // reads it (getenv) while the window comes up.
    platform::set_app_id_variables(std::string(APP_NAME));

    if (options.screenshot_run()) {
        try {
            // Detached at once: destroying a std::thread that is still joinable would terminate
            // the program.
            std::thread(screenshot_watchdog).detach();
        } catch (const std::system_error& e) {
            fault(fmt::format("cannot start the screenshot watchdog: {}", e.what()));
        }
    }

    // Created here rather than in a run, so that they outlive the window and can be read after it
    // for the exit status.
    auto outcome = std::make_shared<OutcomeSlot>();
    auto start_failure = std::make_shared<StartFailureSlot>();
    // The start document loads while the window comes up.
    auto early_load =
        options.document ? loading::EarlyLoadSlot::start(*options.document, options.page.value_or(0)) : nullptr;
    const RunContext context{options, outcome, start_failure, std::move(early_load)};

    auto error = run_window(context, RendererChoice::Gpu);
    if (error && error->kind == platform::RunError::Kind::GpuUnavailable) {
        const std::string warning =
            fmt::format("GPU renderer unavailable ({}); trying the OpenGL renderer", error->message);
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
        logfile::log(warning);
        // The second result replaces the first, so a successful OpenGL run clears the GPU error
        // and the failure branch below is skipped.
        error = run_window(context, RendererChoice::OpenGl);
    }
    if (error) {
        std::fprintf(stderr, "error: cannot open the window: %s\n", error->message.c_str());
        logfile::log(fmt::format("cannot open the window: {}", error->message));
        return 1;
    }
    if (!options.screenshot_run()) return 0;
    return finish_screenshot_run(*options.screenshot, *outcome, *start_failure);
}

}  // namespace folivex::reader::launch
