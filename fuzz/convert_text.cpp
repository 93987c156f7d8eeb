// libFuzzer target: a text page held in memory through the whole file entry.
// The first two bytes choose the plain-text flags, the tab width, the file's
// extension and the document name; the rest is the file. A conversion that
// succeeds must open in the reading library with every page decoding, and
// a text the engine reads byte by byte (ASCII, or no charset chosen from
// its bytes) outside paragraph mode must read back as the reference model
// below makes it (NULs dropped, line ends normalised or kept, tabs
// expanded).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/convert/converter.hpp"
#include "engine/convert/entry.hpp"
#include "engine/convert/files.hpp"
#include "engine/text/detect.hpp"
#include "format/read/page_text.hpp"
#include "fuzz/document_checks.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes reference(const Bytes& in, std::uint8_t flags, std::uint32_t w) {
    const bool normalise = (flags & 0x10) != 0;
    Bytes out;
    std::uint32_t column = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint8_t c = in[i];
        if (c == 0 || (c == '\t' && w == 0)) continue;
        if (c == '\r' || c == '\n') {
            if (normalise) {
                if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
                c = '\n';
            }
            out.push_back(c);
            column = 0;
        } else if (c == '\t') {
            const std::uint32_t s = w - column % w;
            out.insert(out.end(), s, ' ');
            column += s;
        } else {
            out.push_back(c);
            column += 1;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    folivex::convert::FileOptions options;
    const std::uint8_t flags = data[0] & 0xF0;
    const std::uint32_t tab = data[1] & 0x3F;  // 0 to 63; the Converter keeps at most 80
    folivex::convert::set_plain_text_word(options.conversion, flags);
    options.conversion.tab_width = tab;
    const char* path = (data[1] & 0x40) != 0 ? "/f/page.txt" : "/f/PAGE";
    if ((data[1] & 0x80) != 0) options.name = "Nom";
    const Bytes file(data + 2, data + size);

    folivex::convert::files::MemoryFileSystem fs;
    fs.add_file(path, Bytes(file));
    options.conversion.file_system = &fs;
    auto converted = folivex::convert::convert_file_with(path, options);
    if (!converted) return 0;

    const auto doc = folivex::fuzz::open_every_page(std::move(converted->bytes));
    Bytes text;
    if (!folivex::read::page::page_text(*doc, 0, doc->header().text_length, text)) __builtin_trap();
    // A text whose bytes show a charset (a mark, UTF-8, UTF-8 but for a few
    // stray bytes, a trusted guess of the detector) is read in it, not byte
    // by byte: the engine's own choice says which path the text took.
    using folivex::text::CharsetChoice;
    const CharsetChoice how = folivex::text::text_charset(file).how;
    const bool byte_by_byte = how == CharsetChoice::Ascii || how == CharsetChoice::Fallback;
    if ((flags & 0x20) == 0 && byte_by_byte && text != reference(file, flags, tab)) {
        __builtin_trap();
    }
    return 0;
}
