// Each named option reaches what it changes in the document: a table of
// options, each with the document (a hash of its bytes) or the refusal the
// conversion made when the stages still read packed option words; and the
// stored-text choice travels with each conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/convert/entry.hpp"
#include "engine/convert/files.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "format/read/page_text.hpp"

namespace folivex::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Where the fixtures lie in the conversion's file system: file URLs and the
// page of unresolved links name it, so it is fixed.
constexpr std::string_view FOLDER = "/tmp/folivex-options/";

Bytes fixture(std::string_view name) {
    const std::string path = std::string(FOLIVEX_SOURCE_DIR) + "/tests/fixtures/options/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t fnv1a(const Bytes& bytes) {
    std::uint64_t h = 0xCBF29CE484222325;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3;
    return h;
}

// Dates from SOURCE_DATE_EPOCH=0 while it lives.
struct EpochZero {
    EpochZero() { ::setenv("SOURCE_DATE_EPOCH", "0", 1); }
    ~EpochZero() { ::unsetenv("SOURCE_DATE_EPOCH"); }
};

struct Files {
    files::MemoryFileSystem fs;
    Files() {
        for (const char* name : {"page.html", "notes.txt", "gradient.png"})
            fs.add_file(std::string(FOLDER) + name, fixture(name));
    }
};

// The expected hashes are those of fxconv's documents (SOURCE_DATE_EPOCH=0)
// before the stages read named options, the same options given as words.
TEST(ConversionOptions, EachOptionReachesTheDocumentAsItDid) {
    struct Case {
        const char* name;
        const char* source;
        void (*set)(FileOptions&);
        std::uint64_t hash;          // 0 for a refusal
        std::string_view refusal{};  // the reason the report gives
    };
    const Case cases[] = {
        {"defaults", "page.html", [](FileOptions&) {}, 0x020E20B5E4425810},
        {"1-bit images", "page.html", [](FileOptions& o) { o.conversion.images.depth = ImageDepth::BITS_1; },
         0x364ACF273B7136EE},
        {"8-bit images, no dithering, no tone curve", "page.html",
         [](FileOptions& o) {
             o.conversion.images.depth = ImageDepth::BITS_8;
             o.conversion.images.dithering = false;
             o.conversion.images.grey_curve = false;
         },
         0x59668371739D62D1},
        {"4-bit images, uncompressed", "page.html",
         [](FileOptions& o) {
             o.conversion.images.depth = ImageDepth::BITS_4;
             o.conversion.images.compress = false;
         },
         0x4DCC0B9A9F856F9A},
        {"images kept at their size", "page.html", [](FileOptions& o) { o.conversion.images.shrink_to_fit = false; },
         0x4DAD047C7CC73C15},
        {"a smaller maximum image size", "page.html",
         [](FileOptions& o) {
             o.conversion.max_image_width = 64;
             o.conversion.max_image_height = 48;
         },
         0x17774D2728DF5B32},
        {"a lossy level", "page.html", [](FileOptions& o) { o.conversion.images.lossy_level = 2; }, 0,
         "a lossy image level: the converter writes images losslessly only"},
        {"no table walk", "page.html", [](FileOptions& o) { o.conversion.tables.skip_walk = true; },
         0xFED3641FD86B68FB},
        {"no cell sizes", "page.html", [](FileOptions& o) { o.conversion.tables.no_cell_sizes = true; },
         0xB265A3F739C0B88D},
        {"full-page tables unfolded", "page.html",
         [](FileOptions& o) { o.conversion.tables.unfold_full_page_tables = true; }, 0,
         "the table option UnfoldFullPageTables, which the engine does not support"},
        {"no page of unresolved links", "page.html",
         [](FileOptions& o) { o.conversion.crawl.unresolved_links_page = false; }, 0x49741ECBE9AD5656},
        {"names exported", "page.html", [](FileOptions& o) { o.conversion.export_names.export_names = true; },
         0xF1F5B22777BF7CFA},
        {"another document by its prefix", "page.html",
         [](FileOptions& o) {
             const std::string_view prefix = "http://example.com/ext/";
             o.conversion.external_documents.push_back({{'E', 'x', 't'}, Bytes(prefix.begin(), prefix.end()), {}});
         },
         0x205211E1D2C0EFEB},
        {"another document keeping its prefix", "page.html",
         [](FileOptions& o) {
             const std::string_view prefix = "http://example.com/ext/";
             ExternalDocumentSpec e{{'E', 'x', 't'}, Bytes(prefix.begin(), prefix.end()), {}};
             e.keep_prefix = true;
             o.conversion.external_documents.push_back(std::move(e));
         },
         0xDDC6E7B2316F0F94},
        {"pre-formatted text in the monospace face", "page.html",
         [](FileOptions& o) { o.conversion.walk_options = 0x08; }, 0xB2B5C96F74FD104F},
        {"plain text defaults", "notes.txt", [](FileOptions&) {}, 0xE649B8C7009DF612},
        {"plain text in paragraphs, pre-formatted, sized, line ends as written, line feed mode 2", "notes.txt",
         [](FileOptions& o) {
             o.conversion.plain_text = {.line_feed_mode = 2,
                                        .reserved_bit = false,
                                        .normalise_line_ends = false,
                                        .paragraphs = true,
                                        .preformatted = true,
                                        .sized_characters = true};
             o.conversion.plain_text_value = 14;
         },
         0x712DF3098C61901F},
        {"plain text pre-formatted, line ends as written, tabs of 4", "notes.txt",
         [](FileOptions& o) {
             o.conversion.plain_text.normalise_line_ends = false;
             o.conversion.plain_text.preformatted = true;
             o.conversion.tab_width = 4;
         },
         0xF1E8F99A0786659D},
    };
    Files files;
    const EpochZero epoch;
    for (const Case& c : cases) {
        FileOptions o;
        o.conversion.file_system = &files.fs;
        c.set(o);
        const auto r = convert_file_with(std::string(FOLDER) + c.source, o);
        if (c.hash == 0) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_NE(r.error().find(c.refusal), std::string::npos) << c.name << ": " << r.error();
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(fnv1a(r->bytes), c.hash) << c.name << std::hex << ": 0x" << fnv1a(r->bytes);
    }
}

// Whether the text records are stored or compressed is the conversion's
// choice: two conversions on one thread, one of each, and a third as the
// first; both read back as the same text.
TEST(ConversionOptions, StoredTextTravelsWithTheConversion) {
    Files files;
    const std::string text = [] {
        std::string t;
        for (int i = 0; i < 400; ++i) t += "the same words again and again\n";
        return t;
    }();
    files.fs.add_file(std::string(FOLDER) + "long.txt", std::string_view(text));
    const EpochZero epoch;
    const auto convert = [&](bool stored) {
        FileOptions o;
        o.conversion.file_system = &files.fs;
        o.conversion.stored_text = stored;
        auto r = convert_file_with(std::string(FOLDER) + "long.txt", o);
        EXPECT_TRUE(r);
        return r ? r->bytes : Bytes{};
    };
    const Bytes stored = convert(true), compressed = convert(false), stored_again = convert(true);
    EXPECT_EQ(stored, stored_again);
    // Stored records hold the text as it is; compressed ones a fraction of it.
    const std::string_view line = "the same words again and again\n";
    const auto holds_text = [&](const Bytes& doc) {
        return std::search(doc.begin(), doc.end(), line.begin(), line.end()) != doc.end();
    };
    EXPECT_TRUE(holds_text(stored));
    EXPECT_FALSE(holds_text(compressed));
    EXPECT_LT(compressed.size() * 4, stored.size());
    for (const Bytes* doc : {&stored, &compressed}) {
        auto opened = read::doc::open_document(*doc);
        ASSERT_TRUE(opened);
        Bytes read_text;
        ASSERT_TRUE(read::page::page_text(**opened, 0, (*opened)->header().text_length, read_text));
        EXPECT_EQ(std::string(read_text.begin(), read_text.end()).find(text), 0u);
    }
}

}  // namespace
}  // namespace folivex::convert
