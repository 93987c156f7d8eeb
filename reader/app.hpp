// The application object of the reader window: what the window shows and
// remembers, its start-up from the launch state, the hooks the framework
// calls, and the per-frame update.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/base/channel.hpp"
#include "reader/config.hpp"
#include "reader/launch.hpp"
#include "reader/screenshot.hpp"

namespace folivex::reader {

// What the application factory owns and hands to the application.
struct LaunchState {
    std::optional<std::uint64_t> follow_link;
    std::optional<std::filesystem::path> document;
    std::optional<std::string> find, follow, path;
    std::optional<std::uint32_t> page;
    std::uint32_t scroll = 0;
    bool dark = false;
    bool fullscreen = false;
    std::optional<main::HelpWindow> help_window;
    bool open_options = false;
    bool open_assoc = false;
    std::optional<config::PanelTab> panel;
    std::optional<std::uint8_t> open_menu;
    // The settings file to read (and later write); none in a screenshot run
    // without --settings, or without a home folder.
    std::optional<std::filesystem::path> settings_path;
    bool not_screenshot_run = true;
    std::optional<ScreenshotRun> screenshot;
};

// Builds the launch state of one window run; each run gets a fresh image slot.
LaunchState make_launch_state(const main::LaunchOptions& options, std::shared_ptr<main::OutcomeSlot> outcome,
                              std::shared_ptr<main::StartFailureSlot> start_failure);

// One-line description of the renderer for the log and the status bar.
std::string renderer_description(const platform::CreationContext& context);

// What Escape acts on in this frame, decided before any widget runs.
enum class EscapeTarget : std::uint8_t { Popup, GoToPage, Dialogs, Opening, FullScreen, Nothing };

class ReaderApp final : public platform::App {
public:
    ReaderApp(const platform::CreationContext& context, LaunchState launch);

    void update(platform::Frame& frame) override;
    void raw_input(std::vector<platform::InputEvent>& events) override;
    std::array<float, 4> clear_color() const override;
    void on_exit() override;

    void toggle_theme();

    bool dark() const { return dark_; }
    const std::optional<std::string>& status_text() const { return status_text_; }
    const std::string& renderer_text() const { return renderer_text_; }
    const config::Settings& settings() const { return settings_; }
    const std::optional<ScreenshotRun>& screenshot() const { return screenshot_; }
    bool save_pending() const { return save_pending_; }

    // The sending end lent to worker threads whose answers become the status text.
    const channel::Sender<std::string>& status_sender() const { return status_channel_.first; }
    // Takes every waiting status text; the last one replaces the status text.
    void drain_status_texts();

private:
    EscapeTarget escape_target() const;

    // messages
    std::pair<channel::Sender<std::string>, channel::Receiver<std::string>> status_channel_ =
        channel::make_channel<std::string>();
    std::optional<std::string> status_text_;
    // settings
    config::Settings settings_, written_settings_;
    std::optional<std::filesystem::path> settings_path_;
    std::function<std::expected<void, std::error_code>(const std::filesystem::path&, const config::Settings&)>
        settings_writer_;
    bool save_enabled_ = false;
    std::optional<std::chrono::steady_clock::time_point> save_deadline_;
    bool save_pending_ = false;
    // view
    bool dark_ = false;
    config::TextScale text_scale_;
    std::string renderer_text_;
    bool full_screen_ = false;
    // document
    std::uint32_t start_page_ = 0;
    bool open_synchronously_ = false;
    std::optional<std::string> pending_find_;
    // dialogs
    std::optional<main::HelpWindow> help_window_;
    std::optional<std::uint8_t> options_window_;
    bool assoc_window_ = false;
    std::optional<std::uint8_t> menu_to_open_;
    // screenshot
    std::optional<ScreenshotRun> screenshot_;
    bool links_allowed_ = true;
};

}  // namespace folivex::reader
