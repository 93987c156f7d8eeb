// What a window could not write to the settings file when it closed: kept
// in the state folder (beside the log), and offered back at the next start,
// where the user takes it into the settings, leaves it for later or drops it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "reader/settings/config.hpp"

namespace folivex::reader {
struct UiPalette;
}

namespace folivex::reader::settings_save {

// The kept file, in the settings file's own format.
inline constexpr std::string_view UNSAVED_NAME = "unsaved-settings.txt";
std::filesystem::path unsaved_path(const std::filesystem::path& state_folder);

// Keeps the window's changed document records (marks and positions) in the
// state folder, merged mark by mark with what an earlier run kept there.
std::expected<std::filesystem::path, std::error_code> keep_unsaved(const std::filesystem::path& state_folder,
                                                                   const config::Settings& window,
                                                                   const config::Settings& written,
                                                                   const std::vector<config::FileIdentity>& changed);

// The kept records, none when there is no kept file, it cannot be read, or
// it holds no document record.
std::optional<config::Settings> read_unsaved(const std::filesystem::path& state_folder);

// Takes kept records into the window's settings: every kept mark the window
// does not hold is added; a kept position is taken when the window has none
// for that document, or when `kept_is_newer` (the kept file was written
// after the settings file).
struct Recovered {
    std::vector<config::FileIdentity> documents;  // the records changed
    std::size_t marks = 0;                        // the marks added
};
Recovered recover(config::Settings& window, const config::Settings& kept, bool kept_is_newer);

// The offer at start: its answer in the frame it was given, if any.
enum class UnsavedAnswer : std::uint8_t { None, Take, Later, Drop };
UnsavedAnswer unsaved_prompt(const UiPalette& palette, const config::Settings& kept, const std::filesystem::path& file);

}  // namespace folivex::reader::settings_save
