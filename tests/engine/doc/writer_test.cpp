// The document writer: record 0, the record order and sections, text record
// counts, page-start tables, the closing records, the class-2 order and the
// refusals; the same records with and without a Store.
#include "engine/doc/writer.hpp"

#include <gtest/gtest.h>

#include "format/read/open_document.hpp"
#include "format/vocabulary.hpp"
#include "format/write/framing.hpp"
#include "format/write/palmdb.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::doc {
namespace {

// Indexes without a bounds check; the caller must know that at + 1 is inside the record.
std::uint16_t be16_at(const Bytes& r, std::size_t at) { return static_cast<std::uint16_t>(r[at] << 8 | r[at + 1]); }

// Each page entry is a start offset in the text followed by the page's class.
AssembledDocument text_doc(std::size_t length, std::vector<assembly::PageEntry> pages) {
    AssembledDocument d;
    d.text.assign(length, 'a');
    d.pages = std::move(pages);
    return d;
}

// The date is fixed, so the results of two calls can be compared whole. A refusal fails the test
// here and hands back an empty output.
WriterOutput write(AssembledDocument d, const WriterOptions& o = {}) {
    auto out = assemble(std::move(d), o, DocumentDate::of(2024, 3, 9, 17, 5, 59), {}, {});
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? std::move(*out) : WriterOutput{};
}

TEST(Writer, RecordZero) {
    const WriterOutput out = write(text_doc(100, {{0, 0}, {50, 1}, {70, 1}}));
    const Bytes& r = out.records[0];
    ASSERT_EQ(r.size(), 212u);
    // The date starts at byte 12: 0x07E8 is 2024, then month, day, hour, minute and second take
    // one byte each.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 20), (Bytes{0x00, 0x80, 0x03, 0x00, 0x03, 0x00, 0x69, 0x73, 0x53, 0x69,
                                                       0x6C, 0x6F, 0x07, 0xE8, 3,    9,    17,   5,    59,   0}));
    // In order: text length 100, 8 blocks of 0x1000 bytes to a text record (32768 bytes), page
    // count 3, and the numbers of the last two records.
    EXPECT_EQ(Bytes(r.begin() + 20, r.begin() + 36),
              (Bytes{0, 0, 0, 100, 0, 8, 0x10, 0, 0, 0, 0, 3, 0, static_cast<std::uint8_t>(out.records.size() - 2), 0,
                     static_cast<std::uint8_t>(out.records.size() - 1)}));
    // The 106 at bytes 58 and 59 is the charset number of UTF-8, and the zero after it says that
    // there are no link name records.
    EXPECT_EQ(Bytes(r.begin() + 36, r.begin() + 66),
              (Bytes{0,    0x08, 0, 0, 0, 0, 0, 0, 0,   0, 0x06, 0x15, 0xF0, 0x00, 0x01,
                     0x01, 0,    0, 0, 0, 0, 1, 0, 106, 0, 0,    0,    0,    0,    0}));
    EXPECT_EQ(be16_at(r, 128), 4);
    EXPECT_EQ(be16_at(r, 132), 0) << "no paragraph groups";
    EXPECT_EQ(be16_at(r, 134), 0) << "no tables";
    EXPECT_EQ(be16_at(r, 136), 0) << "no messages";
    // Eighteen sections need two arrays of 36 bytes: first record numbers from 140 and record
    // counts from 176. They end at 212, the size of the record, so another section would change
    // both the offsets and the size.
    EXPECT_EQ(be16_at(r, 138), 18);
    // Records: 1 text, 2-3 class 2, 4 pages, then the property directory and the closing records.
    EXPECT_EQ(be16_at(r, 140 + 0), 1);
    EXPECT_EQ(be16_at(r, 176 + 0), 1);
    EXPECT_EQ(be16_at(r, 140 + 2 * 13), 2);
    EXPECT_EQ(be16_at(r, 176 + 2 * 13), 2);
    EXPECT_EQ(be16_at(r, 140 + 2 * 1), 4);
    EXPECT_EQ(be16_at(r, 176 + 2 * 5), 0) << "no links, no section 5";
    EXPECT_EQ(out.link_rows, 0u);
    // The property directory stands directly before the two closing records, hence the size less
    // three.
    EXPECT_EQ(be16_at(r, 130), out.records.size() - 3);
    const Bytes& dir = out.records[be16_at(r, 130)];
    EXPECT_EQ(Bytes(dir.begin() + 4, dir.end()), (Bytes{0x04, 0x00, 0x00, 0x08})) << "always written";
    const Bytes closing{0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(out.records[out.records.size() - 1], closing);
    EXPECT_EQ(out.records[out.records.size() - 2], closing);
    // Two pages of class 1 against one of class 0: class 1 first.
    const Bytes& cls = out.records[3];
    EXPECT_EQ(Bytes(cls.begin() + 4, cls.end()),
              (Bytes{0x06, 0x02, 0, 0, 0, 2, 0, 0, 0, 6, 0, 12, 6, 2, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0}));
}

TEST(Writer, TextRecordsAndPageTables) {
    struct Case {
        std::size_t text;
        std::size_t pages;
        std::uint16_t text_records, page_records;
    };
    // 32768 bytes fill one text record and one byte more opens a second. 1025 pages are one past
    // the 1024 rows that a table holds. An empty document gets neither kind of record.
    const Case cases[] = {{32768, 1, 1, 1}, {32769, 1, 2, 1}, {2000, 1025, 1, 2}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        std::vector<assembly::PageEntry> pages;
        for (std::size_t i = 0; i < c.pages; ++i) pages.push_back({static_cast<std::uint32_t>(i), 0});
        const WriterOutput out = write(text_doc(c.text, pages));
        const Bytes& r = out.records[0];
        EXPECT_EQ(be16_at(r, 176), c.text_records) << c.text;
        // Record 0 comes first, so text starts at 1. An empty section keeps 0, which cannot be
        // mistaken for the number of a real section record.
        EXPECT_EQ(be16_at(r, 140), c.text_records == 0 ? 0 : 1) << c.text;
        EXPECT_EQ(be16_at(r, 176 + 2), c.page_records) << c.pages;
    }
}

TEST(Writer, RefusesTheByteSwappedCodePage) {
    WriterOptions o;
    o.document_charset = 1015;
    const auto out = assemble(text_doc(10, {{0, 0}}), o, {}, {}, {});
    ASSERT_FALSE(out);
    // The refusal counts as a failed check of the converter, not as input that it does not
    // support.
    EXPECT_TRUE(out.error().is_internal());
}

TEST(Writer, SameRecordsWithAStore) {
    // Several sections get content so that the run with a store has more than one kind of record
    // to compare; 40000 bytes alone give two text records.
    AssembledDocument d = text_doc(40000, {{0, 0}, {20000, 0}});
    d.paragraph_run_starts = {0, 10};
    d.paragraph_run_values = {0, 1};
    d.paragraph_groups = {{{0, 5, 1}}};
    d.link_rows = {{3, 4, 0}};
    d.marker_offsets = {7};
    d.marker_values = {1};
    EncodedKind k;
    k.kind = 1;
    k.main = {{0, 1, 2, 3}};
    d.property_records = {k};
    // Copied before image_records is set, so the two documents differ in that field alone.
    AssembledDocument with = d;
    with.image_records = ImageRecords{{}, {}, 3};  // asks for a Store; no image record
    const WriterOutput plain = write(d);
    const WriterOutput checked = write(std::move(with));
    // The store checks the records and must not alter them. A trace that did not match would
    // already have failed inside write.
    EXPECT_EQ(plain.records, checked.records);
    EXPECT_EQ(plain.link_rows, 1u);
    // Number 0 is the header itself, so the field uses it to say that there is no such record.
    EXPECT_NE(be16_at(plain.records[0], 132), 0);
}

TEST(Writer, ExportsNamesOnlyWhenAskedAndNoneAreHanded) {
    WriterOptions o;
    o.names = {{{'a', '.', 'h', 't', 'm'}, 0, {{{'t', 'o', 'p'}, 3}}}};
    const WriterOutput off = write(text_doc(10, {{0, 0}}), o);
    EXPECT_EQ(be16_at(off.records[0], 60), 0);
    o.export_names = true;
    const WriterOutput on = write(text_doc(10, {{0, 0}}), o);
    const std::uint16_t n = be16_at(on.records[0], 60);
    ASSERT_GT(n, 0);
    // The number of name records is kept twice, in the field at byte 60 and as the count of
    // section 16, and the two must agree.
    EXPECT_EQ(be16_at(on.records[0], 176 + 2 * 16), n);
    const Bytes& first = on.records[be16_at(on.records[0], 140 + 2 * 16)];
    EXPECT_EQ(first[1], 0x0F);
    // The option is still on and names are still set, yet the count is 1, for the one record
    // handed in: handed records take the place of encoding the names.
    const auto handed = assemble(text_doc(10, {{0, 0}}), o, {}, {}, {Bytes{0x04, 0x0F, 0, 0}});
    ASSERT_TRUE(handed);
    EXPECT_EQ(be16_at(handed->records[0], 60), 1) << "the handed records are written as they are";
}

// What the writer puts in record 0 through the shared names, the reading
// library reads back through the same names, field by field.
TEST(Writer, RecordZeroFieldsReadBackThroughTheSharedNames) {
    namespace r0 = format::record0;
    WriterOptions o;
    o.messages = write::framing::frame_record(format::RecordKind::Messages, Bytes{'h', 'i'});
    // 70000 bytes are 2 * 32768 + 4464, which makes three text records.
    const WriterOutput out = write(text_doc(70000, {{0, 0}, {50, 1}, {40000, 0}}), o);
    const Bytes& r = out.records[0];
    // The records go through the bytes of a database file, so the reader works from the serialised
    // form and shares nothing with the writer's output but the layout.
    const auto db = write::palmdb::serialise("Round trip", out.records);
    auto doc = read::doc::open_document(db.bytes);
    ASSERT_TRUE(doc);
    const read::DocumentHeader& h = (*doc)->header();
    // Dereferences the result unchecked, so an offset must lie within record 0.
    const auto field = [&](std::size_t at) { return *bytes::be16_at(r, at); };

    EXPECT_EQ(h.date, (read::CalendarDate{2024, 3, 9, 17, 5, 59}));
    EXPECT_EQ(h.text_length, 70000u);
    EXPECT_EQ(h.text_length, *bytes::be32_at(r, r0::TEXT_LENGTH));
    EXPECT_EQ(h.blocks_per_record, r0::TEXT_BLOCKS_PER_RECORD);
    EXPECT_EQ(h.block_size, r0::TEXT_BLOCK_SIZE);
    EXPECT_EQ(h.page_count, 3);
    EXPECT_EQ(h.record_count, out.records.size());
    EXPECT_EQ(h.closing_record, out.records.size() - 2);
    EXPECT_EQ(h.bookmark_record, out.records.size() - 1);
    EXPECT_EQ(h.encoding_flags, format::encoding_flag::UTF8);
    EXPECT_EQ(h.document_flags, 0);
    EXPECT_EQ(h.charset_number, format::mib(format::Charset::Utf8));
    EXPECT_EQ(h.link_name_records, 0);
    EXPECT_EQ(h.messages_record, field(r0::MESSAGES_RECORD));
    // The messages record was framed by the caller; it must arrive unchanged under the number in
    // the header.
    EXPECT_EQ(out.records[h.messages_record], *o.messages);
    EXPECT_EQ(h.property_directory, field(r0::PROPERTY_DIRECTORY));
    EXPECT_TRUE(read::is_record(out.records[h.property_directory], format::RecordKind::PropertyDirectory));
    EXPECT_EQ(field(r0::DIRECTORY_MARK), r0::DIRECTORY_MARK_VALUE);
    EXPECT_EQ(field(r0::SECTION_COUNT_FIELD), format::SECTION_COUNT);
    // Both arrays hold two bytes for each section, so section s lies at 2 * s from the start of
    // either.
    for (std::size_t s = 0; s < format::SECTION_COUNT; ++s) {
        EXPECT_EQ(h.sections[s].first_record, field(r0::SECTION_FIRST_RECORDS + 2 * s)) << "section " << s;
        EXPECT_EQ(h.sections[s].record_count, field(r0::SECTION_RECORD_COUNTS + 2 * s)) << "section " << s;
    }
    const read::SectionRange& text = h.section(format::Section::Text);
    EXPECT_EQ(text.record_count, 3) << "70,000 bytes in records of 32 KiB";
    for (std::uint16_t i = 0; i < text.record_count; ++i)
        EXPECT_TRUE(read::is_record(out.records[text.first_record + i], format::RecordKind::Text));
    EXPECT_TRUE(
        read::is_record(out.records[h.section(format::Section::PageStarts).first_record], format::RecordKind::Table));
    // Compared on the raw record, byte for byte, and not through the parsed header.
    EXPECT_EQ(Bytes(r.begin() + r0::FIXED_BLOCK, r.begin() + r0::FIXED_BLOCK + sizeof r0::FIXED_BLOCK_BYTES),
              Bytes(std::begin(r0::FIXED_BLOCK_BYTES), std::end(r0::FIXED_BLOCK_BYTES)));
}

}  // namespace
}  // namespace folivex::doc
