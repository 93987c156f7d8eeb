// The tree builder: the forgiving rules of HTML 4 era browsers that turn the
// tags the tokenizer reads into elements. It implies missing end tags,
// reopens inline elements a closing block cut off, repairs misnested inline
// elements, builds tables with implied parts, routes the text of script-like
// elements away, and lists head-like elements under their container nodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/error.hpp"
#include "engine/html/html_status.hpp"
#include "engine/html/model.hpp"

namespace folivex::html {

// The first pass's request for a second one, after a meta charset.
inline constexpr auto CHARSET_SWITCH_STATUS = html::Status::CHARSET_SWITCH;

// Bounds on hostile nesting; real pages stay far below them.
inline constexpr std::uint32_t MAX_OPEN_INLINE = 64;      // non-block elements above the nearest block
inline constexpr std::uint32_t MAX_END_TAG_SEARCH = 256;  // ancestors an end tag looks at
inline constexpr std::uint32_t MAX_COPIES = 1u << 20;     // reopened or wrapped copies per pass
inline constexpr std::uint64_t MAX_COPIED_ATTRIBUTE_BYTES = 64ull << 20;
inline constexpr std::size_t MAX_FOREIGN_DEPTH = 256;  // elements followed inside an svg or math element

bool is_inline_tag(TagId t);
bool is_block_tag(TagId t);
// The tags whose content is raw text, and those whose content is title text.
bool is_raw_content_tag(TagId t);
bool is_title_content_tag(TagId t);
// Either of the two: asked after every start tag, so in line, from a mask
// of the tags below 128 (tree.cpp checks it against the tag classes).
inline constexpr std::array<std::uint64_t, 2> RAW_OR_TITLE_CONTENT_MASK = [] {
    std::array<std::uint64_t, 2> m{};
    for (const TagId t :
         {tag::LISTING, tag::PLAINTEXT, tag::SCRIPT, tag::SERVER, tag::STYLE, tag::XMP, tag::TITLE, tag::TEXTAREA})
        m[t >> 6] |= std::uint64_t{1} << (t & 63);
    return m;
}();
constexpr bool is_raw_or_title_content_tag(TagId t) {
    return t < 128 && ((RAW_OR_TITLE_CONTENT_MASK[t >> 6] >> (t & 63)) & 1) != 0;
}

// The action of a start tag, as soon as its name is known.
engine::EngineResult<void> start_tag_action(HtmlDocument& doc, TagId t);
// What follows the attributes of a start tag: a meta element's charset is
// checked, an hr closed; every start tag ends here, so the test is in line.
void finish_meta_or_hr(HtmlDocument& doc);
inline void finish_start_tag(HtmlDocument& doc) {
    if (doc.last_tag == tag::META || doc.last_tag == tag::HR) finish_meta_or_hr(doc);
    doc.last_tag = 0;
}
void end_tag(HtmlDocument& doc, TagId t);
void close_to(HtmlDocument& doc, std::uint32_t from, std::uint32_t target, TagId t);
void close_inline(HtmlDocument& doc, TagId t);
void ensure_table_level(HtmlDocument& doc, TableMode level);

// Foreign content (inside an svg or math element). A start or end tag
// there, with its name as written: answers whether it was taken as foreign
// markup; false when the tag is not inside foreign content, or ends it and
// is to be read as HTML. A start tag taken that closed itself is then
// ended by foreign_self_closed.
bool foreign_start_tag(HtmlDocument& doc, TagId t, std::string_view name);
void foreign_self_closed(HtmlDocument& doc);
bool foreign_end_tag(HtmlDocument& doc, TagId t, std::string_view name);
// Ends foreign content: the insertion point goes back to the root's parent.
void leave_foreign(HtmlDocument& doc);

}  // namespace folivex::html
