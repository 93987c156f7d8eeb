// Window options, the icon and the application factory of one window run.
#include "reader/window.hpp"

#include <fmt/format.h>

#include "platform/png.hpp"
#include "reader/app.hpp"

namespace folivex::reader::launch {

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
    if (options.window_size) {
        // Sizes beyond what a window can have are left to the framework to refuse.
        w.width = static_cast<int>(std::min<std::uint32_t>(options.window_size->width, 1u << 20));
        w.height = static_cast<int>(std::min<std::uint32_t>(options.window_size->height, 1u << 20));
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
    w.one_point_per_pixel = screenshot_run && (options.window_size.has_value() || options.content_only);
    w.strip_pointer_input = screenshot_run;
    w.renderer = renderer == RendererChoice::Gpu ? platform::Renderer::Gpu : platform::Renderer::OpenGl;
    return w;
}

std::optional<platform::RunError> run_window(const RunContext& context, RendererChoice renderer) {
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

}  // namespace folivex::reader::launch
