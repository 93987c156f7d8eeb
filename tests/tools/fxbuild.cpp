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

#include "tests/tools/fxbuild_script.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: fxbuild SCRIPT OUT.pdb\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t epoch = 0;
    if (const char* e = std::getenv("SOURCE_DATE_EPOCH")) epoch = std::strtoull(e, nullptr, 10);
    const std::string name = std::filesystem::path(argv[2]).stem().string();
    auto built = folivex::fxbuild::run(script, epoch, name);
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().message().c_str());
        return built.error().script ? 2 : 1;
    }
    if (built->warning) std::fprintf(stderr, "%s\n", built->warning->c_str());
    if (built->database.empty()) {
        std::fputs("the document passes the Palm database limits\n", stderr);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(built->database.data()),
              static_cast<std::streamsize>(built->database.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
