// Building the Converter from the options, and its two operations on the
// Builder's lists.
#include "engine/convert/converter.hpp"

#include <algorithm>

#include "engine/convert/link.hpp"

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

std::uint32_t PatternMatcher::match(ByteView pattern, std::uint32_t mode, ByteView target) {
    const std::string_view p(reinterpret_cast<const char*>(pattern.data()), pattern.size());
    const std::string_view t(reinterpret_cast<const char*>(target.data()), target.size());
    const auto answer = link_patterns::match_pattern(cache_, p, mode, t);
    if (!answer) return doc::builder::PATTERN_OUTSIDE_SUBSET;
    return *answer;
}

Converter::Converter(const ConversionOptions& options)
    : writer_flags2(options.writer_flags2),
      plain_head{options.plain_text_flags, 10},
      page_table(1024, doc::builder::NONE),
      style_initial(STYLE_INITIAL),
      plain_text_flags(options.plain_text_flags),
      tab_width(static_cast<std::uint8_t>(std::min(options.tab_width, MAX_TAB_WIDTH))),
      plain_text_value(static_cast<std::uint8_t>(std::min(options.plain_text_value, MAX_PLAIN_TEXT_VALUE))),
      limits(options.limits) {
    walk.tab_width = options.tab_width;
    walk.style.options = options.walk_options;
    walk.line_feed_mode = options.plain_text_flags & walk::line_feed_mode::OPTION_BITS;
    builder.regex = &matcher_;
    builder.normalise_url = [](ByteView url) -> std::expected<Bytes, std::uint32_t> {
        auto key = link::normalise_url(url);
        if (!key) return std::unexpected(key.error().is_code() ? key.error().status() : engine::status::PAST_LIMIT);
        return std::move(*key);
    };
    builder.written_url = [](ByteView url) { return link::written_file_url(url); };
}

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

void Converter::add_external_document(doc::builder::Builder& builder, const ExternalDocumentSpec& spec) {
    doc::builder::push_external_document(builder.external_documents, spec);
}

}  // namespace folivex::convert
