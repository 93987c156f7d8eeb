// The conversion engine's entry for the reader: a text or HTML file's path
// (or its bytes, when the host has read it) to the bytes of an iSilo document
// and its warnings, or one report text.
// Everything happens in memory on the calling thread. This is the engine's
// face for the reader: the options of a conversion (options.hpp) come with
// it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert/conversion_options.hpp"

namespace folivex::convert {

struct ConvertedFile {
    std::vector<std::uint8_t> bytes;    // a whole Palm database, never empty
    std::vector<std::string> warnings;  // report texts of level "warning"
};

// What a host may change of the one-source conversion the entry runs.
struct FileOptions {
    ConversionOptions conversion;  // export_all follows its export_names
    std::uint32_t max_link_depth = 0;
    std::vector<std::string> excludes;
    std::optional<std::string> name;  // the file stem when unset
    std::uint64_t pixel_budget = engine::Limits{}.image_pixels;
};

// A report text of level "error" on failure. `path` is the system's bytes.
std::expected<ConvertedFile, std::string> convert_file(std::string_view path);
std::expected<ConvertedFile, std::string> convert_file_with(std::string_view path, const FileOptions& options);

// The same for a file the host has already read whole: `bytes` are its
// contents and `path` where it lies (taken as it is, no letter-case lookup).
// The host has made the file's own checks (a regular file, its size); the
// path's checks, the kind and the binary test are made here as for a path.
std::expected<ConvertedFile, std::string> convert_read_file(std::string_view path, std::vector<std::uint8_t> bytes,
                                                            const FileOptions& options = {});

// For a process that converts the file at `path` and then ends (a command
// line tool): its heap grows in huge pages, by room for a page and what it
// links to (a few times the file's size). Call once, before converting.
void prepare_heap_for_one_file(std::string_view path) noexcept;

// The document name a path gives: its last component, without the part from
// its last '.' unless that dot comes first; empty for "/", ".." or "".
std::string file_stem(std::string_view path);

// No UTF-16 byte-order mark, no NUL among the first 8192 bytes.
bool is_binary(std::span<const std::uint8_t> bytes);

}  // namespace folivex::convert
