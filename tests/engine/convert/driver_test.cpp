// The driver's own parts: the document date, and the refusals of specs and
// options, in their order.
#include "engine/convert/driver.hpp"

#include <gtest/gtest.h>

#include "engine/convert/files.hpp"
#include "format/read/inflate.hpp"

namespace folivex::convert {
namespace {

// The rows walk the edges: zero, the last second of a day, 29 February in 2000 (a leap year
// because 400 divides it), and the last second of year 65535. One second past that, and even
// UINT64_MAX, must still give that same last date, so the conversion stops at the largest year
// instead of wrapping.
TEST(Driver, CivilDates) {
    // Expected values from date -u -d @N.
    const std::pair<std::uint64_t, DocumentDate> rows[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {5, {1970, 1, 1, 0, 0, 5}},
        {86399, {1970, 1, 1, 23, 59, 59}},
        {951782400, {2000, 2, 29, 0, 0, 0}},
        {1700000000, {2023, 11, 14, 22, 13, 20}},
        {4102444800, {2100, 1, 1, 0, 0, 0}},
        {253402300799, {9999, 12, 31, 23, 59, 59}},
        {2005949145599, {65535, 12, 31, 23, 59, 59}},
        {2005949145600, {65535, 12, 31, 23, 59, 59}},
        {UINT64_MAX, {65535, 12, 31, 23, 59, 59}},
    };
    for (const auto& [seconds, date] : rows) EXPECT_EQ(civil_date_from_unix(seconds), date) << seconds;
    // The packed form holds the year in the low 16 bits, then one byte each for month, day, hour,
    // minute and second, and a zero top byte. Here 2000 is 07D0, month 2 is 02 and day 29 is 1D,
    // giving 1D0207D0 as the low half.
    EXPECT_EQ((DocumentDate{2000, 2, 29, 1, 2, 3}.packed()), 0x00030201'1D0207D0ull);
}

// White space is dropped at both ends but not between digits, and one plus sign may lead.
// UINT64_MAX is the last value accepted; one more gives no value rather than a wrapped one.
TEST(Driver, SourceDateEpochValues) {
    // Two literals are split after a hex escape because the escape would otherwise take the
    // following 7 or 5 as a further hex digit.
    const std::pair<std::string_view, std::optional<std::uint64_t>> rows[] = {
        {"0", 0},
        {" \t0\n ", 0},
        {"\xC2\xA0"
         "7\xE2\x80\x83",
         7},  // no-break space and em space are White_Space
        {"+5", 5},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"5s", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"5 5", std::nullopt},
        {"\xFF"
         "5",
         std::nullopt},
    };
    for (const auto& [value, n] : rows) EXPECT_EQ(parse_source_date_epoch(value), n) << value;
}

// One row: change spoils a spec that is otherwise valid, and reason is the whole message expected.
// A plain function pointer is enough because the lambdas capture nothing.
struct Refusal {
    const char* what;
    void (*change)(DocumentSpec&);
    std::string_view reason;
};

TEST(Driver, RefusalsOfTheSpecInTheirOrder) {
    const Refusal rows[] = {
        {"a list option", [](DocumentSpec& s) { s.options.list_option = {"x"}; },
         "a list option, which the engine does not support"},
        {"a list option before a message with U+2028",
         [](DocumentSpec& s) {
             // Both faults are set at once, so the expected reason shows that the list option is
             // tested before the message texts.
             s.options.list_option = {"x"};
             s.options.messages[3] = "a\xE2\x80\xA8";
         },
         "a list option, which the engine does not support"},
        {"a message with U+2028", [](DocumentSpec& s) { s.options.messages[3] = "a\xE2\x80\xA8"; },
         "a message text holding U+0085 or U+2028, which the engine does not support"},
        {"a message with U+0085", [](DocumentSpec& s) { s.options.messages[0] = "\xC2\x85"; },
         "a message text holding U+0085 or U+2028, which the engine does not support"},
        {"a recoded message over 0x7F",
         [](DocumentSpec& s) {
             // These two bytes are the UTF-8 form of one letter, each above 0x7F; the row pairs
             // them with the recoded flag.
             s.options.messages[16] = "\xC3\xA9";
             s.options.messages_recoded = true;
         },
         "a message text beyond ASCII in a list whose charset the engine does not convert"},
        {"bookmarks with a charset",
         [](DocumentSpec& s) {
             s.options.bookmarks_use_file = true;
             s.options.charset = 106;
         },
         "a bookmark file together with a source charset, which the engine does not support"},
        {"bookmarks without a path", [](DocumentSpec& s) { s.options.bookmarks_use_file = true; },
         "the bookmark-file option without the file's path"},
        {"named anchors", [](DocumentSpec& s) { s.options.bookmarks_named_anchors = true; },
         "bookmarks made from named anchors, which the engine does not support"},
        {"command-line externals", [](DocumentSpec& s) { s.command_line_externals = true; },
         "an external document given on the command line, which the engine does not support"},
        {"export bit 0 without bit 3",
         [](DocumentSpec& s) {
             // Word 1 sets bit 0 without bit 3, so the row is refused although export_all agrees
             // with bit 0. The row with word 9 has both bits, and only export_all is missing.
             set_export_word(s.options, 1);
             s.export_all = true;
         },
         "the export-all option without its export flag, which the engine does not support"},
        {"export_all without bit 0", [](DocumentSpec& s) { s.export_all = true; },
         "the export-all option without its export flag, which the engine does not support"},
        {"bit 0 without export_all", [](DocumentSpec& s) { set_export_word(s.options, 9); },
         "the export-all option without its export flag, which the engine does not support"},
        {"a \\X macro", [](DocumentSpec& s) { s.name = "a\\Xtitle"; },
         "a \\X macro in the document name, which the engine does not support"},
        {"no source", [](DocumentSpec& s) { s.sources.clear(); }, "a document without source"},
        {"an Exclude pattern over 0x7F", [](DocumentSpec& s) { s.excludes = {"WC::\xC3\xA9"}; },
         "an exclude pattern holding a byte beyond ASCII, which the engine does not support"},
        {"a source path not UTF-8", [](DocumentSpec& s) { s.sources = {"/t/\xE9.txt"}; },
         "a source path that is not UTF-8"},
        {"an HTML page with a charset",
         [](DocumentSpec& s) {
             s.sources = {"/t/a.htm"};
             s.options.charset = 106;
         },
         "an HTML page converted with a source charset option, which the engine does not support"},
        {"an image file as the source", [](DocumentSpec& s) { s.sources = {"/t/x.png"}; },
         "an image file, which the engine converts only inside a page"},
        {"a PalmDoc as the source", [](DocumentSpec& s) { s.sources = {"/t/doc.pdb"}; },
         "a PalmDoc document, which the engine does not convert"},
    };
    // One file tree serves every row. The specs hold only a pointer to it, so it has to outlive
    // each conversion.
    convert::files::MemoryFileSystem fs;
    fs.add_file("/t/a.txt", std::string_view("text"));
    fs.add_file("/t/a.htm", std::string_view("<p>x"));
    fs.add_file("/t/x.png", std::string_view("png"));
    std::string pdb(78, '\0');
    // A Palm database header is 78 bytes long, with the type at offset 60 and the creator at 64;
    // these eight letters mark a PalmDoc.
    pdb.replace(60, 8, "TEXtREAd");
    fs.add_file("/t/doc.pdb", std::string_view(pdb));
    for (const Refusal& r : rows) {
        // A new spec for each row keeps one row's change out of the next. The change runs after
        // the valid values are set, so it can replace the source or the name.
        DocumentSpec spec;
        spec.options.file_system = &fs;
        spec.sources = {"/t/a.txt"};
        spec.name = "a";
        r.change(spec);
        bool plain = false;
        std::optional<std::string> failing = "stale";
        const auto result = convert_document(spec, plain, failing);
        // The error is read below, so a conversion that succeeds has to end the test here.
        ASSERT_FALSE(result) << r.what;
        EXPECT_FALSE(result.error().is_internal()) << r.what;
        EXPECT_EQ(result.error().message(), r.reason) << r.what;
    }
}

}  // namespace
}  // namespace folivex::convert

namespace folivex::convert {
namespace {

// Takes the record apart by hand: a fixed head, a list of lengths, one decoding model, then the
// compressed pieces, which must give back the slot table and the text chunks.
TEST(Driver, MessagesRecordDecodesToItsTableAndChunks) {
    ConversionOptions o;
    o.messages[0] = "Bonjour";
    // Longer than a chunk can hold: the text is expected back cut to 2047 bytes plus its closing
    // zero, 2048 in all.
    o.messages[2] = std::string(2100, 'x');
    o.messages[5] = "fin";
    const std::vector<std::uint8_t> r = messages_record(o);
    // Four bytes before the payload and 16 inside it cover every fixed read below, the last of
    // which is at payload byte 13.
    ASSERT_GE(r.size(), 20u);
    EXPECT_EQ(r[0], 0x04);
    EXPECT_EQ(r[1], 0x0B);
    const std::span<const std::uint8_t> payload = std::span(r).subspan(4);
    EXPECT_EQ(payload[0], 0x04);
    EXPECT_EQ(payload[1], 3);  // chunks
    auto be16 = [&](std::size_t at) { return std::size_t{payload[at]} << 8 | payload[at + 1]; };
    const std::size_t pieces = 4;  // the table and three chunks
    // The lengths end at byte 4 + 2 + 8 = 14, and rounding up to a multiple of 4 puts the model at
    // 16.
    std::size_t at = (4 + 2 + 2 * pieces + 3) / 4 * 4;
    // Lengths are stored as counts of 4-byte units, big-endian.
    const std::size_t model_length = 4 * be16(4);
    const auto model = read::inflate::read_model(payload.subspan(at, model_length));
    ASSERT_TRUE(model);
    at += model_length;

    // Seventeen big-endian slots of two bytes. An address counts 2048 bytes per chunk, so slot 2
    // holds 0x0800 and slot 5 holds 0x1000. Slots without a text stay 0.
    std::vector<std::uint8_t> table(34, 0);
    table[1] = 1;      // slot 0 at address 1 of chunk 0
    table[4] = 0x08;   // slot 2 opens chunk 1
    table[10] = 0x10;  // slot 5 opens chunk 2
    // Chunk 0 opens with a zero byte, so address 0 reads as an empty text and the first real text
    // starts at 1.
    std::vector<std::uint8_t> chunk0{0};
    for (char c : std::string_view("Bonjour")) chunk0.push_back(static_cast<std::uint8_t>(c));
    chunk0.push_back(0);
    // Chunk 0 already holds 9 bytes, so this text needs a chunk of its own; it fills that chunk,
    // which pushes slot 5 into a third.
    std::vector<std::uint8_t> chunk1(2047, 'x');
    chunk1.push_back(0);
    const std::vector<std::uint8_t> chunk2{'f', 'i', 'n', 0};
    const std::vector<std::uint8_t> expected[] = {table, chunk0, chunk1, chunk2};
    for (std::size_t p = 0; p < pieces; ++p) {
        const std::size_t length = 4 * be16(6 + 2 * p);
        // Each piece gets a fresh window, so it must inflate without bytes from the piece before;
        // all share the one model.
        std::vector<std::uint8_t> window(4096);
        const auto n = read::inflate::inflate_block(*model, payload.subspan(at, length), window, "message");
        ASSERT_TRUE(n) << p;
        EXPECT_EQ(std::vector<std::uint8_t>(window.begin(), window.begin() + *n), expected[p]) << p;
        at += length;
    }
    // The stored lengths must account for the whole payload, with nothing left after the last
    // piece.
    EXPECT_EQ(at, payload.size());
}

}  // namespace
}  // namespace folivex::convert
