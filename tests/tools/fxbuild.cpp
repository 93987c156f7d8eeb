// fxbuild SCRIPT OUT.pdb: builds a document from a script of Builder
// operations (see fxbuild_script.hpp) through the flush, the assembly and
// the writer. The date is SOURCE_DATE_EPOCH when set, else 0. Exit status 0,
// 1 when the engine refuses the document or a file fails, 2 on bad usage or
// a bad script line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/tools/fxbuild_script.hpp"

namespace {

// Turns a script file into a Palm database on disk and maps each outcome to an exit status. The
// whole script is read into memory, the date comes from the environment and a default database
// name from the output path, and run gets all three. The output file is opened after the build has
// succeeded, so a refused script leaves an earlier output as it was. Errors and the warning go to
// standard error.
constexpr char HELP[] = R"(usage: fxbuild SCRIPT OUT.pdb
       fxbuild --help

Builds an iSilo document from SCRIPT, one document builder operation a line,
and writes it to OUT.pdb (named after OUT's file name). The date written is
SOURCE_DATE_EPOCH when set, else 0. Exit status 0, 1 when the document is
refused or a file fails, 2 on bad usage or a bad script line.

Script lines (words split at spaces; in TEXT the escapes \n \t \\ \xHH;
lines starting with '#' and empty lines are skipped):
  charset N | name KEY | page KEY [ALIAS] | title TEXT
  text TEXT (UTF-8, recoded to the document's charset) | latin1 TEXT
  push FLAGS [FIELD=VALUE ...] | pop    styles pushed on the style stack
                                        (FLAGS hexadecimal); the fields:
      p.center p.right p.justify p.pre p.rule =0|1, p.indent p.line-height
      p.margin-top p.margin-bottom p.margin-left p.margin-right p.padding
      p.border =points, p.colour p.background =RRGGBB (paragraph style);
      c.sub c.super c.italic c.underline c.strike c.bold c.mono c.serif
      c.small-caps c.link c.overline =0|1, c.size =N, c.colour c.background
      =RRGGBB (character style)
  block [KIND] | endblock | br [KIND] | para [KIND] | nl | trim
  link TARGET[#FRAGMENT] | endlink | id NAME | fragment NAME
  map NAME | area SHAPE X,Y,... [HREF[#FRAGMENT]] | endmap
  bookmark NAME TARGET[#FRAGMENT]
  table [border=N cellspacing=N] | caption | endcaption | row
  cell [colspan=N rowspan=N] | endtable
  heading on|off | export on|off (pages and anchors as exported names)
  dbname NAME
  image URL [WIDTH HEIGHT]              an image at the text position, then a
                                        new line; file: URLs are read from
                                        disk and fitted to 144 x 144
)";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs("usage: fxbuild SCRIPT OUT.pdb\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t epoch = 0;
    // strtoull gives 0 when the value does not begin with a number, so such a value acts like an
    // unset variable.
    if (const char* e = std::getenv("SOURCE_DATE_EPOCH")) epoch = std::strtoull(e, nullptr, 10);
    // stem drops the folder and the last extension: out/book.pdb gives book. A dbname line in the
    // script takes precedence.
    const std::string name = std::filesystem::path(argv[2]).stem().string();
    auto built = folivex::fxbuild::run(script, epoch, name);
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().message().c_str());
        // A table left open at the end of the script also counts as a script error and gives 2.
        return built.error().script ? 2 : 1;
    }
    // A warning does not stop the write, and the exit status can still be 0.
    if (built->warning) std::fprintf(stderr, "%s\n", built->warning->c_str());
    // Tested before the output is opened, since opening it truncates what is there.
    if (built->database.empty()) {
        std::fputs("the document passes the Palm database limits\n", stderr);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(built->database.data()),
              static_cast<std::streamsize>(built->database.size()));
    // A failed open or write leaves the stream in a failed state, so this one test covers the
    // open, the write and the flush.
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
