// The application object of the reader window: it holds the window's parts,
// starts them from the launch state, runs the frame loop (the order of the
// frame's steps) and routes commands, menu choices and panel actions to the
// part whose job they are. Behaviour lives in the parts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_framework.hpp"
#include "reader/chrome/commands.hpp"
#include "reader/chrome/menus.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/command_input.hpp"
#include "reader/dialogs/windows.hpp"
#include "reader/launch.hpp"
#include "reader/opening/load_thread.hpp"
#include "reader/opening/opening.hpp"
#include "reader/panel/side_panel.hpp"
#include "reader/reading/navigation.hpp"
#include "reader/reading/places.hpp"
#include "reader/reading/reading.hpp"
#include "reader/reading/search.hpp"
#include "reader/screenshot.hpp"
#include "reader/settings/config.hpp"
#include "reader/settings/keeper.hpp"
#include "reader/status_line.hpp"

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
    std::optional<launch::HelpWindow> help_window;
    bool open_options = false;
    bool open_assoc = false;
    std::optional<settings::PanelTab> panel;
    std::optional<std::uint8_t> open_menu;
    // The settings file to read (and later write); none in a screenshot run
    // without --settings, or without a home folder.
    std::optional<std::filesystem::path> settings_path;
    // Where settings that could not be written are kept at exit (the log's
    // folder); none in a screenshot run.
    std::optional<std::filesystem::path> state_folder;
    bool not_screenshot_run = true;
    std::optional<ScreenshotRun> screenshot;
    // The start document's load, begun before the window (none in tests).
    std::shared_ptr<opening::EarlyLoadSlot> early_load;
};

// Builds the launch state of one window run; each run gets a fresh image slot.
LaunchState make_launch_state(const launch::LaunchOptions& options, std::shared_ptr<launch::OutcomeSlot> outcome,
                              std::shared_ptr<launch::StartFailureSlot> start_failure,
                              std::shared_ptr<opening::EarlyLoadSlot> early_load = {});

// One-line description of the renderer for the log and the status bar.
std::string renderer_description(const platform::CreationContext& context);

// The bottom panel's content: one row as tall as the toolkit's interaction
// height, never wider than the window: an item that does not fit is cut with
// "…" (its whole text in its hover text) and the ones after it are left out.
void status_bar_panel(const opening::DocumentState& document, const find::SearchState* search, const StatusLine& status,
                      const settings::SettingsKeeper& settings, const chrome::UiPalette& palette);

// What Escape acts on in this frame, decided before any widget runs.
enum class EscapeTarget : std::uint8_t { Popup, GoToPage, Dialogs, Opening, FullScreen, Nothing };

class ReaderApp final : public platform::App {
public:
    ReaderApp(const platform::CreationContext& context, LaunchState launch);

    void update(platform::Frame& frame) override;
    void raw_input(std::vector<platform::InputEvent>& events) override;
    std::array<float, 4> clear_color() const override;
    void on_exit() override;

    // Commands: the snapshot availability is decided on, and the router,
    // which hands a command to its part only when it is enabled.
    chrome::CommandState command_state() const;
    void run_command(platform::Frame& frame, chrome::Command command);
    // The side panel's action, carried out after the panel was drawn.
    void apply_panel_action(const panel::PanelAction& action);

    // The parts.
    StatusLine& status() { return status_; }
    settings::SettingsKeeper& settings_keeper() { return settings_; }
    const opening::Opening& opening() const { return opening_; }
    reading::Places& places() { return places_; }
    reading::Navigation& navigation() { return navigation_; }
    reading::Reading& reading() { return reading_; }
    reading::Searching& search() { return search_; }
    panel::SidePanel& side_panel() { return side_panel_; }
    const std::optional<ScreenshotRun>& screenshot() const { return screenshot_; }

private:
    // The frame's phases: the input taken before any panel (Escape, dropped
    // files, shortcuts, gestures, keys) and the workers' answers, returning
    // where an Escape pressed goes; the panels; the frame's choice and panel
    // action; the small windows, loading, the position, the settings and the
    // screenshot run.
    std::optional<EscapeTarget> frame_input(platform::Frame& frame);
    void draw_panels(platform::Frame& frame, const chrome::UiPalette& palette, const chrome::CommandState& state,
                     chrome::MenuChoice& choice, panel::PanelAction& panel_action);
    void apply_choices(platform::Frame& frame, const chrome::MenuChoice& choice,
                       const panel::PanelAction& panel_action);
    void closing_steps(platform::Frame& frame, const chrome::UiPalette& palette, std::optional<EscapeTarget> escape);

    // The parts, in the order they are built: each may report to the ones
    // above it.
    StatusLine status_;
    settings::SettingsKeeper settings_;
    opening::Opening opening_;
    std::optional<ScreenshotRun> screenshot_;
    reading::Places places_;
    reading::Navigation navigation_;
    reading::Reading reading_;
    reading::Searching search_;
    dialogs::HelpWindows help_windows_;
    panel::SidePanel side_panel_;
    // The shortcuts and zoom gestures of the frame's input.
    CommandInput command_input_;
    std::optional<std::uint8_t> menu_to_open_;
};

}  // namespace folivex::reader
