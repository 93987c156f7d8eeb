// What one conversion converts (`DocumentSpec`) and how
// (`ConversionOptions`), as a host sets them. The defaults of the options are
// those of the file conversion entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/limits.hpp"

namespace folivex::convert {

namespace files {
class FileSystem;
}

namespace walk::applied_style {
// The walk's option byte: pre-formatted text not kept (any of the low three
// bits), generic monospace inside pre.
namespace walk_option {
inline constexpr std::uint8_t PRE_NOT_KEPT = 0x07, MONOSPACE_IN_PRE = 0x08;
}
}  // namespace walk::applied_style

// One ExternalDocuments specification: the document's name, the URL prefix
// and a third text not read; how its links are looked up.
struct ExternalDocumentSpec {
    std::vector<std::uint8_t> first, second, third;
    std::uint16_t lookup_mode = 0;
    bool keep_prefix = false;  // the prefix is kept in the name looked up
    bool whole_url = false;    // the prefix may be the whole URL
};

inline constexpr std::size_t MESSAGE_SLOTS = 17;

// The depth the document's images are written in; NONE when the writer
// word selects no single depth (images are then refused).
enum class ImageDepth : std::uint8_t { NONE, BITS_1, BITS_2, BITS_4, BITS_8, BITS_16 };

// How images are written (the writer option word).
struct ImageOptions {
    ImageDepth depth = ImageDepth::BITS_16;
    bool dithering = true;
    bool grey_curve = true;        // grey levels through the tone curve
    bool shrink_to_fit = true;     // larger images shrunk to the maximum size
    bool compress = true;          // each bitmap compressed when that makes it smaller
    std::uint8_t lossy_level = 0;  // 0 to 7; the engine refuses images at any but 0 (1: JPEG images only)
    // Writer word bits no field names (a second depth), kept as a caller
    // gave them.
    std::uint32_t other_bits = 0;
    // What an HTML page's img elements give besides their image: neither
    // their source (no image at all) nor their alt text by default.
    bool skip_sources = false;
    bool write_alt_texts = false;
};

// How tables are assembled (the second writer word) and the three words
// that follow it.
struct TableOptions {
    bool skip_walk = false;
    bool use_minimum_depth = false;
    bool use_maximum_bottom_reach = false;
    bool unfold_full_page_tables = false;
    bool no_cell_sizes = false;
    std::uint32_t other_bits = 0;
    std::array<std::uint32_t, 3> further_words{};
};

// How a text file is read (the plain-text option byte).
struct PlainTextOptions {
    std::uint8_t line_feed_mode = 0;  // a line_feed_mode code, 0 to 7
    bool reserved_bit = true;         // bit 3: read by no step, set in the default byte
    bool normalise_line_ends = true;
    bool paragraphs = false;        // line breaks held back into paragraphs
    bool preformatted = false;      // the text as one pre-formatted block
    bool sized_characters = false;  // monospace characters of `plain_text_value` size
};

// Which pages are followed and what the document gets besides them.
struct CrawlOptions {
    bool follow_other_hosts = true;
    bool stay_under_source_folders = false;
    bool unresolved_links_page = true;  // a page listing the links left unresolved
    std::uint32_t other_bits = 0;
};

// The page and anchor names exported with the document.
struct ExportOptions {
    bool export_names = false;
    bool export_enabled = true;  // export is refused without it
    std::uint32_t other_bits = 0;
};

struct ConversionOptions {
    std::vector<ExternalDocumentSpec> external_documents;
    std::vector<std::string> list_option;  // refused when not empty
    std::array<std::optional<std::string>, MESSAGE_SLOTS> messages;
    bool messages_recoded = false;
    std::optional<std::string> bookmark_file;  // a path
    ImageOptions images;
    std::uint32_t max_image_width = 144;
    std::uint32_t max_image_height = 144;
    TableOptions tables;
    std::uint32_t tab_width = 8;
    std::uint32_t plain_text_value = 10;
    std::uint32_t charset = 0;  // MIBenum of the sources; 0 = not given
    ExportOptions export_names;
    CrawlOptions crawl;
    std::uint32_t max_offsite_depth = 1;
    bool bookmarks_use_file = false;
    bool bookmarks_named_anchors = false;  // refused when set
    PlainTextOptions plain_text;
    std::uint8_t walk_options = 0;  // walk::applied_style::walk_option bits for HTML pages
    // What one conversion reads of its pages' sheets (the pixel budget is
    // DocumentSpec's).
    engine::Limits limits;
    // Every text record stored rather than compressed: for a document that
    // only lives in memory and is opened at once (the reader's own), where
    // its size does not matter. The text read back is the same.
    bool stored_text = false;
    // Where the conversion reads its files (tests and fuzzers give a tree
    // in memory); the disk when none.
    files::FileSystem* file_system = nullptr;
};

// A page whose bytes are given instead of read from disk.
struct InlinePage {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

struct DocumentSpec {
    std::vector<std::string> sources;  // paths as the system's bytes
    std::string name;
    std::vector<std::string> excludes;
    std::vector<InlinePage> inline_pages;
    ConversionOptions options;
    std::uint32_t max_link_depth = 0;
    bool command_line_externals = false;
    bool export_all = false;
    bool convert_unknown_as_text = true;
    // The pixels image decoding may allocate in this conversion.
    std::uint64_t pixel_budget = engine::Limits{}.image_pixels;
};

}  // namespace folivex::convert
