// fuzz_seeds TARGET DIR: writes the seed corpus of a libFuzzer target, tiny
// documents built by tests/support. Add a target by adding a row to TARGETS.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/isilo_doc.hpp"
#include "tests/support/isilo_pages.hpp"
#include "tests/support/isilo_records.hpp"
#include "tests/support/isilo_seeds.hpp"
#include "tests/support/palmdb.hpp"

namespace {

using namespace folivex::testsupport;

// Writes one fuzz target's seeds as files in a directory. main looks its first argument up in
// TARGETS and calls that row's function, which builds a vector of Seed in memory; each seed then
// becomes one file under its name. Two seeds of one name in a target would overwrite each other.
// Functions that return NamedSeeds reach the table through named_seeds, while the others here
// build whole documents or small framed inputs themselves.
struct Seed {
    std::string name;
    ByteVec bytes;
};

std::vector<Seed> open_document_seeds() {
    std::vector<Seed> seeds;
    // The 69 bytes are cut at 32 into three text records. The bytes 0x80, 1 and 2 cannot be
    // literals in PalmDoc, so the compressed seed holds a counted run.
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
    // The order matters: the bookmarks must become record 2, which record 0 names by default.
    seeds.push_back({"isilo-bookmarks", isilo_database(r0, {closing_record(), bookmarks.build()}).build()});
    r0.charset_number = 106;
    r0.encoding_flags = 0x0008;
    seeds.push_back({"isilo-utf8", isilo_database(r0, {closing_record(), bookmarks.build()}).build()});
    // A fresh record 0, since r0 now carries the UTF-8 settings.
    PalmDb togo = isilo_database(ISiloRecord0{});
    togo.type = "ToGo";
    seeds.push_back({"togo", togo.build()});
    return seeds;
}

// PalmDoc record seeds: two bytes of window size, then a compressed record
// of prose (long enough for the fast loop) and one of a repeated pattern.
std::vector<Seed> palmdoc_record_seeds() {
    std::vector<Seed> seeds;
    std::string prose;
    while (prose.size() < 4000) prose += "It was the best of times,\nit was the worst of times; \x80\x01 again. ";
    // Compresses to one literal and 300 copies from distance 1, 601 bytes in all.
    const std::string pattern(3000, 'a');
    for (const auto& [name, text] : {std::pair{"prose", prose}, std::pair{"pattern", pattern}}) {
        ByteVec b{0x10, 0x00};
        const auto record = palmdoc_compress(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), std::min<std::size_t>(text.size(), 4096)));
        b.insert(b.end(), record.begin(), record.end());
        seeds.push_back({std::string("palmdoc-") + name, b});
    }
    return seeds;
}

// Search seeds: an options byte, the search text's length and bytes, then a
// document of a few search units in one of the charsets.
std::vector<Seed> search_seeds() {
    std::vector<Seed> seeds;
    // The query's length goes into one byte, so a query must stay under 256 bytes; the document
    // needs none, as it runs to the end.
    const auto with_query = [](std::uint8_t options, std::string_view query, const ByteVec& doc) {
        ByteVec b{options, static_cast<std::uint8_t>(query.size())};
        b.insert(b.end(), query.begin(), query.end());
        b.insert(b.end(), doc.begin(), doc.end());
        return b;
    };
    std::string latin;
    while (latin.size() < 70000) latin += "Caf\xE9 cafe CAF\xC9 _cafe1 ";
    PalmDocFile f;
    f.text = latin;
    seeds.push_back({"palmdoc-cafe", with_query(0, "caf\xE9", f.build())});
    struct Charset {
        const char* name;
        std::uint16_t flags, mib;
        std::string text, query;
    };
    // The UTF-16 strings pass their length because they hold NULs, at which a bare literal would
    // end.
    const Charset charsets[] = {
        {"utf8", 0x0008, 106, "\xC3\x89t\xC3\xA9 \xD0\x96\xD1\x83\xD0\xBA ", "\xC3\xA9t\xC3\xA9"},
        {"utf16be", 0x0010, 0, std::string("\0A\0b\x04\x16\0 ", 8), std::string("\0b", 2)},
        {"shift-jis", 0, 17, "\x93\xfa\x96\x7b\x81\x42", "\xe6\x97\xa5"},
    };
    for (const auto& c : charsets) {
        // Whole copies of the sample are added, so the text never ends inside a multi-byte
        // character.
        std::string text;
        while (text.size() < 70000) text += c.text;
        ISiloBuilder b;
        b.record0.encoding_flags = c.flags;
        b.record0.charset_number = c.mib;
        b.text(ByteVec(text.begin(), text.end()));
        seeds.push_back({std::string("isilo-") + c.name, with_query(2, c.query, b.build())});
    }
    return seeds;
}

// Name-record writer seeds: a name-encoding byte, then length-prefixed
// fields read as external names (triples) and as exported pages.
std::vector<Seed> name_writer_seeds() {
    const auto field = [](ByteVec& out, std::string_view f) {
        out.push_back(static_cast<std::uint8_t>(f.size()));
        out.insert(out.end(), f.begin(), f.end());
    };
    std::vector<Seed> seeds;
    ByteVec small{2};
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // joined, \x01d would be the single byte 0x1D.
    for (std::string_view f : {"\x01"
                               "docA",
                               "index.htm", "top", "\x03\x01", "Page One.HTM", "caf\xC3\xA9"})
        field(small, f);
    seeds.push_back({"names-small", small});
    ByteVec many{0};
    // Forty distinct triples: the leading byte cycles through 0, 1 and 2, the second field repeats
    // every five, and the third runs from empty up to 196 bytes (i = 28).
    for (int i = 0; i < 40; ++i) {
        field(many, std::string(1, static_cast<char>(i % 3)) + "d" + std::to_string(i));
        field(many, "p" + std::to_string(i % 5));
        field(many, std::string(static_cast<std::size_t>(i * 7 % 200), 'a'));
    }
    seeds.push_back({"names-many", many});
    ByteVec wide{1};
    for (int i = 0; i < 30; ++i) {
        // Field i holds i euro signs of three bytes, so the lengths run from 0 to 87.
        std::string euros;
        for (int k = 0; k < i; ++k) euros += "\xE2\x82\xAC";
        field(wide, euros.substr(0, 254));
    }
    seeds.push_back({"names-euro", wide});
    return seeds;
}

// Taking make as a template argument gives each source its own plain function without arguments,
// which a Target can point to. The temporary from make lives until the loop ends, so its bytes can
// be moved out.
template <NamedSeeds (*make)()>
std::vector<Seed> named_seeds() {
    std::vector<Seed> seeds;
    for (auto& [name, bytes] : make()) seeds.push_back({name, std::move(bytes)});
    return seeds;
}

// Holds a function rather than the seeds, so just the chosen target's are built.
struct Target {
    std::string_view name;
    std::vector<Seed> (*seeds)();
};

constexpr Target TARGETS[] = {
    {"open_document", open_document_seeds},
    {"palmdoc_record", palmdoc_record_seeds},
    {"text_record_fuzz", named_seeds<text_record_seeds>},
    {"section_tables_fuzz", named_seeds<section_table_seeds>},
    {"names_fuzz", named_seeds<name_record_seeds>},
    {"properties", named_seeds<record_table_seeds>},
    {"classes", named_seeds<record_table_seeds>},
    {"images", named_seeds<record_table_seeds>},
    {"bitmaps", named_seeds<bitmap_seeds>},
    {"search_fuzz", search_seeds},
    {"page_fuzz", named_seeds<page_seeds>},
    {"name_records", name_writer_seeds},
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
    // Reached with a wrong number of arguments or an unknown target; status 2 tells this from a
    // failed write, which gives 1.
    std::fputs("usage: fuzz_seeds TARGET DIR\ntargets:", stderr);
    for (const auto& t : TARGETS) std::fprintf(stderr, " %.*s", static_cast<int>(t.name.size()), t.name.data());
    std::fputs("\n", stderr);
    return 2;
}
