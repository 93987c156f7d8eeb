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

namespace folivex::reader::settings {

// The kept file, in the settings file's own format.
inline constexpr std::string_view UNSAVED_NAME = "unsaved-settings.txt";
std::filesystem::path unsaved_path(const std::filesystem::path& state_folder);

// Keeps the window's changed document records (marks and positions) in the
// state folder, merged mark by mark with what an earlier run kept there.
std::expected<std::filesystem::path, std::error_code> keep_unsaved(const std::filesystem::path& state_folder,
                                                                   const settings::Settings& window,
                                                                   const settings::Settings& written,
                                                                   const std::vector<settings::FileIdentity>& changed);

// The kept records, none when there is no kept file, it cannot be read, or
// it holds no document record.
std::optional<settings::Settings> read_unsaved(const std::filesystem::path& state_folder);

// Takes kept records into the window's settings: every kept mark the window
// does not hold is added; a kept position is taken when the window has none
// for that document, or when `kept_is_newer` (the kept file was written
// after the settings file).
struct Recovered {
    std::vector<settings::FileIdentity> documents;  // the records changed
    std::size_t marks = 0;                          // the marks added
};
Recovered recover(settings::Settings& window, const settings::Settings& kept, bool kept_is_newer);

// The answer to the offer at start (dialogs::unsaved_prompt) in the frame
// it was given, if any.
enum class UnsavedAnswer : std::uint8_t { None, Take, Later, Drop };

}  // namespace folivex::reader::settings
