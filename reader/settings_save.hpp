// Saving the settings from a window that shares its file with other windows:
// the merge of the window's changes into what the file holds now, the delays
// between retries of a failed save, and the copy kept of a file this version
// cannot read before the save replaces it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "reader/config.hpp"

namespace folivex::reader::settings_save {

// The record to write: the file's `base`, with the groups of single values
// the window changed since its last write (`written`), the recent lists
// merged, and the window's changed document records ahead of the file's.
config::Settings merge(const config::Settings& base, const config::Settings& window, const config::Settings& written,
                       const std::vector<config::FileIdentity>& changed);

// What the window keeps after a successful write of `record`: its own view
// values, and the rest from the record.
config::Settings adopt_written(const config::Settings& window, config::Settings record);

// The wait before retry k (k ≥ 1 failures in a row): 2, 4, 8, 16, 32, then 60 s.
std::chrono::seconds retry_delay(std::uint32_t failures);

// Copies the file to "<name>.bak", atomically, replacing an older copy.
std::expected<std::filesystem::path, std::error_code> keep_copy(const std::filesystem::path& path);

// True when the document record belongs to that identity.
bool same_identity(const config::DocRecord& record, const config::FileIdentity& identity);

}  // namespace folivex::reader::settings_save
