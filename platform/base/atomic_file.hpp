// Whole-file stores that never leave a partial target: the bytes go to a
// temporary file beside the target, created exclusively, flushed to disk and
// renamed over the target.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace folivex::atomic_file {

// The temporary file is "<target>.<pid>.<counter>.tmp", the counter a
// process-wide number taken atomically per call. On any failure the target
// is untouched and the temporary file removed. With `mode`, the temporary
// file takes exactly those permission bits before any byte is written (so a
// private file is never readable by others, even for a moment); without it,
// 0666 less the process's file-creation mask.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                           std::optional<unsigned> mode = std::nullopt);

// The temporary name the next call for `path` would use.
std::filesystem::path next_temporary_path(const std::filesystem::path& path);

// True when the path can be handed to the system (no NUL byte in it).
bool is_system_path(const std::filesystem::path& path);

}  // namespace folivex::atomic_file
