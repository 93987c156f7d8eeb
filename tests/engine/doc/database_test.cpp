// The database output: writer code pages, the record-0 patch, the bookmark
// replacement, and serialised databases that the reading side opens.
#include "engine/doc/database.hpp"

#include <gtest/gtest.h>

#include "format/read/inflate.hpp"
#include "format/read/open_document.hpp"
#include "format/read/text_walk.hpp"
#include "format/write/text_records.hpp"
#include "tests/support/isilo_doc.hpp"

namespace folivex::doc::database {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Each row pairs an input charset number with the two values expected back, first the flag word
// and then the code page. Most rows leave the flag word 0; 106 and 1015 set a bit in it, and 1015
// also changes its number to 1013. The last rows pin the pass-through: 0, 1013 and 2250 come back
// unchanged.
TEST(Database, WriterCodePages) {
    const std::pair<std::uint32_t, WriterCodePage> rows[] = {
        {3, {0, 2252}},         {4, {0, 2252}},    {2252, {0, 2252}}, {10, {0, 2253}},   {2253, {0, 2253}},
        {12, {0, 2254}},        {2254, {0, 2254}}, {11, {0, 2255}},   {2255, {0, 2255}}, {57, {0, 2025}},
        {113, {0, 2025}},       {2025, {0, 2025}}, {2026, {0, 2026}}, {2101, {0, 2026}}, {106, {0x0008, 106}},
        {1015, {0x0010, 1013}}, {0, {0, 0}},       {1013, {0, 1013}}, {2250, {0, 2250}},
    };
    for (const auto& [mib, expected] : rows) EXPECT_EQ(writer_code_page(mib), expected) << mib;
}

TEST(Database, RecordZeroPatch) {
    // The 0xAA fill marks untouched bytes, so the checks at 38 and 57 catch a write that spills
    // past the flag word or starts before the code page.
    ByteVec r0(212, 0xAA);
    patch_record_zero(r0, writer_code_page(1015), 0x5C);
    // Values are stored high byte first: flag word 0x0010 becomes 00 10 at 36, and code page 1013
    // (0x03F5) becomes 03 F5 at 58.
    EXPECT_EQ(r0[36], 0x00);
    EXPECT_EQ(r0[37], 0x10);
    EXPECT_EQ(r0[52], 0x5C);
    EXPECT_EQ(r0[53], 0x00);
    EXPECT_EQ(r0[58], 0x03);
    EXPECT_EQ(r0[59], 0xF5);
    EXPECT_EQ(r0[38], 0xAA);
    EXPECT_EQ(r0[57], 0xAA);
}

TEST(Database, BookmarkReplacesTheClosingRecord) {
    const ByteVec closing(CLOSING_RECORD.begin(), CLOSING_RECORD.end());
    const ByteVec bookmark{0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x41, 0x00};
    // Two closing records are listed, though only the last one is checked for the replacement.
    std::vector<Record> records{ByteVec(212), closing, closing};
    ASSERT_TRUE(replace_bookmark_record(records, bookmark));
    EXPECT_EQ(records.back(), bookmark);
    // The last record now holds the bookmark from the call above, so success here shows that a
    // missing bookmark is accepted before the last record is compared.
    ASSERT_TRUE(replace_bookmark_record(records, std::nullopt));  // none: unchanged
    EXPECT_EQ(records.back(), bookmark);

    const auto refusal = engine::EngineError::internal(
        "doc/database: bookmark record", "the last record is not the closing record the writer ends with");
    // Nine bytes are refused here, and so is an empty list, which has no last record to compare.
    // Both give the same error.
    std::vector<Record> longer{ByteVec(212), ByteVec{0, 8, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(replace_bookmark_record(longer, bookmark).error(), refusal);
    std::vector<Record> none;
    EXPECT_EQ(replace_bookmark_record(none, bookmark).error(), refusal);
}

// Reads four bytes, high byte first, with no bounds check, so at + 3 must lie inside b. The first
// byte is widened before its shift because a value of 0x80 or more moved up 24 bits would not fit
// a signed int.
std::uint32_t be32(const ByteVec& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

TEST(Database, HeaderAndRecordList) {
    const std::vector<Record> records{ByteVec(212, 1), ByteVec(100, 2), ByteVec(8, 3)};
    const auto db = serialise("Doc", records);
    // 78 header bytes, three 8-byte list entries and 2 bytes of padding make 104; the records add
    // 212 + 100 + 8, giving 424.
    ASSERT_EQ(db.bytes.size(), 424u);
    EXPECT_EQ(db.record_count, 3u);
    EXPECT_EQ(ByteVec(db.bytes.begin(), db.bytes.begin() + 4), (ByteVec{'D', 'o', 'c', 0}));
    // Both date fields hold the constant 1 instead of the current time, so equal input gives equal
    // bytes.
    EXPECT_EQ(be32(db.bytes, 36), 1u);
    EXPECT_EQ(be32(db.bytes, 40), 1u);
    EXPECT_EQ(std::string(db.bytes.begin() + 60, db.bytes.begin() + 68), "SDocSilX");
    EXPECT_EQ(db.bytes[76] * 256 + db.bytes[77], 3);
    // Each offset is the previous one plus that record's size: 104 + 212 = 316, then 316 + 100 =
    // 416.
    const std::uint32_t offsets[] = {104, 316, 416};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(be32(db.bytes, 78 + 8 * i), offsets[i]);
        EXPECT_EQ(be32(db.bytes, 82 + 8 * i), i);  // attribute 0, unique id = index
    }
    EXPECT_EQ(db.bytes[102], 0);
    EXPECT_EQ(db.bytes[103], 0);
    EXPECT_EQ(db.bytes[104], 1);
    EXPECT_EQ(db.bytes[316], 2);
    EXPECT_EQ(db.bytes[423], 3);
}

TEST(Database, Names) {
    struct Case {
        const char* name;
        std::string text;
        ByteVec field;
    };
    // The name field is 32 bytes, zero filled. At most 31 carry text, so a terminating zero
    // remains.
    auto padded = [](ByteVec b) {
        b.resize(32, 0);
        return b;
    };
    const Case cases[] = {
        {"forty ASCII characters keep 31", std::string(40, 'n'), padded(ByteVec(31, 'n'))},
        {"U+00E9 is one byte", "caf\xC3\xA9", padded({'c', 'a', 'f', 0xE9})},
        {"a Chinese character is ?", "\xE4\xB8\x80x", padded({'?', 'x'})},
        {"a fall-back split by the cut", std::string(30, 'a') + "\xE2\x86\x92", padded([] {
             // U+2192 falls back to the two characters "->". After 30 letters only one more byte
             // fits, so the '-' stays and the '>' is cut.
             ByteVec b(30, 'a');
             b.push_back('-');
             return b;
         }())},
        {"empty", "", padded({})},
    };
    for (const Case& c : cases) {
        const auto db = serialise(c.text, std::vector<Record>{ByteVec(4)});
        EXPECT_EQ(ByteVec(db.bytes.begin(), db.bytes.begin() + 32), c.field) << c.name;
    }
}

TEST(Database, RecordCountLimit) {
    // The count field has two bytes, so 65535 is the largest list that fits. One more record
    // yields an empty image while record_count still reports 65536, which lets a caller tell why.
    std::vector<Record> records(65535);
    auto db = serialise("x", records);
    EXPECT_EQ(db.bytes.size(), 80u + 8 * 65535);
    records.emplace_back();
    db = serialise("x", records);
    EXPECT_TRUE(db.bytes.empty());
    EXPECT_EQ(db.record_count, 65536u);
}

// A database serialised from framed text records opens in the reader and
// gives its text back.
TEST(Database, OpensInTheReader) {
    ByteVec text(70000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("Le texte du lecteur. "[i % 21]);
    testsupport::ISiloBuilder builder;
    builder.section(read::Section::Text, write::text_records::text_records(text));
    // The text length has to be set before build() turns record 0 into bytes.
    builder.record0.text_length = static_cast<std::uint32_t>(text.size());
    std::vector<Record> records{builder.record0.build()};
    records.insert(records.end(), builder.records.begin(), builder.records.end());
    auto db = serialise("Texte", records);
    auto doc = read::doc::open_document(db.bytes);
    ASSERT_TRUE(doc) << doc.error().message();
    ByteVec back;
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t b = 0; b < 8; ++b) ASSERT_TRUE(read::text_records::read_text_record(**doc, r, b, back));
    // The same buffer went through all 24 reads, so equality also shows that each read appends and
    // that the blocks come in text order.
    EXPECT_EQ(back, text);
}

// Stored text records left empty in the list and written straight into the
// image land where their listed bytes would: in the middle of the list, at
// its end, and for an empty text (no record to place).
TEST(Database, PlacedTextRecordsLandWhereTheirListedBytesWould) {
    namespace tr = write::text_records;
    // Three full records and a short fourth; the lengths below give four, one and no stored
    // records.
    ByteVec text(3 * tr::RECORD_TEXT + 4001);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("Un texte\tgard\xE9.\n"[i % 16]);
    for (const std::size_t len : {text.size(), std::size_t{5}, std::size_t{0}}) {
        const ByteVec piece(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len));
        std::vector<Record> stored;
        tr::TextRecordWriter writer;
        for (std::size_t at = 0; at < len; at += tr::RECORD_TEXT)
            stored.push_back(
                writer.stored_record(std::span(piece).subspan(at, std::min(tr::RECORD_TEXT, len - at))).bytes);
        for (const bool last : {false, true}) {
            std::vector<Record> listed{ByteVec(40, 0x11)}, holes{ByteVec(40, 0x11)};
            listed.insert(listed.end(), stored.begin(), stored.end());
            // One empty record per stored one keeps the count and later indexes equal in both
            // lists.
            holes.resize(holes.size() + stored.size());
            if (!last)
                for (std::vector<Record>* list : {&listed, &holes}) {
                    // Records after the text make a wrongly sized hole show up as shifted offsets.
                    list->push_back(ByteVec(7, 0x22));
                    list->push_back(ByteVec(8, 0x33));
                }
            // The 1 is the index of the first hole, just after the 40-byte record. With empty text
            // placed last, it equals the list size.
            const tr::PlacedText placed{1, piece};
            const auto want = serialise("Placed", listed);
            const auto got = serialise("Placed", holes, &placed);
            EXPECT_EQ(got.record_count, want.record_count) << len << " " << last;
            EXPECT_EQ(got.bytes, want.bytes) << len << (last ? " bytes, placed last" : " bytes, placed between");
        }
    }
}

// A spent buffer (a converted page's bytes) holds the image when it is large
// enough, its old bytes all overwritten; a smaller one changes nothing.
TEST(Database, ASpentBufferHoldsTheImageItsOldBytesOverwritten) {
    namespace tr = write::text_records;
    ByteVec text(2 * tr::RECORD_TEXT + 300);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("Une ligne.\n"[i % 11]);
    const std::vector<Record> holes{ByteVec(40, 0x11), {}, {}, {}, ByteVec(8, 0x33)};
    const tr::PlacedText placed{1, text};
    const auto want = serialise("Placed", holes, &placed);
    // An empty image would make the size minus one below wrap round to a huge buffer.
    ASSERT_FALSE(want.bytes.empty());
    const struct {
        const char* name;
        std::size_t capacity;
        bool taken;
    } cases[] = {
        {"a buffer of exactly the image's size", want.bytes.size(), true},
        {"a larger buffer, its tail left unused", want.bytes.size() + 4096, true},
        {"a buffer one byte short", want.bytes.size() - 1, false},
    };
    for (const auto& c : cases) {
        // Any 0xEE left behind in the image would show up in the comparison with want.
        ByteVec spent(c.capacity, 0xEE);
        // Moving a vector keeps its storage, so an unchanged address afterwards means the spent
        // buffer was reused.
        const std::uint8_t* held = spent.data();
        const auto got = serialise("Placed", holes, &placed, std::move(spent));
        EXPECT_EQ(got.bytes, want.bytes) << c.name;
        EXPECT_EQ(got.bytes.data() == held, c.taken) << c.name;
    }
}

}  // namespace
}  // namespace folivex::doc::database
