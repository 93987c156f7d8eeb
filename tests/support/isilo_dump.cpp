// Name dumps: every 04 0f record of section 16, in record order.

#include "tests/support/isilo_dump.hpp"

#include <fmt/format.h>

#include "format/charset/mbcs.hpp"
#include "format/read/name_lookup.hpp"

namespace folivex::testsupport {

// The first error wins, and one already set by the caller is kept, so pass `error` in empty. A
// page "home" with an empty anchor at 0 and "item" at 6 gives two lines, one with an empty middle
// field and 0, one with item and 6.
std::string dump_names(const read::Document& document, std::optional<read::FormatError>& error) {
    const auto& h = document.header();
    const auto charset = charset::document_charset(h.encoding_flags, h.charset_number);
    std::string out;
    for (const auto& range : read::names::name_record_list(document).ranges) {
        auto index = read::names::parse_name_index(document.record(range.record));
        if (!index) {
            if (!error) error = index.error();
            continue;
        }
        for (const auto& page : index->pages) {
            const std::string name = charset::decode_text(charset, page.name);
            // A page without anchors has no offset to show, so a dash keeps it in the dump.
            if (page.anchors.empty()) out += fmt::format("{}\t\t-\n", name);
            for (const auto& a : page.anchors)
                out += fmt::format("{}\t{}\t{}\n", name, charset::decode_text(charset, a.name), a.offset);
        }
    }
    return out;
}

}  // namespace folivex::testsupport
