// The screenshot step and the PNG writer of the capture.
#include "reader/screenshot.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/atomic_file.hpp"
#include "platform/png.hpp"

namespace folivex::reader {

void deliver_screenshot(ImageSlot& slot, platform::Screenshot image) {
    {
        std::lock_guard lock(slot.mutex);
        slot.image = std::move(image);
    }
    platform::request_repaint();
}

std::optional<std::string> write_png(const std::filesystem::path& path, const platform::Screenshot& image) {
    // A NUL would cut the name short at the system call.
    if (!atomic_file::is_system_path(path)) return fmt::format("{}: {}", path.native(), std::strerror(EINVAL));
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return std::string("the capture holds no complete image");
    }
    if (auto written = platform::png::write_rgba(path.native(), image.width, image.height, image.rgba); !written) {
        return written.error();
    }
    return std::nullopt;
}

void screenshot_step(ScreenshotRun& run, const ScreenshotBusy& busy, ScreenshotWindow& window) {
    // 1. Is the run waiting for the page or a search?
    bool waiting = busy.search_running;
    if (busy.page_unsettled && run.settle_frames < SCREENSHOT_SETTLE_FRAMES) {
        waiting = true;
        if (run.steps != 0) ++run.settle_frames;
    }
    // 2. Once the outcome is known the window only has to close.
    {
        std::lock_guard lock(run.outcome->mutex);
        if (run.outcome->value.state != launch::ScreenshotOutcome::State::NotYet) {
            window.close();
            return;
        }
    }
    // 3. One point per physical pixel first, when asked.
    if (run.one_point_per_pixel && !run.scale_applied) {
        run.scale_applied = true;
        if (window.pixels_per_point() != 1.0f) window.use_one_point_per_pixel();
        window.repaint();
        return;
    }
    // 4, 5. Size the window on the first step; later steps wait while busy.
    if (run.steps == 0) {
        const float ppp = window.pixels_per_point() > 0 ? window.pixels_per_point() : 1.0f;
        window.set_inner_size(static_cast<float>(run.capture_width) / ppp,
                              static_cast<float>(run.capture_height) / ppp);
    } else if (waiting) {
        window.repaint();
        return;
    }
    // 6, 7. Take the capture when it has arrived, else ask for it once.
    ++run.steps;
    std::optional<platform::Screenshot> image;
    {
        std::lock_guard lock(run.image_slot->mutex);
        image = std::exchange(run.image_slot->image, std::nullopt);
    }
    const auto record = [&](launch::ScreenshotOutcome outcome) {
        std::lock_guard lock(run.outcome->mutex);
        run.outcome->value = std::move(outcome);
    };
    if (!image) {
        if (run.steps > SCREENSHOT_MAX_STEPS) {
            record({launch::ScreenshotOutcome::State::Failed,
                    fmt::format("screenshot not delivered after {} frames", run.steps)});
            window.close();
        } else if (run.steps >= SCREENSHOT_REQUEST_STEP && !run.capture_requested) {
            run.capture_requested = true;
            window.request_capture();
            window.repaint();
        } else {
            window.repaint();
        }
        return;
    }
    // 8. Write it and close.
    if (const auto error = write_png(run.output, *image)) {
        record({launch::ScreenshotOutcome::State::Failed, *error});
    } else {
        record({launch::ScreenshotOutcome::State::Written, {}});
    }
    window.close();
}

}  // namespace folivex::reader
