// Opening documents: the Palm container, the type test, iSilo record 0 and
// the display texts of FormatError.
#include "format/read/open_document.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "format/read/palm_database.hpp"
#include "tests/format/read/support.hpp"

using namespace folivex;
using namespace folivex::testsupport;
using readtest::outcome;

namespace {

// Three records: record 0 with its 212 bytes and two closing records. The record list therefore
// ends at 78 + 3 * 8 = 102, the smallest first offset the cases below can use.
PalmDb sound_isilo() { return isilo_database(ISiloRecord0{}); }

// The file is made by a function, so nothing is built until the test loop calls it, and each case
// starts from a fresh database.
struct OpenCase {
    const char* what;
    std::function<ByteVec()> build;
    const char* expected;  // "ok" or the display text
};

const OpenCase OPEN_CASES[] = {
    {"77 bytes", [] { return ByteVec(77, 0); }, "truncated file: PDB header"},
    {"record list cut short",
     [] {
         PalmDb db = sound_isilo();
         auto bytes = db.build();
         // Leaves 97 bytes: the header, two whole list entries and 3 of the 8 bytes of the third.
         bytes.resize(78 + 8 * 2 + 3);
         return bytes;
     },
     "truncated file: record list"},
    {"first offset inside the record list",
     [] {
         PalmDb db = sound_isilo();
         // 101 is the last byte of the record list, one short of the first place where record data
         // may begin.
         db.offsets = std::vector<std::uint32_t>{78 + 8 * 3 - 1};
         return db.build();
     },
     "damaged file: record offsets out of order"},
    {"offsets going backwards",
     [] {
         PalmDb db = sound_isilo();
         // The first two offsets are in order, so the refusal has to come from comparing the last
         // pair, 320 and 319.
         db.offsets = std::vector<std::uint32_t>{102, 320, 319};
         return db.build();
     },
     "damaged file: record offsets out of order"},
    {"offset one past the file",
     [] {
         PalmDb db = sound_isilo();
         const auto size = static_cast<std::uint32_t>(db.build().size());
         // One byte beyond the end is refused. An offset equal to the file size is allowed and
         // gives an empty record, as a later test shows.
         db.offsets = std::vector<std::uint32_t>{102, size - 8, size + 1};
         return db.build();
     },
     "truncated file: record data"},
    {"no record 0",
     [] {
         PalmDb db;
         return db.build();
     },
     "damaged file: no record 0"},
    {"record 0 of 211 bytes",
     [] {
         ISiloRecord0 r0;
         r0.size = 211;
         return isilo_database(r0).build();
     },
     "truncated file: record 0"},
    {"record 0 of 212 bytes", [] { return sound_isilo().build(); }, "ok"},
    {"record 0 of another version",
     [] {
         ISiloRecord0 r0;
         r0.version = {0x00, 0x80, 0x02, 0x00};
         return isilo_database(r0).build();
     },
     "unsupported document format: record 0 other than version 3 (00 80 03 00)"},
    {"closing record equal to the record count",
     [] {
         ISiloRecord0 r0;
         // The records are numbered 0 to 2, so the count itself is the first number that names
         // nothing.
         r0.closing_record = 3;
         return isilo_database(r0).build();
     },
     "truncated file: closing record"},
    {"bookmark record of 7 bytes",
     [] {
         ISiloRecord0 r0;
         return isilo_database(r0, {closing_record(), ByteVec(7, 0)}).build();
     },
     "truncated file: closing record"},
    {"closing record is record 0 itself",
     [] {
         ISiloRecord0 r0;
         // Record 0 is long enough to pass the length check, and nothing demands that the closing
         // record be a different one.
         r0.closing_record = 0;
         return isilo_database(r0).build();
     },
     "ok"},
    {"password flag",
     [] {
         ISiloRecord0 r0;
         r0.document_flags = 0x0010;
         return isilo_database(r0).build();
     },
     "password-protected iSilo document: not supported"},
    {"password flag with an unsound closing record",
     [] {
         ISiloRecord0 r0;
         r0.document_flags = 0x0010;
         // Both faults are present, and the closing record wins: the records are checked before
         // the password flag is reported.
         r0.bookmark_record = 9;
         return isilo_database(r0).build();
     },
     "truncated file: closing record"},
    {"ToGo whatever the creator",
     [] {
         PalmDb db = sound_isilo();
         // The type alone decides here. The creator is the right one for SDoc, but it does not
         // turn a ToGo file into an accepted one.
         db.type = "ToGo";
         db.creator = "SilX";
         return db.build();
     },
     "unsupported document format: iSilo 1.x/2.x document (ToGo), not supported"},
    {"SDoc with another creator",
     [] {
         PalmDb db = sound_isilo();
         // Differs from SilX in the case of the last letter, so the comparison must be exact.
         db.creator = "Silx";
         return db.build();
     },
     "not an iSilo document (type/creator SDocSilx)"},
    {"unknown type with a NUL and a byte 0xFF",
     [] {
         PalmDb db = sound_isilo();
         // The explicit length keeps the byte after the NUL; built from the literal alone, the
         // string would end at BO. The message shows such bytes as two lower-case hex digits.
         db.type = std::string("BO\0K", 4);
         db.creator = "MOB\xFF";
         return db.build();
     },
     "not an iSilo document (type/creator BO\\x00KMOB\\xff)"},
    {"a tab, a backslash, DEL and a lone continuation byte",
     [] {
         PalmDb db = sound_isilo();
         db.type = "A\tB\\";
         db.creator = "\x7f\x80 )";
         return db.build();
     },
     "not an iSilo document (type/creator A\\x09B\\\\\\x7f\\x80 ))"},
    {"TEXt whatever the creator",
     [] {
         PalmDocFile f;
         // For TEXt the creator is not examined, so an arbitrary one still opens.
         f.creator = "zzzz";
         f.text = "hello";
         return f.build();
     },
     "ok"},
};

}  // namespace

TEST(OpenDocument, ContainerAndRecord0) {
    for (const auto& c : OPEN_CASES) {
        SCOPED_TRACE(c.what);
        const ByteVec bytes = c.build();
        EXPECT_EQ(outcome(readtest::open(bytes)), c.expected);
        // The probe sees only the header: it agrees on the header and the type.
        const auto probe = read::palm::probe_type(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 78)));
        const std::string expected = c.expected;
        // A short header or a rejected type can be seen in the first 78 bytes, so the probe must
        // give the same text as a full open. For the remaining cases it has to succeed, even where
        // opening fails later over records, version or password.
        if (expected == "truncated file: PDB header" || expected.starts_with("not an") ||
            expected.find("ToGo") != std::string::npos)
            EXPECT_EQ(outcome(probe), expected);
        else
            EXPECT_TRUE(probe.has_value());
    }
}

// Two empty records are appended to the usual three. Offsets hold one element more than there are
// records, the last being the file size, so records 3 and 4 and the end all share one position.
TEST(OpenDocument, RecordOffsetsAcceptEmptyRecordsAndTheFileEnd) {
    PalmDb db = sound_isilo();
    db.records.push_back({});
    db.records.push_back({});
    const auto bytes = db.build();
    const auto offsets = read::palm::record_offsets(bytes);
    ASSERT_TRUE(offsets);
    ASSERT_EQ(offsets->size(), 6u);
    EXPECT_EQ((*offsets)[3], bytes.size());
    EXPECT_EQ((*offsets)[4], bytes.size());
    EXPECT_EQ((*offsets)[5], bytes.size());

    const auto doc = readtest::open(bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)->record_count(), 5u);
    EXPECT_EQ((*doc)->record(0).size(), 212u);
    EXPECT_TRUE((*doc)->record(4).empty());
    EXPECT_TRUE((*doc)->record(5).empty());  // names no record: empty, not a stray read
    EXPECT_FALSE((*doc)->has_record(5));
}

// The read-ahead hint names the bytes of the records asked for, cut at the
// last record, and nothing for an empty range.
TEST(OpenDocument, WillReadRecordsPassesTheirByteRange) {
    // Stands in for a file and notes each hint. will_read is const, so the list it appends to has
    // to be mutable.
    struct Recording final : read::ByteSource {
        std::vector<std::uint8_t> file;
        mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> hints;
        read::Bytes bytes() const override { return file; }
        void will_read(std::uint64_t offset, std::uint64_t size) const override { hints.push_back({offset, size}); }
    };
    auto source = std::make_unique<Recording>();
    source->file = sound_isilo().build();
    // The plain pointer is taken before the source is moved into open_document, as the unique_ptr
    // is empty afterwards. It is used while doc is still in scope.
    const Recording* recording = source.get();
    const auto offsets = read::palm::record_offsets(source->file);
    ASSERT_TRUE(offsets);
    ASSERT_EQ(offsets->size(), 4u);
    const auto doc = read::doc::open_document(std::move(source));
    ASSERT_TRUE(doc);
    (*doc)->will_read_records(1, 2);
    (*doc)->will_read_records(1, 1000);
    (*doc)->will_read_records(2, 1);
    (*doc)->will_read_records(7, 9);
    using Hint = std::pair<std::uint64_t, std::uint64_t>;
    // The end of a range is exclusive: 1 to 2 covers record 1 alone. 1 to 1000 is cut to the end
    // of record 2. The reversed range and the one past the last record add nothing, and exact
    // equality also shows that opening the document sends no hints.
    EXPECT_EQ(recording->hints, (std::vector<Hint>{{(*offsets)[1], (*offsets)[2] - (*offsets)[1]},
                                                   {(*offsets)[1], (*offsets)[3] - (*offsets)[1]}}));
}

// The fields get distinct values where possible, so that a swapped pair or a wrong offset shows up
// in the comparison. The closing and bookmark numbers must still name real records, and the
// document flags must leave out 0x0010, or the file would not open.
TEST(OpenDocument, HeaderFieldsCopiedFromContainerAndRecord0) {
    ISiloRecord0 r0;
    r0.year = 2023, r0.month = 11, r0.day = 30, r0.hour = 23, r0.minute = 59, r0.second = 58;
    r0.text_length = 0x01020304;
    r0.blocks_per_record = 24, r0.block_size = 26, r0.page_count = 30;
    r0.closing_record = 2, r0.bookmark_record = 1;
    r0.encoding_flags = 0x0008, r0.document_flags = 0x0021, r0.charset_number = 106;
    r0.link_name_records = 64, r0.property_directory = 130, r0.messages_record = 136;
    // No expected field receives this value, so reading another field from its place would break
    // the equality.
    r0.groups_record = 0xAAAA;
    for (std::uint16_t s = 0; s < 18; ++s)
        r0.sections[s] = {static_cast<std::uint16_t>(s + 1), static_cast<std::uint16_t>(100 + s)};
    PalmDb db = isilo_database(r0);
    // Thirty characters, then the byte 0x80 and a Z, fill the field to its end, so the reader must
    // stop at 32 bytes without a NUL. The 0x80 becomes the euro sign, as in Windows-1252.
    db.name = "0123456789abcdefghijklmnopqrst\x80Z";  // 32 bytes, no NUL
    db.attributes = 0x0102;
    db.created = 1000;
    db.modified = 2000;

    const auto doc = readtest::open(db.build());
    ASSERT_TRUE(doc) << doc.error().message();
    read::DocumentHeader expected;
    expected.name = "0123456789abcdefghijklmnopqrst\u20ACZ";
    expected.type_creator = {'S', 'D', 'o', 'c', 'S', 'i', 'l', 'X'};
    expected.date = {2023, 11, 30, 23, 59, 58};
    for (std::uint16_t s = 0; s < 18; ++s)
        expected.sections[s] = {static_cast<std::uint16_t>(s + 1), static_cast<std::uint16_t>(100 + s)};
    expected.created = 1000;
    expected.modified = 2000;
    expected.record_count = 3;
    expected.text_length = 0x01020304;
    expected.closing_record = 2;
    expected.bookmark_record = 1;
    expected.attributes = 0x0102;
    expected.blocks_per_record = 24, expected.block_size = 26, expected.page_count = 30;
    expected.encoding_flags = 0x0008, expected.document_flags = 0x0021, expected.charset_number = 106;
    expected.link_name_records = 64, expected.property_directory = 130, expected.messages_record = 136;
    EXPECT_EQ((*doc)->header(), expected);
    EXPECT_FALSE((*doc)->is_palmdoc());
}

TEST(OpenDocument, NameStopsAtTheFirstNul) {
    PalmDb db = sound_isilo();
    // The length of 5 carries the NUL and the two letters after it into the field; they must not
    // reach the name.
    db.name = std::string("ab\0cd", 5);
    const auto header = read::palm::parse_header(db.build());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->name, "ab");
}

// The page size is printed in bytes but its limit in MiB: 67108864 / (1024 * 1024) = 64.
TEST(FormatError, DisplayTexts) {
    using read::FormatError;
    const std::pair<FormatError, const char*> cases[] = {
        {FormatError::truncated("record 0"), "truncated file: record 0"},
        {FormatError::damaged("record offsets out of order"), "damaged file: record offsets out of order"},
        {FormatError::unsupported("x"), "unsupported document format: x"},
        {FormatError::password_protected(), "password-protected iSilo document: not supported"},
        {FormatError::not_isilo({'T', 'E', 'X', 't', 'R', 'E', 'A', 'd'}),
         "not an iSilo document (type/creator TEXtREAd)"},
        {FormatError::page_too_large(70000000, 67108864),
         "page too large: 70000000 bytes of text, at most 64 MiB per page"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

// Tab, return, newline and NUL have short escapes; other unprintable characters are written as
// their code point in lower-case hex without leading zeros. An invalid byte and a sequence cut off
// at the end each become one U+FFFD. Some literals are split because a following a or b would be
// read as part of the hex escape.
TEST(FormatError, EscapedWritesDebugEscapes) {
    const std::pair<std::string_view, const char*> cases[] = {
        {"plain", "plain"},
        {"a\\b'c\"d", "a\\\\b\\'c\\\"d"},
        {std::string_view("\t\r\n\0", 4), "\\t\\r\\n\\0"},
        {"\x7F\x01", "\\u{7f}\\u{1}"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // é printable
        {"\xCC\x81"
         "a\xCC\x81",
         "\\u{301}a\xCC\x81"},          // combining acute only escaped at the start
        {"\xE2\x80\x8B", "\\u{200b}"},  // zero-width space: format character
        {"\xEE\x80\x80", "\\u{e000}"},  // private use
        {"a\xFF"
         "b\xE2\x82",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},                         // invalid bytes and a cut sequence
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // outside the BMP
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(read::escaped(in), out) << in;
}

TEST(OpenDocument, Record0WriterPutsFieldsAtTheirOffsets) {
    // The reader and the test writer must not agree on a wrong layout.
    ISiloRecord0 r0;
    r0.text_length = 0x11223344;
    r0.closing_record = 0x0102;
    r0.charset_number = 0x0A0B;
    r0.property_directory = 0x0C0D;
    r0.sections[0] = {0x1111, 0x2222};
    r0.sections[17] = {0x3333, 0x4455};
    const ByteVec b = r0.build();
    ASSERT_EQ(b.size(), 212u);
    // Numbers are stored high byte first. The sections are two arrays of eighteen 16-bit words,
    // not pairs: the first records from 140 and the counts from 176. Section 17 thus lies at 140 +
    // 34 = 174 and 176 + 34 = 210, and its count ends exactly at byte 212.
    const std::pair<std::size_t, std::uint8_t> at[] = {
        {0, 0x00},   {1, 0x80},   {2, 0x03},   {12, 2024 >> 8}, {18, 5},    {20, 0x11},
        {23, 0x44},  {32, 0x01},  {33, 0x02},  {58, 0x0A},      {59, 0x0B}, {130, 0x0C},
        {140, 0x11}, {174, 0x33}, {176, 0x22}, {210, 0x44},     {211, 0x55}};
    for (const auto& [offset, value] : at) EXPECT_EQ(b[offset], value) << offset;
}
