// The parse passes. Well-formed UTF-8 is not decoded: the tokenizer reads it
// in place as the units it stands for.
#include "engine/html/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "engine/html/meta_charset.hpp"
#include "engine/html/tokenizer.hpp"
#include "engine/html/tree.hpp"
#include "engine/text/text.hpp"

namespace folivex::html {

using engine::EngineError;
using engine::EngineResult;

namespace {

std::span<const std::uint8_t> as_bytes(const std::vector<std::uint16_t>& units) {
    return {reinterpret_cast<const std::uint8_t*>(units.data()), units.size() * 2};
}

bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> prefix) {
    if (b.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t x : prefix) {
        if (b[i++] != x) return false;
    }
    return true;
}

// A pass over the page read in `charset`: well-formed UTF-8 in place, any
// other page decoded into 16-bit units first.
EngineResult<void> parse_in(text::CharsetId charset, std::span<const std::uint8_t> bytes, HtmlDocument& doc) {
    if (charset == text::charset_id::UTF_8 && text::well_formed_utf8(bytes))
        return parse_units(bytes, UnitForm::Utf8, doc);
    auto decoded = text::decode_to_utf16(charset, bytes);
    if (!decoded) return std::unexpected(decoded.error());
    return parse_units(as_bytes(*decoded), UnitForm::Utf16, doc);
}

// The parse of a page in a charset it declared, after a first pass that
// found the declaration. A page saved again in UTF-8 under its old
// declaration is well-formed UTF-8 throughout, and its declared charset
// meets sequences it cannot decode: such a page is read as UTF-8. (A page
// really in a multibyte charset is almost never well-formed UTF-8, and one
// that is still decodes whole in its charset.)
EngineResult<HtmlDocument> declared_pass(std::span<const std::uint8_t> bytes, const HtmlDocument& first) {
    const text::CharsetId declared = first.declared_charset;
    HtmlDocument second;
    second.declared_set = 1;
    second.declared_charset = declared;
    second.flags = first.flags & ~(CHARSET_SWITCH | HAS_ID | 0x1u);
    second.used_charset = declared;
    if (declared != text::charset_id::UTF_8 && text::looks_like_utf8(bytes)) {
        auto decoded = text::decode_to_utf16(declared, bytes);
        if (!decoded) return std::unexpected(decoded.error());
        const auto replaced = std::count(decoded->begin(), decoded->end(), 0xFFFD);
        if (replaced == 0) {
            if (auto pass = parse_units(as_bytes(*decoded), UnitForm::Utf16, second); !pass)
                return std::unexpected(pass.error());
            return second;
        }
        second.used_charset = text::charset_id::UTF_8;
        second.charset_choice = fmt::format(
            "the declared charset leaves {} byte sequence{} undecoded in a page that is UTF-8 throughout; read as "
            "UTF-8",
            replaced, replaced == 1 ? "" : "s");
    }
    if (auto pass = parse_in(second.used_charset, bytes, second); !pass) return std::unexpected(pass.error());
    return second;
}

}  // namespace

EngineResult<HtmlDocument> parse_document(std::span<const std::uint8_t> bytes) {
    // A byte-order mark decides the charset alone: a meta element of such a
    // page is not examined.
    text::CharsetId mark = 0;
    std::size_t mark_length = 0;
    if (starts_with(bytes, {0xFE, 0xFF})) {
        mark = text::charset_id::UTF_16BE, mark_length = 2;
    } else if (starts_with(bytes, {0xFF, 0xFE})) {
        mark = text::charset_id::UTF_16LE, mark_length = 2;
    } else if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
        mark = text::charset_id::UTF_8, mark_length = 3;
    }
    if (mark != 0) {
        HtmlDocument doc;
        doc.declared_set = 1;
        doc.declared_charset = mark;
        if (auto pass = parse_in(mark, bytes.subspan(mark_length), doc); !pass) return std::unexpected(pass.error());
        doc.used_charset = mark;
        return doc;
    }

    // The first pass reads a page that looks like UTF-8 as UTF-8 and any
    // other page as its bytes; a meta element may ask for a second pass.
    HtmlDocument first;
    first.flags = CHARSET_SWITCH;
    first.ascii_only = text::all_ascii(bytes);
    first.windows_1252_high = !first.ascii_only && text::has_windows_1252_high(bytes);
    if (!first.ascii_only && text::looks_like_utf8(bytes)) first.pass_charset = text::charset_id::UTF_8;
    auto pass = parse_units(bytes, first.pass_charset != 0 ? UnitForm::Utf8 : UnitForm::Bytes, first);
    if (!pass && pass.error() != CHARSET_SWITCH_STATUS) return std::unexpected(pass.error());
    // A declaration met after the body start tag, or in a page without one,
    // counts as well when the first pass did not read the page in it.
    const bool declared_late =
        pass && (first.flags & CHARSET_DECLARED) != 0 && !html::reads_alike(first, first.declared_charset);
    if (!pass || declared_late) {
        auto second = declared_pass(bytes, first);
        first = HtmlDocument();  // nothing of the first pass is kept
        return second;
    }
    // An undeclared page that is neither ASCII nor UTF-8 is read in the
    // charset its bytes show: UTF-8 with a few stray bytes, or a charset the
    // detector is sure of, read again as 16-bit units; so is an ASCII page in
    // one of the 7-bit ISO-2022 forms.
    const bool undeclared = first.pass_charset == 0 && (first.flags & CHARSET_DECLARED) == 0 && !first.charset_named;
    if (undeclared) {
        const text::TextCharset chosen =
            first.ascii_only ? text::seven_bit_charset(bytes) : text::undeclared_charset(bytes);
        if (chosen.how != text::CharsetChoice::Fallback && chosen.how != text::CharsetChoice::Ascii) {
            auto units = text::decode_text(chosen, bytes);
            if (!units) return std::unexpected(units.error());
            first = HtmlDocument();
            first.pass_charset = chosen.charset;
            auto again = parse_units(as_bytes(*units), UnitForm::Utf16, first);
            if (!again && again.error() != CHARSET_SWITCH_STATUS) return std::unexpected(again.error());
            first.used_charset = first.pass_charset;
            first.charset_choice = text::describe_choice(chosen);
            return first;
        }
        first.charset_choice = text::describe_choice(chosen);
    }
    // Otherwise it is windows-1252. Read as its bytes, its quotes, dashes and
    // euro signs (0x80..0x9F) would stay C1 controls, so such a page is read
    // again in windows-1252; a page without those bytes reads alike either
    // way and keeps its bytes. The first pass already looked for them.
    if (undeclared && first.windows_1252_high) {
        std::string choice = std::move(first.charset_choice);
        first = HtmlDocument();
        first.charset_choice = std::move(choice);
        first.pass_charset = text::charset_id::WINDOWS_1252;
        const std::vector<std::uint16_t> windows = text::decode_windows_1252(bytes);
        auto again = parse_units(as_bytes(windows), UnitForm::Utf16, first);
        if (!again && again.error() != CHARSET_SWITCH_STATUS) return std::unexpected(again.error());
    }
    first.used_charset = first.pass_charset;
    return first;
}

EngineResult<HtmlDocument> parse_bookmark_file(std::span<const std::uint8_t> bytes) {
    HtmlDocument doc;
    auto pass = parse_units(bytes, UnitForm::Bytes, doc);
    if (!pass) return std::unexpected(pass.error());
    return doc;
}

}  // namespace folivex::html
