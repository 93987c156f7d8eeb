// The state one conversion is carried out on (`Converter`, which owns the
// Builder), and the words the options (options.hpp) are packed into.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/convert/conversion_options.hpp"
#include "engine/convert/image_loading/image_loading.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/link/link_patterns.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "engine/convert/walk/walk_state.hpp"
#include "engine/css/css.hpp"
#include "engine/doc/doc.hpp"
#include "engine/error.hpp"
#include "engine/images/images.hpp"
#include "engine/limits.hpp"

namespace folivex::convert {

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

// The refusals page conversion makes of a Builder status: -1 is a failed
// check of the Builder's own, -2 the link-pattern refusal.
inline constexpr char BUILDER_SLOT_REASON[] = "a document builder operation met a state it does not handle";
inline constexpr engine::EngineError::Unsupported LINK_PATTERN_REFUSED{
    "convert/converter: link pattern",
    "a link pattern (RE:) beyond the regular expressions the engine supports (literals, '.', greedy '?' and '*')"};

// A page waiting in the name table, as the page loop takes it.
struct QueuedPage {
    link::Url url;  // under 2048 bytes, taken apart once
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
    link::link_patterns::PatternCache cache_;
};

// The state of one conversion. The Builder points at the Converter's own
// pattern matcher, so a Converter stays where it was built.
class Converter {
public:
    // `lookups`: those of the conversion this one serves (the driver's,
    // kept across its restarts); by default the Converter's own, on the
    // options' file system.
    explicit Converter(const ConversionOptions& options, link::path_lookup::Lookups* lookups = nullptr);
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
    // NameTooLong: the queued name has 2048 bytes or more.
    enum class Next : std::uint8_t { Found, None, NameTooLong };
    // The first entry from `start` not converted and not excluded, into
    // `page`, its URL written in the room of the page before (`page` is left
    // as it was unless one is found).
    static Next next_page_into(const doc::builder::Builder& builder, std::uint32_t start, QueuedPage& page);

    // The file system the conversion reads and what its lookups learnt.
    link::path_lookup::Lookups& lookups() { return *lookups_; }
    // The queued page of that name was found missing as its key is written
    // (fetch_page): the page of unresolved links lists it without asking
    // the lookups again.
    void note_missing_as_written(std::uint32_t name_index);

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

    // The HTML page conversion's state (engine/convert/walk/html_page.cpp).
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
    // is written (engine/convert/walk/tags.cpp), by URL; what its warning says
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
    std::unique_ptr<link::path_lookup::Lookups> own_lookups_;
    link::path_lookup::Lookups* lookups_;
    // By name index: see note_missing_as_written.
    std::vector<bool> missing_as_written_;
};

}  // namespace folivex::convert
