// Launching the window: the launch options become the framework's window
// options and an application factory, and the framework's run loop runs once
// with the chosen renderer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/app_framework.hpp"
#include "reader/launch.hpp"

namespace folivex::reader::opening {
class EarlyLoadSlot;
}

namespace folivex::reader::launch {

enum class RendererChoice : std::uint8_t { Gpu, OpenGl };

// What `main` lends to each window run; the slots are the same for both runs.
struct RunContext {
    const LaunchOptions& options;
    std::shared_ptr<OutcomeSlot> outcome;
    std::shared_ptr<StartFailureSlot> start_failure;
    std::shared_ptr<opening::EarlyLoadSlot> early_load;  // none without a start document
};

// The window icon, decoded from the PNG stored in the program: 8-bit RGB
// gains an opaque alpha, 8-bit RGBA is kept; anything else gives no icon.
struct IconImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
std::optional<IconImage> decode_icon(std::span<const std::uint8_t> png);

platform::WindowOptions window_options(const LaunchOptions& options, RendererChoice renderer);

// Runs the window until it closes (nullopt) or the framework's error.
std::optional<platform::RunError> run_window(const RunContext& context, RendererChoice renderer);

// The whole program after the runtime start-up: returns the exit status.
int main(std::span<const std::string> args);

}  // namespace folivex::reader::launch
