// Saving the settings from a window that shares its file with other windows:
// the lock the windows take around a save, the save itself (read, merge,
// atomic replace), the delays between retries of a failed save, the check
// that the file can be written at all, the refusal to replace a file this
// version cannot read whole, and the copy of a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "reader/settings/config.hpp"
#include "reader/settings/merge.hpp"

namespace folivex::reader::settings_save {

// The wait before retry k (k ≥ 1 failures in a row): 2, 4, 8, 16, 32, then 60 s.
std::chrono::seconds retry_delay(std::uint32_t failures);

// Whether a save may replace the file that gave `error` when read: not when
// it holds anything (a later version's settings, a damaged header, a file
// too large), which a write of this window's settings would lose; the
// error then says why it stays as it is. None for an empty file.
std::optional<std::error_code> left_as_is(const std::filesystem::path& path, const config::ReadError& error);

// Copies the file to "<name>.bak", atomically, replacing an older copy.
// Only a regular file that holds something is copied: none otherwise.
std::expected<std::optional<std::filesystem::path>, std::error_code> keep_copy(const std::filesystem::path& path);

// Whether the settings can be written at `path` without a write: not when
// the path is a folder, when the file is read-only (no write permission,
// or no write bit at all, which even the superuser honours here), or when
// the folder that would hold it cannot be written.
std::expected<void, std::error_code> check_writable(const std::filesystem::path& path);

// An exclusive lock on "<settings>.lock" beside the settings file, held
// while a window reads, merges and replaces the file, so that two windows'
// saves never interleave. Released when destroyed.
class SettingsLock {
public:
    SettingsLock(SettingsLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SettingsLock& operator=(SettingsLock&&) = delete;
    ~SettingsLock();

    // Waits at most `wait` for the lock; the lock file is created when missing.
    static std::expected<SettingsLock, std::error_code> take(const std::filesystem::path& settings,
                                                             std::chrono::milliseconds wait);

private:
    explicit SettingsLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

inline constexpr std::chrono::milliseconds LOCK_WAIT{2000};

using Writer =
    std::function<std::expected<void, std::error_code>(const std::filesystem::path&, const config::Settings&)>;

// One save under the lock: reads the file, merges the window's changes
// into it and writes the result with `writer`. A file this version cannot
// read whole is left as it is (`left_as_is`); an empty one is replaced by
// the window's settings. The record written, or the error. The marks the merge could not keep
// (past MAX_MARKS in one document) are logged one by one and, when the
// file is written, handed to `dropped` when given.
std::expected<config::Settings, std::error_code> write_merged(const std::filesystem::path& path,
                                                              const config::Settings& window,
                                                              const config::Settings& written,
                                                              const std::vector<config::FileIdentity>& changed,
                                                              const Writer& writer,
                                                              std::vector<DroppedMark>* dropped = nullptr);

}  // namespace folivex::reader::settings_save
