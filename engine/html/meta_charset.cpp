// The meta element's charset declaration.
#include "engine/html/meta_charset.hpp"

#include <optional>
#include <string_view>

#include "engine/text/decode.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::dom::charset {

namespace {

// A declared charset the page can be decoded in. A UTF-16 name in a page
// whose meta element was read byte by byte is a mistake of the page's
// author: such a declaration is passed over, as browsers do.
bool usable_declaration(CharsetId id) {
    if (id >= charset_id::UTF_16BE && id <= charset_id::UTF_16) return false;
    return can_decode(id);
}

}  // namespace

bool reads_alike(const HtmlDocument& doc, CharsetId id) {
    if (doc.pass_charset == charset_id::UTF_8) return id == charset_id::UTF_8;
    switch (id) {
        case charset_id::US_ASCII:
        case charset_id::ISO_8859_1:
        case charset_id::WINDOWS_1252:
            return true;
        case charset_id::UTF_8:
            return doc.ascii_only;
        default:
            return false;
    }
}

void meta_charset_check(HtmlDocument& doc, std::uint32_t element) {
    const auto switch_to = [&](CharsetId id, bool charset_attribute) {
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
        const auto cs = lookup(ascii::trim_space(doc.bytes(a.value)));
        if (cs && usable_declaration(*cs)) switch_to(*cs, true);
        return;
    }
    std::optional<CharsetId> found;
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
            auto cs = content_type_charset(doc.bytes(a.value));
            if (cs && !usable_declaration(*cs)) cs.reset();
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

}  // namespace folivex::dom::charset
