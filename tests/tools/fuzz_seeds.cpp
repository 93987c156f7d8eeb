// fuzz_seeds TARGET DIR: writes the seed corpus of a libFuzzer target, tiny
// documents built by tests/support. Add a target by adding a row to TARGETS.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/isilo_pages.hpp"
#include "tests/support/isilo_records.hpp"
#include "tests/support/isilo_seeds.hpp"
#include "tests/support/palmdb.hpp"

namespace {

using namespace folivex::testsupport;

struct Seed {
    std::string name;
    ByteVec bytes;
};

std::vector<Seed> open_document_seeds() {
    std::vector<Seed> seeds;
    const std::string text = "Once upon a time\nthere was a tiny document.\n\xE9t\xE9 \x80\x01\x02 again and again.\n";
    for (std::uint16_t compression : {1, 2}) {
        PalmDocFile f;
        f.text = text;
        f.compression = compression;
        f.record_size = 32;
        seeds.push_back({"palmdoc-" + std::to_string(compression), f.build()});
    }
    ISiloRecord0 r0;
    seeds.push_back({"isilo-plain", isilo_database(r0).build()});
    const BookmarkRecord bookmarks{{{"Chapter 1", 0}, {"Chapter 2", 120}, {"lost", 0xFFFFFFFF}}};
    seeds.push_back({"isilo-bookmarks", isilo_database(r0, {closing_record(), bookmarks.build()}).build()});
    r0.charset_number = 106;
    r0.encoding_flags = 0x0008;
    seeds.push_back({"isilo-utf8", isilo_database(r0, {closing_record(), bookmarks.build()}).build()});
    PalmDb togo = isilo_database(ISiloRecord0{});
    togo.type = "ToGo";
    seeds.push_back({"togo", togo.build()});
    return seeds;
}

template <NamedSeeds (*make)()>
std::vector<Seed> named_seeds() {
    std::vector<Seed> seeds;
    for (auto& [name, bytes] : make()) seeds.push_back({name, std::move(bytes)});
    return seeds;
}

struct Target {
    std::string_view name;
    std::vector<Seed> (*seeds)();
};

constexpr Target TARGETS[] = {
    {"open_document", open_document_seeds},
    {"text_record_fuzz", named_seeds<text_record_seeds>},
    {"section_tables_fuzz", named_seeds<section_table_seeds>},
    {"names_fuzz", named_seeds<name_record_seeds>},
    {"properties", named_seeds<record_table_seeds>},
    {"classes", named_seeds<record_table_seeds>},
    {"images", named_seeds<record_table_seeds>},
    {"bitmaps", named_seeds<bitmap_seeds>},
    {"page_fuzz", named_seeds<page_seeds>},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        for (const auto& t : TARGETS) {
            if (t.name != argv[1]) continue;
            std::filesystem::create_directories(argv[2]);
            for (const Seed& s : t.seeds()) {
                std::ofstream out(std::filesystem::path(argv[2]) / s.name, std::ios::binary);
                out.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
                if (!out) {
                    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", s.name.c_str());
                    return 1;
                }
            }
            return 0;
        }
    }
    std::fputs("usage: fuzz_seeds TARGET DIR\ntargets:", stderr);
    for (const auto& t : TARGETS) std::fprintf(stderr, " %.*s", static_cast<int>(t.name.size()), t.name.data());
    std::fputs("\n", stderr);
    return 2;
}
