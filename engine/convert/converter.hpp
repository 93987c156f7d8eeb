// What one conversion converts (`DocumentSpec`), how (`ConversionOptions`),
// and the state it is carried out on (`Converter`, which owns the Builder).
// The defaults of the options are those of the file conversion entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/convert/image_loading.hpp"
#include "engine/convert/link_patterns.hpp"
#include "engine/convert/path_lookup.hpp"
#include "engine/convert/walk_state.hpp"
#include "engine/css/css.hpp"
#include "engine/doc/doc.hpp"
#include "engine/error.hpp"
#include "engine/images/images.hpp"
#include "engine/limits.hpp"

namespace folivex::convert {

namespace files {
class FileSystem;
}

// One ExternalDocuments specification: three byte strings and a word.
using ExternalDocumentSpec = doc::builder::ExternalDocumentOption;

inline constexpr std::size_t MESSAGE_SLOTS = 17;

// The bits of the words below (pack_option_words), each a field of the
// options.
// Pages on other hosts may be followed; followed pages stay under a
// source's folder; the document gets a page of unresolved links.
namespace conversion_flag {
inline constexpr std::uint32_t OTHER_HOSTS = 0x01, UNDER_SOURCE_FOLDER = 0x02, UNRESOLVED_PAGE = 0x04;
}
// The page and anchor names are exported; export is refused unless
// EXPORT_ENABLED is set with it.
namespace export_flag {
inline constexpr std::uint32_t EXPORT_NAMES = 0x01, EXPORT_ENABLED = 0x08;
}
// Plain-text flag bits.
namespace plain {
inline constexpr std::uint8_t NORMALISE_LINE_ENDS = 0x10;
inline constexpr std::uint8_t PARAGRAPH_MODE = 0x20;
inline constexpr std::uint8_t PRE_PARAGRAPH = 0x40;
inline constexpr std::uint8_t SIZED_CHARACTERS = 0x80;
}  // namespace plain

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
    std::uint8_t walk_options = 0;  // applied_style::walk_option bits for HTML pages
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

// The options packed into the words callers that hold words give (fxconv's
// flags, the fuzz targets); the stages read the named fields.
struct OptionWords {
    std::uint32_t writer_set = 0;
    std::uint32_t writer_clear = 0;  // the clear wins over the set
    std::array<std::uint32_t, 4> writer2{};
    std::uint8_t plain_text = 0;
    std::uint32_t export_flags = 0;
    std::uint32_t conversion_flags = 0;
};
OptionWords pack_option_words(const ConversionOptions& o);

// The reverse: every bit is kept, so packing gives back words of the same
// meaning (for the writer words, the same set & ~clear).
void set_writer_words(ConversionOptions& o, std::uint32_t set, std::uint32_t clear);
void set_table_words(ConversionOptions& o, const std::array<std::uint32_t, 4>& words);
void set_plain_text_word(ConversionOptions& o, std::uint8_t word);
void set_export_word(ConversionOptions& o, std::uint32_t word);
void set_conversion_word(ConversionOptions& o, std::uint32_t word);
// An ExternalDocuments specification word: the lookup mode in the low 16
// bits, bit 16 keep the prefix, bit 17 the prefix may be the whole URL.
void set_external_word(ExternalDocumentSpec& e, std::uint32_t word);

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
    "convert/converter: link pattern",
    "a link pattern (RE:) beyond the regular expressions the engine supports (literals, '.', greedy '?' and '*')"};

// A page waiting in the name table, as the page loop takes it.
struct QueuedPage {
    std::vector<std::uint8_t> url;  // under 2048 bytes
    std::uint32_t index = 0;
    std::uint32_t depth = 0;
    std::uint32_t referrer = doc::builder::NONE;
};

// Link-pattern list slots.
inline constexpr std::uint32_t SLOT_ADD_EXCLUDE = 0x502002F;
inline constexpr std::uint32_t SLOT_ADD_KEEP = 0x5020030;
inline constexpr std::uint32_t SLOT_CLEAR_EXCLUDE = 0x502003A;
inline constexpr std::uint32_t SLOT_CLEAR_KEEP = 0x502003B;

inline constexpr std::uint32_t MAX_TAB_WIDTH = 80;
inline constexpr std::uint32_t MAX_PLAIN_TEXT_VALUE = 255;

// The link patterns "RE:" through the conversion's own pattern cache.
class PatternMatcher final : public doc::builder::RegexMatcher {
public:
    doc::builder::Status_or<doc::builder::PatternMatch> match(doc::builder::ByteView pattern, std::uint32_t mode,
                                                              doc::builder::ByteView target) override;

private:
    link_patterns::PatternCache cache_;
};

// The state of one conversion. The Builder points at the Converter's own
// pattern matcher, so a Converter stays where it was built.
class Converter {
public:
    // `lookups`: those of the conversion this one serves (the driver's,
    // kept across its restarts); by default the Converter's own, on the
    // options' file system.
    explicit Converter(const ConversionOptions& options, path_lookup::Lookups* lookups = nullptr);
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // 0x502002F/0x5020030 append, 0x502003A/0x502003B empty a list; -1 for
    // any other slot, nothing changed.
    static std::int32_t set_link_pattern_list(doc::builder::Builder& builder, std::uint32_t slot,
                                              doc::builder::ByteView pattern);
    static void add_external_document(doc::builder::Builder& builder, const ExternalDocumentSpec& spec);

    // The page queue (engine/convert/queue.cpp).
    // Registers a source page: link depth 0, referrer the current page. A
    // page already registered keeps its entry (`added` false).
    static doc::builder::Status_or<doc::builder::AddedName> register_page(doc::builder::Builder& builder,
                                                                          doc::builder::ByteView url);
    struct NextPage {
        std::optional<QueuedPage> page;
        bool name_too_long = false;  // the queued name has 2048 bytes or more
    };
    // The first entry from `start` not converted and not excluded.
    static NextPage next_page(const doc::builder::Builder& builder, std::uint32_t start);

    // The file system the conversion reads and what its lookups learnt.
    path_lookup::Lookups& lookups() { return *lookups_; }

    doc::builder::Builder builder;

    // Kept for the HTML page conversion.
    std::vector<std::uint32_t> page_table;  // 1024 entries, all NONE
    std::unordered_map<std::string, std::uint32_t> text_map;
    std::array<std::uint32_t, 80> style_initial{};
    std::optional<std::string> first_text, second_text;
    std::uint64_t counter = 0;

    // Plain-text settings.
    PlainTextOptions plain_text;
    std::uint8_t tab_width = 0;         // at most 80
    std::uint8_t plain_text_value = 0;  // at most 255

    // Set by each page conversion for its page, read by the driver after it.
    std::uint32_t page_charset = 0;

    // The HTML page conversion's state (engine/convert/html_page.cpp).
    bool skip_image_sources = false;  // ImageOptions::skip_sources
    bool write_alt_texts = false;     // ImageOptions::write_alt_texts
    css::cascade::StyleEngine style_engine;
    walk::WalkState walk;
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

    // Whether each image file with an alt text decodes, found while its page
    // is written (engine/convert/tags.cpp), by URL; what its warning says
    // when it does not. The decoding there has a budget of its own, a
    // quarter of the loader's, so that it adds at most that to the time
    // and memory images cost.
    struct ImageVerdict {
        bool decodes = true;
        std::string warning;
    };
    std::unordered_map<std::string, ImageVerdict> image_verdicts;
    images::decoding::PixelBudget image_probe_budget{limits.image_pixels / 4};
    // The image just decoded there, until its reference is made, and the
    // pixels its decoding charged.
    struct DecodedImage {
        std::string url;
        images::pixels::PixelBuffer image;
        std::uint64_t charged = 0;
        images::decoding::Reduction reduction;  // how it was decoded
    };
    std::optional<DecodedImage> image_just_decoded;
    // Images so decoded made ready for their one reference, by URL, until
    // the loader takes them or a second reference comes; the loader then
    // need not decode them again.
    std::unordered_map<std::string, image_loading::PreparedImage> prepared_images;
    // The references, by handle in the order they are made, whose alt text
    // would stand in their place were their image missing.
    std::vector<images::image_refs::ImageHandle> alt_references;
    // Those the pixel budget leaves out, as a first conversion of the same
    // document found (sorted): each shows its alt text in its place, and
    // stays a reference so that the loader charges the budget as it did.
    std::vector<images::image_refs::ImageHandle> alt_past_budget;

private:
    PatternMatcher matcher_;
    std::unique_ptr<path_lookup::Lookups> own_lookups_;
    path_lookup::Lookups* lookups_;
};

}  // namespace folivex::convert
