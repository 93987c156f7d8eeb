// The meta element's charset declaration.
#include "engine/html/meta_charset.hpp"

#include <optional>
#include <string_view>

#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::html {

namespace {

// The charset a declaration asks for, none when the page cannot be decoded
// in it. A meta element naming a 16- or 32-bit form was read byte by byte,
// so the page is not in that form: it means UTF-8, as the web's encoding
// standard reads it (UTF-32 and UCS-4, which that standard does not name,
// alike).
std::optional<text::CharsetId> usable_declaration(std::optional<text::CharsetId> id) {
    if (!id) return std::nullopt;
    switch (*id) {
        case text::charset_id::UTF_16BE:
        case text::charset_id::UTF_16LE:
        case text::charset_id::UTF_16:
        case text::charset_id::UTF_32:
        case text::charset_id::UTF_32BE:
        case text::charset_id::UTF_32LE:
        case text::charset_id::UCS_2:
        case text::charset_id::UCS_4:
            return text::charset_id::UTF_8;
        default:
            break;
    }
    if (!text::can_decode(*id)) return std::nullopt;
    return id;
}

}  // namespace

bool reads_alike(const HtmlDocument& doc, text::CharsetId id) {
    if (doc.pass_charset == text::charset_id::UTF_8) return id == text::charset_id::UTF_8;
    switch (id) {
        case text::charset_id::US_ASCII:
        case text::charset_id::ISO_8859_1:
        case text::charset_id::WINDOWS_1252:
            // Bytes from 0x80 to 0x9F are windows-1252's quotes, dashes and
            // euro signs, which the page's bytes read as themselves do not give.
            return !doc.windows_1252_high;
        case text::charset_id::UTF_8:
            return doc.ascii_only;
        default:
            return false;
    }
}

void meta_charset_check(HtmlDocument& doc, std::uint32_t element) {
    const auto switch_to = [&](text::CharsetId id, bool charset_attribute) {
        doc.charset_named = true;
        if (doc.declared_set == 1 && id == doc.declared_charset) return;
        // The http-equiv form over the page's bytes always switches: such
        // pages have long been converted that way, and their documents stay
        // as they were.
        const bool over_bytes = doc.pass_charset == 0 && !charset_attribute;
        if (!over_bytes && reads_alike(doc, id)) return;
        doc.flags |= CHARSET_DECLARED;
        doc.declared_set = 1;
        doc.declared_charset = id;
    };
    // `<meta charset>` names the charset by itself, and before any
    // http-equiv of the same element; a name we cannot decode makes the
    // element no declaration.
    for (const DomAttribute& a : doc.attributes(element)) {
        if (a.id != attr::CHARSET) continue;
        const auto cs = usable_declaration(text::charset::lookup(ascii::trim_space(doc.bytes(a.value))));
        if (cs) switch_to(*cs, true);
        return;
    }
    std::optional<text::CharsetId> found;
    bool http_equiv_seen = false;
    for (const DomAttribute& a : doc.attributes(element)) {
        if (a.id == attr::HTTP_EQUIV) {
            const std::string_view v = doc.bytes(a.value);
            if (!(v.empty() || ascii::equal_folded(v, "Content-Type"))) return;
            if (found) {
                switch_to(*found, false);
                return;
            }
            http_equiv_seen = true;
        } else if (a.id == attr::CONTENT) {
            const auto cs = usable_declaration(text::charset::content_type_charset(doc.bytes(a.value)));
            if (!cs) continue;
            if (doc.declared_set == 1 && *cs == doc.declared_charset) return;
            if (http_equiv_seen) {
                switch_to(*cs, false);
                return;
            }
            found = cs;
        }
    }
}

}  // namespace folivex::html
