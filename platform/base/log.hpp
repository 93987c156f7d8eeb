// The reader's log: one line "[seconds] message" appended per event, the
// file opened and closed for each line. The path is set once at start-up;
// while it is unset every log write is skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace folivex::logfile {

// Appends "[{}] {}\n" (whole seconds since 1970, 0 before it) to `path`,
// creating the file with mode 0666 when missing.
std::expected<void, std::error_code> append_log_line(const std::string& path, std::string_view message);

// Sets the process-wide log path; only the first call has an effect.
void set_log_path(std::string path);
// The log path, or nullptr while unset.
const std::string* log_path();

// Appends to the process-wide log when it is set; errors are ignored.
void log(std::string_view message);

// A log that has grown past LOG_TRIM_ABOVE bytes is cut at start to the whole
// lines of its last LOG_KEEP_BYTES bytes (only that tail is read). Failures
// leave the file as it was and are not reported: the log is optional.
inline constexpr std::uint64_t LOG_TRIM_ABOVE = 1024 * 1024;
inline constexpr std::uint64_t LOG_KEEP_BYTES = 256 * 1024;
void trim_log(const std::string& path);

}  // namespace folivex::logfile
