// Screenshot runs: the state a batch run keeps in the application, the step
// the frame update takes once per frame (size, wait, capture, write, close),
// and the PNG writer of the capture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app_framework.hpp"
#include "reader/launch.hpp"

namespace folivex::reader {

inline constexpr std::uint32_t SCREENSHOT_SETTLE_FRAMES = 120;
inline constexpr std::uint32_t SCREENSHOT_REQUEST_STEP = 5;
inline constexpr std::uint32_t SCREENSHOT_MAX_STEPS = 124;
inline constexpr std::uint32_t DEFAULT_CAPTURE_WIDTH = 1280, DEFAULT_CAPTURE_HEIGHT = 800;

// Where the window's capture lands until the step takes it.
struct ImageSlot {
    std::mutex mutex;
    std::optional<platform::Screenshot> image;
};

struct ScreenshotRun {
    std::filesystem::path output;
    std::shared_ptr<ImageSlot> image_slot;
    std::shared_ptr<launch::OutcomeSlot> outcome;
    std::shared_ptr<launch::StartFailureSlot> start_failure;
    std::uint32_t capture_width = DEFAULT_CAPTURE_WIDTH, capture_height = DEFAULT_CAPTURE_HEIGHT;
    std::uint32_t steps = 0;
    std::uint32_t settle_frames = 0;
    bool one_point_per_pixel = false;
    bool content_only = false;
    bool scale_applied = false;
    bool capture_requested = false;
};

// Stores a capture in the slot (replacing an older one) and asks for a frame.
void deliver_screenshot(ImageSlot& slot, platform::Screenshot image);

// Writes an 8-bit RGBA PNG; the error is the text to report.
std::optional<std::string> write_png(const std::filesystem::path& path, const platform::Screenshot& image);

// What the run waits for in this frame (an unsettled page, a running search).
struct ScreenshotBusy {
    bool page_unsettled = false;
    bool search_running = false;
};

// The window requests a step may send; the frame carries them out.
class ScreenshotWindow {
public:
    virtual ~ScreenshotWindow() = default;
    virtual float pixels_per_point() const = 0;
    // Makes one GUI point one physical pixel.
    virtual void use_one_point_per_pixel() = 0;
    virtual void set_inner_size(float width, float height) = 0;
    virtual void request_capture() = 0;
    virtual void close() = 0;
    virtual void repaint() = 0;
};

// One step of the run.
void screenshot_step(ScreenshotRun& run, const ScreenshotBusy& busy, ScreenshotWindow& window);

}  // namespace folivex::reader
