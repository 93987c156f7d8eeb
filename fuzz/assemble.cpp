// assemble: fxbuild script lines from the input drive the Builder; the
// flush, the assembly and the writer then either refuse with an EngineError
// or make a document that the reading library opens, every page decoding,
// its text the Builder's. Lines the script rejects are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/read/page_text.hpp"
#include "fuzz/document_checks.hpp"
#include "tests/tools/fxbuild_script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    std::string_view script(reinterpret_cast<const char*>(data), size);
    folivex::fxbuild::Script s;
    while (!script.empty()) {
        const auto nl = script.find('\n');
        (void)s.line(script.substr(0, nl));
        script = nl == std::string_view::npos ? std::string_view{} : script.substr(nl + 1);
    }
    auto built = s.finish(0, "fuzz");
    if (!built) {
        if (built.error().script) return 0;  // a table left open
        if (!built.error().engine) std::abort();
        return 0;
    }
    if (built->database.empty()) return 0;  // past the Palm database limits
    const auto doc = folivex::fuzz::open_every_page(built->database);
    std::vector<std::uint8_t> text;
    if (!folivex::read::page::page_text(*doc, 0, doc->header().text_length, text)) std::abort();
    if (text != built->text) std::abort();
    return 0;
}
