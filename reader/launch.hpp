// The program's entry: the command line (`parse_args`, the usage text), the
// slots through which a screenshot run reports its end, the watchdog, and
// `main`, which prepares the log, runs the window and maps the outcome to the
// exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reader/settings/config.hpp"

namespace folivex::reader::launch {

inline constexpr std::string_view APP_NAME = "Folivex Reader";
inline constexpr std::string_view APP_VERSION = "0.1.18";
inline constexpr std::string_view MAKER_LINE = "\u00a9 2026 the Folivex Reader authors";
inline constexpr std::string_view PROGRAM_NAME = "folivex-reader";

// The usage text, without a line break after its last line.
extern const std::string_view USAGE;

// The windows of the help family that --dialog can open at start.
enum class HelpWindow : std::uint8_t { Info = 0, Shortcuts = 1, About = 2 };

// Menus of the menu bar, in bar order; --open-menu names them.
inline constexpr std::uint8_t MENU_COUNT = 7;

struct WindowSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const WindowSize&) const = default;
};

struct LaunchOptions {
    std::optional<std::filesystem::path> document;  // raw bytes
    std::optional<std::uint32_t> page;
    std::uint32_t scroll = 0;
    std::optional<std::uint64_t> follow_link;
    std::optional<std::string> follow;  // never empty
    std::optional<std::string> path;    // never empty
    bool dark = false;
    std::optional<std::uint8_t> open_menu;  // 0 to 6
    std::optional<HelpWindow> help_window;
    bool open_options = false;
    bool open_assoc = false;
    std::optional<std::string> find;  // never empty
    std::optional<std::filesystem::path> settings;
    bool fullscreen = false;
    std::optional<std::filesystem::path> screenshot;
    std::optional<WindowSize> window_size;
    bool content_only = false;
    std::optional<config::PanelTab> panel;

    bool screenshot_run() const { return screenshot.has_value(); }
};

struct ShowHelp {};
struct ShowVersion {};
struct ArgError {
    std::string message;
};
using ParseResult = std::variant<LaunchOptions, ShowHelp, ShowVersion, ArgError>;

// Arguments are raw operating-system bytes, without the program name.
ParseResult parse_args(std::span<const std::string> args);

// The end of a screenshot run as the application reports it to `main`.
struct ScreenshotOutcome {
    enum class State : std::uint8_t { NotYet, Written, Failed };
    State state = State::NotYet;
    std::string message;  // for Failed
};

// Shared between `main` and the application; a lock may be held only while a
// value is taken or stored.
struct OutcomeSlot {
    std::mutex mutex;
    ScreenshotOutcome value;
};
struct StartFailureSlot {
    std::mutex mutex;
    std::optional<std::string> value;
};

// Keeps the first start-up failure of a screenshot run; does nothing outside
// one (`screenshot_run` false).
void record_start_failure(bool screenshot_run, StartFailureSlot& slot, std::string_view message);

// After the window closed: takes both slots, reports the run's end on the
// standard streams (and the log) and returns the exit status.
int finish_screenshot_run(const std::filesystem::path& output, OutcomeSlot& outcome, StartFailureSlot& start_failure);

// The watchdog of a screenshot run: ends the process with status 1 after the
// given time, logging and printing why.
inline constexpr int SCREENSHOT_WATCHDOG_SECONDS = 30;
[[noreturn]] void screenshot_watchdog();

}  // namespace folivex::reader::launch
