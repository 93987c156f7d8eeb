// What one conversion converts (`DocumentSpec`), how (`ConversionOptions`),
// and the state it is carried out on (`Converter`, which owns the Builder).
// The defaults of the options are those of the file conversion entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/convert/pcre.hpp"
#include "engine/convert/walk.hpp"
#include "engine/css/cascade/style_engine.hpp"
#include "engine/doc/builder/builder.hpp"
#include "engine/error.hpp"
#include "engine/limits.hpp"

namespace folivex::conv {

// One ExternalDocuments specification: three byte strings and a word.
using ExternalDocumentSpec = sdoc::builder::ExternalDocumentOption;

inline constexpr std::size_t MESSAGE_SLOTS = 17;

// Pages on other hosts may be followed; followed pages stay under a
// source's folder; the document gets a page of unresolved links. The builder
// keeps the low four bits.
namespace conversion_flag {
inline constexpr std::uint32_t OTHER_HOSTS = 0x01, UNDER_SOURCE_FOLDER = 0x02, UNRESOLVED_PAGE = 0x04,
                               BUILDER_BITS = 0x0F;
}
// The page and anchor names are exported; export is refused unless
// EXPORT_ENABLED is set with it.
namespace export_flag {
inline constexpr std::uint32_t EXPORT_NAMES = 0x01, EXPORT_ENABLED = 0x08;
}

struct ConversionOptions {
    std::vector<ExternalDocumentSpec> external_documents;
    std::vector<std::string> list_option;  // refused when not empty
    std::array<std::optional<std::string>, MESSAGE_SLOTS> messages;
    bool messages_recoded = false;
    std::optional<std::string> bookmark_file;  // a path
    std::uint32_t writer_flags_set = 0x866;
    std::uint32_t writer_flags_clear = 0x791;  // the clear wins over the set
    std::uint32_t max_image_width = 144;
    std::uint32_t max_image_height = 144;
    std::array<std::uint32_t, 4> writer_flags2{};  // the second option word and the three after it
    std::uint32_t tab_width = 8;
    std::uint32_t plain_text_value = 10;
    std::uint32_t charset = 0;  // MIBenum of the sources; 0 = not given
    std::uint32_t export_flags = 8;      // export_flag bits
    std::uint32_t conversion_flags = 5;  // conversion_flag bits
    std::uint32_t max_offsite_depth = 1;
    bool bookmarks_use_file = false;
    bool bookmarks_named_anchors = false;  // refused when set
    std::uint8_t plain_text_flags = 24;
    std::uint8_t walk_options = 0;  // css::streams::walk_option bits for HTML pages
    // What one conversion reads of its pages' sheets (the pixel budget is
    // DocumentSpec's).
    engine::Limits limits;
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

// The refusals page conversion makes of a Builder status: -1 is a failed
// check of the Builder's own, -2 the link-pattern refusal.
inline constexpr char BUILDER_SLOT_REASON[] = "a document builder operation met a state it does not handle";
inline constexpr engine::EngineError::Unsupported LINK_PATTERN_REFUSED{
    "conv/converter: link pattern",
    "a link pattern (RE:) beyond the regular expressions the engine supports (literals, '.', greedy '?' and '*')"};

// A page waiting in the name table, as the page loop takes it.
struct QueuedPage {
    std::vector<std::uint8_t> url;  // under 2048 bytes
    std::uint32_t index = 0;
    std::uint32_t depth = 0;
    std::uint32_t referrer = sdoc::builder::NONE;
};

// Link-pattern list slots.
inline constexpr std::uint32_t SLOT_ADD_EXCLUDE = 0x502002F;
inline constexpr std::uint32_t SLOT_ADD_KEEP = 0x5020030;
inline constexpr std::uint32_t SLOT_CLEAR_EXCLUDE = 0x502003A;
inline constexpr std::uint32_t SLOT_CLEAR_KEEP = 0x502003B;

inline constexpr std::uint32_t MAX_TAB_WIDTH = 80;
inline constexpr std::uint32_t MAX_PLAIN_TEXT_VALUE = 255;

// The link patterns "RE:" through the conversion's own pattern cache.
class PatternMatcher final : public sdoc::builder::RegexMatcher {
public:
    std::uint32_t match(sdoc::builder::ByteView pattern, std::uint32_t mode, sdoc::builder::ByteView target) override;

private:
    css::pcre::PatternCache cache_;
};

// The state of one conversion. The Builder points at the Converter's own
// pattern matcher, so a Converter stays where it was built.
class Converter {
public:
    explicit Converter(const ConversionOptions& options);
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // 0x502002F/0x5020030 append, 0x502003A/0x502003B empty a list; -1 for
    // any other slot, nothing changed.
    static std::int32_t set_link_pattern_list(sdoc::builder::Builder& builder, std::uint32_t slot,
                                              sdoc::builder::ByteView pattern);
    static void add_external_document(sdoc::builder::Builder& builder, const ExternalDocumentSpec& spec);

    // The page queue (engine/convert/queue.cpp).
    struct Registered {
        std::uint32_t status = 0;  // 0 new, 0x05010001 already there, else a failure
        std::uint32_t index = 0;
    };
    // Registers a source page: link depth 0, referrer the current page.
    static Registered register_page(sdoc::builder::Builder& builder, sdoc::builder::ByteView url);
    struct NextPage {
        std::optional<QueuedPage> page;
        bool name_too_long = false;  // the queued name has 2048 bytes or more
    };
    // The first entry from `start` not converted and not excluded.
    static NextPage next_page(const sdoc::builder::Builder& builder, std::uint32_t start);

    // Head.
    std::array<std::uint32_t, 4> writer_flags2{};
    std::array<std::uint8_t, 2> plain_head{};  // the plain-text flags, then 10

    sdoc::builder::Builder builder;

    // Kept for the HTML page conversion.
    std::vector<std::uint32_t> page_table;  // 1024 entries, all NONE
    std::unordered_map<std::string, std::uint32_t> text_map;
    std::array<std::uint32_t, 80> style_initial{};
    std::optional<std::string> first_text, second_text;
    std::uint64_t counter = 0;

    // Plain-text settings.
    std::uint8_t plain_text_flags = 0;
    std::uint8_t tab_width = 0;         // at most 80
    std::uint8_t plain_text_value = 0;  // at most 255

    // Set by each page conversion for its page, read by the driver after it.
    std::uint32_t page_charset = 0;

    // The HTML page conversion's state (engine/convert/html_page.cpp).
    css::engine::StyleEngine style_engine;
    text::WalkState walk;
    std::array<std::uint16_t, 512> title{};
    std::uint32_t title_count = 0;  // units of the current page's title
    std::uint64_t title_high = 0;   // the most units any page wrote
    std::vector<std::uint8_t> page_url;
    std::uint64_t page_url_mark = 0;
    std::uint32_t page_index = 0;

    // The linked and imported sheets by registry index: the address a sheet
    // was first named by (its imports resolve against it) and, for a local
    // file, the resolved path it is read from. Every spelling of one file
    // (a query, "./", "..", a symbolic link) names one registry entry.
    struct SheetSource {
        std::vector<std::uint8_t> url;
        std::optional<std::string> path;
    };
    std::vector<SheetSource> sheet_sources;
    std::uint64_t sheet_bytes = 0;  // read so far, against limits.sheet_bytes
    // The sheet files read by resolved path, kept while the conversion may
    // start again in UTF-8 (keep_sheets) and handed to the new start, which
    // takes each in place of reading its file a second time.
    std::unordered_map<std::string, std::vector<std::uint8_t>> kept_sheets;
    bool keep_sheets = false;
    bool selectors_reported = false;
    engine::Limits limits;

private:
    PatternMatcher matcher_;
};

}  // namespace folivex::conv
