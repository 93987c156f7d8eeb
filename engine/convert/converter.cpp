// Building the Converter from the options, and its two operations on the
// Builder's lists.
#include "engine/convert/converter.hpp"

#include <algorithm>
#include <bit>

#include "engine/convert/files.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/doc/records.hpp"
#include "engine/images/images.hpp"

namespace folivex::convert {

namespace {

using doc::builder::Bytes;
using doc::builder::ByteView;

// The initial values of the style computation, in its order.
constexpr std::array<std::uint32_t, 80> STYLE_INITIAL = {
    0,  26, 26, 26, 26, 0,  0,  0,  0,  5,  5,  5,  5,  0,  0,  0,  0,  23, 23, 23, 23, 14, 29, 3,  3,  3,  3,
    23, 23, 3,  13, 24, 3,  0,  23, 3,  26, 23, 24, 0,  28, 3,  20, 23, 0,  23, 23, 3,  22, 23, 29, 0,  40, 23,
    33, 2,  30, 0,  24, 24, 24, 24, 18, 23, 26, 0,  23, 23, 24, 24, 23, 24, 29, 3,  44, 27, 44, 21, 23, 5};

}  // namespace

// Both byte views are read in place as text, with no copy made. The cache_ member is handed to
// match_pattern on each call, so what it holds lasts as long as the Converter that owns this
// matcher, not just for one call. The Builder reaches this method through builder.regex, which the
// Converter's constructor sets.
doc::builder::Status_or<doc::builder::PatternMatch> PatternMatcher::match(ByteView pattern, std::uint32_t mode,
                                                                          ByteView target) {
    const std::string_view p(reinterpret_cast<const char*>(pattern.data()), pattern.size());
    const std::string_view t(reinterpret_cast<const char*>(target.data()), target.size());
    // A construct outside the subset, or a search past the matcher's limits.
    const auto answer = link::link_patterns::match_pattern(cache_, p, mode, t);
    // Both causes fold into one status, so a caller cannot tell an unsupported construct from a
    // search that ran too long.
    if (!answer) return std::unexpected(doc::Status::PATTERN_OUTSIDE_SUBSET);
    return *answer;
}

// Members are initialised in the order the class declares them, not the order of this list.
// own_lookups_ has to stay declared before lookups_, which reads it, and limits before
// image_probe_budget, which takes a quarter of limits.image_pixels. Lookups passed in are not
// owned and must outlive the Converter. The two widths are capped before they are narrowed to a
// byte: a tab width of 300 becomes 80, where the bare cast would wrap it to 44.
Converter::Converter(const ConversionOptions& options, link::path_lookup::Lookups* lookups)
    : page_table(1024, doc::builder::NONE),
      style_initial(STYLE_INITIAL),
      plain_text(options.plain_text),
      tab_width(static_cast<std::uint8_t>(std::min(options.tab_width, MAX_TAB_WIDTH))),
      plain_text_value(static_cast<std::uint8_t>(std::min(options.plain_text_value, MAX_PLAIN_TEXT_VALUE))),
      skip_image_sources(options.images.skip_sources),
      write_alt_texts(options.images.write_alt_texts),
      limits(options.limits),
      own_lookups_(lookups ? nullptr
                           : std::make_unique<link::path_lookup::Lookups>(options.file_system ? *options.file_system
                                                                                              : files::disk())),
      lookups_(lookups ? lookups : own_lookups_.get()) {
    walk.tab_width = options.tab_width;
    walk.style.options = options.walk_options;
    walk.line_feed_mode = options.plain_text.line_feed_mode & walk::line_feed_mode::OPTION_BITS;
    builder.regex = &matcher_;
    // A key fails only when it would pass the longest address: the name
    // table's case of it.
    builder.normalise_url = [](ByteView url, Bytes& key) -> doc::builder::Status_or<bool> {
        const auto made = link::normalise_url_into(url, key);
        if (!made) return std::unexpected(doc::Status::NAME_TOO_LONG);
        return *made;
    };
    // The callback captures this, so it too ties the Builder to the address the Converter was
    // built at. The bounds test comes first because the vector grows only when a page is noted; an
    // index past its end simply counts as not noted.
    builder.written_url = [this](ByteView url, std::uint32_t key_index, Bytes& out) {
        if (key_index < missing_as_written_.size() && missing_as_written_[key_index])
            return link::written_missing_file_url_into(*lookups_, url, out);
        out = link::written_file_url(*lookups_, url);
    };
}

// On an empty vector, index 5 makes max(6, 0) = 6 entries, and index 6 after it makes max(7, 12) =
// 12. The entries added are false, so indices skipped by the growth still read as not noted.
void Converter::note_missing_as_written(std::uint32_t name_index) {
    // Grown by doubling: a page's missing links are noted one after another.
    if (name_index >= missing_as_written_.size())
        missing_as_written_.resize(std::max(std::size_t{name_index} + 1, missing_as_written_.size() * 2), false);
    missing_as_written_[name_index] = true;
}

// The pattern's bytes are copied into the list, so the caller's buffer need not outlive the call.
// A pattern given twice is stored twice, and the two clearing slots ignore the pattern argument.
std::int32_t Converter::set_link_pattern_list(doc::builder::Builder& builder, std::uint32_t slot, ByteView pattern) {
    switch (slot) {
        case SLOT_ADD_EXCLUDE:
            builder.exclude_patterns.emplace_back(pattern.begin(), pattern.end());
            return 0;
        case SLOT_ADD_KEEP:
            builder.keep_patterns.emplace_back(pattern.begin(), pattern.end());
            return 0;
        case SLOT_CLEAR_EXCLUDE:
            builder.exclude_patterns.clear();
            return 0;
        case SLOT_CLEAR_KEEP:
            builder.keep_patterns.clear();
            return 0;
        default:
            return -1;
    }
}

// The fields pass over one for one under the same names. The last three are those that
// set_external_word unpacks from a word.
void Converter::add_external_document(doc::builder::Builder& builder, const ExternalDocumentSpec& spec) {
    doc::builder::push_external_document(builder.external_documents, {.first = spec.first,
                                                                      .second = spec.second,
                                                                      .third = spec.third,
                                                                      .lookup_mode = spec.lookup_mode,
                                                                      .keep_prefix = spec.keep_prefix,
                                                                      .whole_url = spec.whole_url});
}

// ---------------------------------------------------------------- option words

namespace {

// The writer word: the tone curve, dithering, fitting to the maximum size,
// compression, one bit per depth (0x80 depth 1 ... 0x800 depth 16), the
// lossy level.
namespace io {
// The depth bits are bits 7 to 11 and the lossy level takes the three bits above them, 12 to 14,
// so a level runs from 0 to 7 and level 5 is stored as 0x5000.
inline constexpr std::uint32_t OPTION_TONE_CURVE = 0x2, OPTION_DITHER = 0x4, OPTION_FIT = 0x20, OPTION_COMPRESS = 0x40,
                               OPTION_DEPTHS = 0xF80, OPTION_LOSSY = 0x7000;
inline constexpr unsigned LOSSY_SHIFT = 12;
}  // namespace io
// The table word (the second writer word), one bit per TableOptions field.
namespace to {
inline constexpr std::uint32_t SKIP_WALK = 0x01, USE_MINIMUM_DEPTH = 0x02, USE_MAXIMUM_BOTTOM_REACH = 0x04,
                               UNFOLD_FULL_PAGE_TABLES = 0x08, NO_CELL_SIZES = 0x10;
}
namespace pf = plain;
namespace cf = conversion_flag;
namespace ef = export_flag;

// The writer word's bits that a field of ImageOptions names.
constexpr std::uint32_t NAMED_IMAGE_BITS = io::OPTION_DEPTHS | io::OPTION_DITHER | io::OPTION_TONE_CURVE |
                                           io::OPTION_FIT | io::OPTION_COMPRESS | io::OPTION_LOSSY;
// The bits a default conversion clears when they are not set: the depths, the
// named image bits but the lossy level, and bits 0x01 and 0x10, which no
// field names.
constexpr std::uint32_t CLEARED_BITS = (NAMED_IMAGE_BITS & ~io::OPTION_LOSSY) | 0x11;
// Unpacking puts every bit outside this mask into other_bits. A newly named bit has to be added
// here too: otherwise it would be kept both in its field and in other_bits, and turning the field
// off would no longer clear it in the packed word.
constexpr std::uint32_t NAMED_TABLE_BITS = to::SKIP_WALK | to::USE_MINIMUM_DEPTH | to::USE_MAXIMUM_BOTTOM_REACH |
                                           to::UNFOLD_FULL_PAGE_TABLES | to::NO_CELL_SIZES;
constexpr std::uint32_t NAMED_CRAWL_BITS = cf::OTHER_HOSTS | cf::UNDER_SOURCE_FOLDER | cf::UNRESOLVED_PAGE;
// The mask is 0x09, so bits 0x02 and 0x04 between the two flags travel in other_bits.
constexpr std::uint32_t NAMED_EXPORT_BITS = ef::EXPORT_NAMES | ef::EXPORT_ENABLED;
// The plain-text word is unpacked without an other_bits field, so this bit needs a field of its
// own to survive unpacking and packing.
constexpr std::uint8_t RESERVED_PLAIN_BIT = 0x08;

constexpr std::uint32_t bit_if(bool on, std::uint32_t bit) { return on ? bit : 0; }

// 0x80 for depth 1 up to 0x800 for depth 16.
std::uint32_t depth_bit(ImageDepth d) { return d == ImageDepth::NONE ? 0 : 0x40u << static_cast<std::uint32_t>(d); }

// The shift binds tighter than the mask, so only the low three bits of the lossy level count: 9
// gives 0x9000, masked to 0x1000. other_bits is ORed in unmasked, so a named bit left there is set
// whatever its field says.
std::uint32_t image_word(const ImageOptions& i) {
    return depth_bit(i.depth) | bit_if(i.dithering, io::OPTION_DITHER) | bit_if(i.grey_curve, io::OPTION_TONE_CURVE) |
           bit_if(i.shrink_to_fit, io::OPTION_FIT) | bit_if(i.compress, io::OPTION_COMPRESS) |
           (std::uint32_t{i.lossy_level} << io::LOSSY_SHIFT & io::OPTION_LOSSY) | i.other_bits;
}

std::uint32_t table_word(const TableOptions& t) {
    return bit_if(t.skip_walk, to::SKIP_WALK) | bit_if(t.use_minimum_depth, to::USE_MINIMUM_DEPTH) |
           bit_if(t.use_maximum_bottom_reach, to::USE_MAXIMUM_BOTTOM_REACH) |
           bit_if(t.unfold_full_page_tables, to::UNFOLD_FULL_PAGE_TABLES) | bit_if(t.no_cell_sizes, to::NO_CELL_SIZES) |
           t.other_bits;
}

// The line feed mode is masked before it is combined, so that stray bits in it cannot switch on
// one of the flags.
std::uint8_t plain_text_word(const PlainTextOptions& p) {
    return static_cast<std::uint8_t>(
        (p.line_feed_mode & walk::line_feed_mode::OPTION_BITS) | bit_if(p.reserved_bit, RESERVED_PLAIN_BIT) |
        bit_if(p.normalise_line_ends, pf::NORMALISE_LINE_ENDS) | bit_if(p.paragraphs, pf::PARAGRAPH_MODE) |
        bit_if(p.preformatted, pf::PRE_PARAGRAPH) | bit_if(p.sized_characters, pf::SIZED_CHARACTERS));
}

}  // namespace

OptionWords pack_option_words(const ConversionOptions& o) {
    OptionWords w;
    w.writer_set = image_word(o.images);
    // Taken from the finished writer_set, so the two words never share a bit and set & ~clear
    // gives back the set word. CLEARED_BITS is 0xFF7; with dithering alone the set word is 0x4 and
    // the clear word 0xFF3. The lossy bits are never in the clear word, even for level 0.
    w.writer_clear = CLEARED_BITS & ~w.writer_set;
    // Only the first table word is built from named fields; the other three pass through
    // untouched.
    w.writer2 = {table_word(o.tables), o.tables.further_words[0], o.tables.further_words[1], o.tables.further_words[2]};
    w.plain_text = plain_text_word(o.plain_text);
    w.export_flags = bit_if(o.export_names.export_names, ef::EXPORT_NAMES) |
                     bit_if(o.export_names.export_enabled, ef::EXPORT_ENABLED) | o.export_names.other_bits;
    w.conversion_flags = bit_if(o.crawl.follow_other_hosts, cf::OTHER_HOSTS) |
                         bit_if(o.crawl.stay_under_source_folders, cf::UNDER_SOURCE_FOLDER) |
                         bit_if(o.crawl.unresolved_links_page, cf::UNRESOLVED_PAGE) | o.crawl.other_bits;
    return w;
}

void set_writer_words(ConversionOptions& o, std::uint32_t set, std::uint32_t clear) {
    // The clear word is applied first, so the fields below see only the bits that remain: set 0x84
    // with clear 0x04 leaves 0x80, which is depth 1 without dithering.
    const std::uint32_t word = set & ~clear;
    ImageOptions& i = o.images;
    const std::uint32_t depths = word & io::OPTION_DEPTHS;
    // A depth is taken only when exactly one depth bit is set: 0x80 has 7 trailing zeros and gives
    // 1, 0x800 has 11 and gives 5. With no bit or several, the depth is NONE.
    i.depth = std::popcount(depths) == 1 ? static_cast<ImageDepth>(std::countr_zero(depths) - 6) : ImageDepth::NONE;
    i.dithering = (word & io::OPTION_DITHER) != 0;
    i.grey_curve = (word & io::OPTION_TONE_CURVE) != 0;
    i.shrink_to_fit = (word & io::OPTION_FIT) != 0;
    i.compress = (word & io::OPTION_COMPRESS) != 0;
    i.lossy_level = static_cast<std::uint8_t>((word & io::OPTION_LOSSY) >> io::LOSSY_SHIFT);
    // Must follow the assignment of i.depth, which it reads. Several depth bits, such as 0x180,
    // fit no single depth and are kept here whole, so that image_word gives them back.
    i.other_bits = (word & ~NAMED_IMAGE_BITS) | (i.depth == ImageDepth::NONE ? depths : 0);
}

// Overwrites each table field, so nothing set earlier survives. Bits without a name are split off
// from the first word only; the other three are stored as they come.
void set_table_words(ConversionOptions& o, const std::array<std::uint32_t, 4>& words) {
    TableOptions& t = o.tables;
    t.skip_walk = (words[0] & to::SKIP_WALK) != 0;
    t.use_minimum_depth = (words[0] & to::USE_MINIMUM_DEPTH) != 0;
    t.use_maximum_bottom_reach = (words[0] & to::USE_MAXIMUM_BOTTOM_REACH) != 0;
    t.unfold_full_page_tables = (words[0] & to::UNFOLD_FULL_PAGE_TABLES) != 0;
    t.no_cell_sizes = (words[0] & to::NO_CELL_SIZES) != 0;
    t.other_bits = words[0] & ~NAMED_TABLE_BITS;
    t.further_words = {words[1], words[2], words[3]};
}

// The Converter copies these options when it is built, so a word set on the options afterwards
// does not reach it.
void set_plain_text_word(ConversionOptions& o, std::uint8_t word) {
    PlainTextOptions& p = o.plain_text;
    p.line_feed_mode = word & walk::line_feed_mode::OPTION_BITS;
    p.reserved_bit = (word & RESERVED_PLAIN_BIT) != 0;
    p.normalise_line_ends = (word & pf::NORMALISE_LINE_ENDS) != 0;
    p.paragraphs = (word & pf::PARAGRAPH_MODE) != 0;
    p.preformatted = (word & pf::PRE_PARAGRAPH) != 0;
    p.sized_characters = (word & pf::SIZED_CHARACTERS) != 0;
}

// For example, 0x0B sets both named fields and leaves 0x02 in other_bits, from which
// pack_option_words restores it.
void set_export_word(ConversionOptions& o, std::uint32_t word) {
    o.export_names.export_names = (word & ef::EXPORT_NAMES) != 0;
    o.export_names.export_enabled = (word & ef::EXPORT_ENABLED) != 0;
    o.export_names.other_bits = word & ~NAMED_EXPORT_BITS;
}

// For example, 0x15 turns on other hosts and the page of unresolved links, turns off staying under
// the source folders, and leaves 0x10 in other_bits.
void set_conversion_word(ConversionOptions& o, std::uint32_t word) {
    o.crawl.follow_other_hosts = (word & cf::OTHER_HOSTS) != 0;
    o.crawl.stay_under_source_folders = (word & cf::UNDER_SOURCE_FOLDER) != 0;
    o.crawl.unresolved_links_page = (word & cf::UNRESOLVED_PAGE) != 0;
    o.crawl.other_bits = word & ~NAMED_CRAWL_BITS;
}

// The shifts bind tighter than the masks, so each test looks at a single bit. 0x30002 gives lookup
// mode 2 with both flags on. Bits above 17 have no field here and are dropped.
void set_external_word(ExternalDocumentSpec& e, std::uint32_t word) {
    e.lookup_mode = static_cast<std::uint16_t>(word & 0xFFFF);
    e.keep_prefix = (word & 1u << 16) != 0;
    e.whole_url = (word & 1u << 17) != 0;
}

}  // namespace folivex::convert
