// Name records as written: counted names and chunks, the record layout and
// its chunk coding (checked by the reader's parsers and by zlib), external
// names, the 0x10 name index and the writer's 0x0F exported-name chunks.
#include "format/write/name_record_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "format/read/name_lookup.hpp"
#include "format/read/open_document.hpp"
#include "tests/format/write/zlib_check.hpp"
#include "tests/support/isilo_doc.hpp"

namespace folivex::write::names {
namespace {

// Writes names, chunks, records and indexes, then reads them back with the reader's parsers and,
// for coded chunks, through zlib as well. Two kinds of record appear: exported pages with their
// anchors, and link names, which number the external targets of links. The tests rise from single
// names to whole records, then to sets cut into several records, and end with a document that
// holds both kinds, where the reader has to find the right record by itself. Going through zlib
// separately would show a mistake that writer and reader share.
Bytes b(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string str(const Bytes& v) { return std::string(v.begin(), v.end()); }

// Big-endian, high byte first; the caller must make sure that at + 1 is inside the record.
std::uint16_t be16(const Bytes& r, std::size_t at) { return static_cast<std::uint16_t>(r[at] << 8 | r[at + 1]); }

TEST(CountedName, LengthBytes) {
    struct Case {
        std::size_t length;
        Bytes head;
    };
    // Up to 127 the length takes one byte. Above that the top bit marks a two-byte form with 15
    // bits of length: 300 is 0x012C, written as 81 2C.
    for (const Case& c : std::vector<Case>{{0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x80}}, {300, {0x81, 0x2C}}}) {
        SCOPED_TRACE(c.length);
        Bytes out;
        push_counted_name(out, Bytes(c.length, 'n'));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.head.size())), c.head);
        // The extra byte is the closing zero, which the length does not count.
        EXPECT_EQ(out.size(), c.head.size() + c.length + 1);
        EXPECT_EQ(out.back(), 0);
    }
    Bytes library, conversion;
    // 15 bits hold at most 32767, so 40000 bytes are cut to that, and the head reads FF FF.
    push_counted_name(library, Bytes(40000, 'n'));
    EXPECT_EQ((Bytes{library[0], library[1]}), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(library.size(), 2u + 32767 + 1);
    // 4000 is 0x0FA0 and fits, so setting the top bit gives 8F A0.
    write_counted_name(conversion, Bytes(4000, 'n'));
    EXPECT_EQ((Bytes{conversion[0], conversion[1]}), (Bytes{0x8F, 0xA0}));
}

TEST(NameChunkLayout, ValueAndPlainChunks) {
    EXPECT_EQ(write_value_chunk(8, {}), (Bytes{0x08, 0, 0, 0, 0, 0, 0, 0}));
    const std::vector<ValueEntry> entries{{b("ab"), 0x1FFFF}, {b("c"), 2}};
    // The first byte repeats the argument, and the entry count follows in bytes 2 and 3. The low
    // halves of the values, FF FF and 00 02, stand together before the names, while the high half
    // of 0x1FFFF appears earlier as 00 01.
    EXPECT_EQ(write_value_chunk(8, entries),
              (Bytes{0x08, 0, 0, 2, 0x00, 0x01, 0, 0, 0xFF, 0xFF, 0x00, 0x02, 2, 'a', 'b', 0, 1, 'c', 0}));
    // The form with 12 has four more bytes, the given pair, directly after the count.
    EXPECT_EQ(write_value_chunk(12, entries, std::pair<std::uint16_t, std::uint16_t>{0x1234, 0xABCD}),
              (Bytes{0x0C, 0,    0,    2,    0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01, 0, 0,
                     0xFF, 0xFF, 0x00, 0x02, 2,    'a',  'b',  0,    1,    'c',  0}));
    // An empty name still takes two bytes, a zero length and the closing zero.
    EXPECT_EQ(write_plain_chunk(std::vector<Bytes>{b("x"), {}}), (Bytes{0x04, 0, 0, 2, 1, 'x', 0, 0, 0}));
}

// Walks a written name record: per list its model and its chunk segments with
// their length words; coded chunks go through zlib with the list's model.
struct Segments {
    // One inner vector for each list, holding the length words of its chunks without the length of
    // the model.
    std::vector<std::vector<std::uint16_t>> words;
    std::string zlib_problem;
};

// Takes the record, the size of its own header after the 4-byte frame, and the raw chunks the
// writer was given, from which the number of length words follows.
Segments check_segments(const Bytes& r, std::size_t header, const std::vector<std::vector<Bytes>>& lists) {
    Segments s;
    const std::size_t n = lists.size();
    // The one-byte chunk counts follow the header, and a zero byte is added where header and
    // counts together are odd, so that the length words start at an even offset.
    std::size_t at = 4 + header + n + (header + n) % 2;
    std::size_t data = 0;
    {
        // There is one word for each model and one for each chunk, and the data starts at the next
        // multiple of 4. With a header of 10, two lists and three chunks, the words start at 16
        // and end at 26, so the data starts at 28.
        std::size_t c = 0;
        for (const auto& l : lists) c += l.size();
        data = (at + 2 * (n + c) + 3) & ~std::size_t{3};
    }
    for (std::size_t l = 0; l < n; ++l) {
        // The words and the data are walked in step: a list's model comes first in both, then its
        // chunks.
        const std::size_t model_length = be16(r, at);
        at += 2;
        const writetest::ByteVec model = writetest::unreverse(r.data() + data, model_length, 0);
        // The model ends within a byte in general, so its length in bits is needed to join a
        // chunk's codes to it without a gap.
        const std::size_t bits = writetest::model_bits(model);
        data += model_length;
        s.words.emplace_back();
        for (std::size_t k = 0; k < lists[l].size(); ++k) {
            const std::uint16_t word = be16(r, at);
            at += 2;
            s.words.back().push_back(word);
            const std::size_t padded = (word + 3u) & ~3u;
            // The length word alone tells the two forms apart: a multiple of 4 means coded, and
            // anything else is the raw length of a stored chunk.
            if (word % 4 == 0) {
                const writetest::ByteVec block = writetest::unreverse(r.data() + data, padded, 0);
                writetest::ByteVec stream;
                std::size_t nbits = 0;
                auto put = [&](unsigned bit) {
                    // Bits fill each byte from the lowest up, as deflate expects.
                    if (nbits % 8 == 0) stream.push_back(0);
                    stream.back() |= static_cast<std::uint8_t>(bit << (nbits % 8));
                    ++nbits;
                };
                // The three bits that open a deflate block: 1 for the last block, then 0 and 1,
                // low bit first, for type 2 with its own code tables. The record leaves them out,
                // so they are supplied here.
                put(1), put(0), put(1);
                for (std::size_t i = 0; i < bits; ++i) put((model[i / 8] >> (i % 8)) & 1);
                // The padding goes into the stream as well; inflation stops at the end-of-block
                // code before it.
                for (std::size_t i = 0; i < block.size() * 8; ++i) put((block[i / 8] >> (i % 8)) & 1);
                writetest::ByteVec out;
                if (!writetest::zlib_raw_inflate(stream, out) || out != lists[l][k])
                    s.zlib_problem = "list " + std::to_string(l) + " chunk " + std::to_string(k);
            }
            // Stored chunks are padded in the data too, though their word keeps the raw length.
            data += padded;
        }
    }
    // Every model and chunk must be accounted for, with no bytes left over at the end.
    if (data != r.size()) s.zlib_problem = "the data area does not end the record";
    return s;
}

// Bytes from a fixed generator, so a given seed yields the same chunk on each run.
Bytes incompressible(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    for (auto& x : out) seed = seed * 1103515245 + 12345, x = static_cast<std::uint8_t>(seed >> 16);
    return out;
}

TEST(NameRecord, LayoutOfExportedNamesRecord) {
    const Bytes header{0x0C, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<std::vector<Bytes>> lists{
        {Bytes{1, 2, 3, 4, 5}, incompressible(2000, 7)},
        {Bytes(3000, 'a')},
    };
    const Bytes r = write_name_record(EXPORT_NAMES_KIND, header, lists);
    EXPECT_EQ((Bytes{r[0], r[1]}), (Bytes{0x04, 0x0F}));
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 14), header);
    EXPECT_EQ((Bytes{r[14], r[15]}), (Bytes{2, 1}));  // no zero byte: 10 + 2 is even
    // The length area: 2 x (2 + 3) bytes from offset 16, then zeros up to 28.
    EXPECT_EQ((Bytes{r[26], r[27]}), (Bytes{0, 0}));
    // The first length word belongs to the model of list 0, which is padded to whole groups of 4
    // bytes.
    EXPECT_EQ(be16(r, 16) % 4, 0);
    const Segments s = check_segments(r, 10, lists);
    EXPECT_EQ(s.zlib_problem, "");
    EXPECT_EQ(s.words[0][0], 5);  // stored: an odd length, shorter than coded
    auto parsed = read::names::parse_name_record(r);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->lists[0], lists[0]);
    EXPECT_EQ(parsed->lists[1], lists[1]);
}

TEST(NameRecord, StoredAndCodedChunks) {
    // Four bytes of chunk head, then the length, the letter and the closing zero. Seven is not a
    // multiple of 4, so the chunk can be stored.
    const Bytes plain7 = write_plain_chunk(std::vector<Bytes>{b("a")});  // 7 bytes
    const Bytes random8 = incompressible(8, 3);
    const Bytes random4096 = incompressible(4096, 9);
    const Bytes runs = Bytes(4000, 'z');
    const std::vector<std::vector<Bytes>> lists{{plain7, random8, random4096}, {runs}, {}};
    const Bytes header{0x10, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9};
    const Bytes r = write_name_record(LINK_NAMES_KIND, header, lists);
    // 12 header bytes and 3 counts make 15, so one zero byte brings the length words to offset 20.
    // The empty third list keeps its count of 0.
    EXPECT_EQ((Bytes{r[16], r[17], r[18], r[19]}), (Bytes{3, 1, 0, 0}));  // counts and the zero byte
    const Segments s = check_segments(r, 12, lists);
    EXPECT_EQ(s.zlib_problem, "");
    EXPECT_EQ(s.words[0][0], 7);  // stored: shorter than its coded form
    // Raw lengths that are multiples of 4 never stay stored.
    EXPECT_EQ(s.words[0][1] % 4, 0);
    EXPECT_NE(s.words[0][1], 0);
    EXPECT_EQ(s.words[0][2] % 4, 0);
    EXPECT_LT(s.words[1][0], 100);  // coded and padded to 4
    EXPECT_EQ(s.words[1][0] % 4, 0);
    EXPECT_TRUE(s.words[2].empty());
    auto parsed = read::names::parse_name_record(r);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->lists[0], lists[0]);
    EXPECT_EQ(parsed->lists[1], lists[1]);
    EXPECT_TRUE(parsed->lists[2].empty());
}

TEST(ExternalName, Splits) {
    using D = DocumentRef;
    struct Case {
        const char* name;
        std::string text;
        std::optional<ExternalName> result;
    };
    // Byte 0x01 separates the fields after "ext:". In the first field 'w' leads a document name,
    // which may be empty, and 's' leads a decimal number with an optional plus sign; the 'x' case
    // gives NoDocument. A number has to fit in 64 bits, so 18446744073709551615 passes and the
    // next one is refused. One literal is split before "a" because \x01a would be read as a single
    // escape.
    const std::vector<Case> cases = {
        {"text document, page and anchor", "ext:w\x01index.htm\x01top",
         ExternalName{D{Bytes{}}, b("index.htm"), b("top")}},
        {"named text document", "ext:wdoc\x01p", ExternalName{D{b("doc")}, b("p"), {}}},
        {"numbered document", "ext:s+12\x01p", ExternalName{D{std::uint64_t{12}}, b("p"), {}}},
        {"number without sign", "ext:s7\x01p\x01\x01", ExternalName{D{std::uint64_t{7}}, b("p"), {}}},
        {"third separator ends the anchor",
         "ext:x\x01p\x01"
         "a\x01rest",
         ExternalName{D{NoDocument{}}, b("p"), b("a")}},
        {"largest number", "ext:s18446744073709551615\x01p",
         ExternalName{D{std::uint64_t{18446744073709551615u}}, b("p"), {}}},
        {"number past 64 bits", "ext:s18446744073709551616\x01p", std::nullopt},
        {"negative number", "ext:s-1\x01p", std::nullopt},
        {"no digits after the sign", "ext:s+\x01p", std::nullopt},
        {"no digits", "ext:s\x01p", std::nullopt},
        {"no separator", "ext:w", std::nullopt},
        {"empty field 0", std::string("ext:\x01p"), std::nullopt},
        {"other prefix", "ex:w\x01p", std::nullopt},
        {"short", "ext", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_external_name(b(c.text)), c.result);
    }
}

TEST(PageKey, FoldsAndEscapes) {
    // Letters are lowered and the space becomes %20, while the slash stays, so a path keeps its
    // parts.
    EXPECT_EQ(page_key(b("Dir/Page One.HTM")), b("dir/page%20one.htm"));
    // Only ASCII letters are folded: the bytes C3 89 of a capital letter are escaped as they are
    // and do not turn into C3 A9. The hex digits are written in lower case.
    EXPECT_EQ(page_key(b("\xC3\x89t\xC3\xA9")), b("%c3%89t%c3%a9"));
    EXPECT_EQ(page_key(b("a!%'()*-._~?#")), b("a!%'()*-._~%3f%23"));
}

// The links of 0x10 records as the reader resolves them, by link number.
std::map<std::uint32_t, std::array<Bytes, 3>> read_links(const std::vector<Bytes>& records) {
    std::map<std::uint32_t, std::array<Bytes, 3>> out;
    for (const Bytes& r : records) {
        auto parsed = read::names::parse_link_name_record(r);
        EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().message());
        // A record that fails to parse has been reported already, and the remaining ones are still
        // read.
        if (!parsed) continue;
        for (std::size_t i = 0; i < parsed->links.size(); ++i) {
            const auto& l = parsed->links[i];
            // Only the record's first number is stored; a link's own number follows from its place
            // in the record.
            const auto number = parsed->first_link + static_cast<std::uint32_t>(i);
            // Number ranges of different records must not overlap, or one link would silently
            // replace another.
            EXPECT_FALSE(out.contains(number));
            // Document and page are positions in this record's own lists and mean nothing in
            // another record.
            out[number] = {parsed->documents[l.document], parsed->pages[l.page], l.anchor};
        }
    }
    return out;
}

TEST(NameIndex, NumbersAndOrder) {
    using D = DocumentRef;
    // The third entry repeats the first, so eight names give seven links. The repeat still matters
    // for the order, as it makes the last appearance of X later than that of Y.
    const std::vector<ExternalName> names{
        {D{b("D")}, b("P"), b("X")},
        {D{b("D")}, b("P"), b("Y")},
        {D{b("D")}, b("P"), b("X")},
        {D{NoDocument{}}, b("Q"), {}},
        {D{std::uint64_t{3}}, b("R"), b("z")},
        {D{b("E")}, b("S"), b("s")},
        {D{b("D")}, b("P"), {}},
        {D{std::uint64_t{1}}, b("\xC3\xA9"), {}},
    };
    const std::vector<Bytes> documents{b("zero"), b("one")};
    const NameIndex index = write_name_index(documents, names, NAMES_LATIN1);
    // Numbers run by document, then page, then anchor. Within D and P the empty anchor gets 2, Y
    // gets 3 since it was last seen at index 1, and X gets 4 since it was last seen at index 2.
    const LinkMap expected{
        {names[4], 0},                                // numbers first, in order of appearance
        {names[7], 1}, {names[6], 2},                 // the empty anchor first
        {names[1], 3},                                // then anchors by their last appearance
        {names[0], 4}, {names[5], 5}, {names[3], 6},  // none last
    };
    EXPECT_EQ(index.links, expected);
    ASSERT_EQ(index.records.size(), 1u);
    const auto links = read_links(index.records);
    const std::map<std::uint32_t, std::array<Bytes, 3>> read_back{
        {0, {Bytes{}, b("R"), b("z")}},  // number 3 past the list: an empty name
        {1, {b("one"), Bytes{0xE9}, Bytes{}}}, {2, {b("D"), b("P"), Bytes{}}}, {3, {b("D"), b("P"), b("Y")}},
        {4, {b("D"), b("P"), b("X")}},         {5, {b("E"), b("S"), b("s")}},  {6, {b("file:///"), b("Q"), Bytes{}}},
    };
    EXPECT_EQ(links, read_back);
    // Without names no record is written, even when there are documents.
    EXPECT_TRUE(write_name_index(documents, {}, 2).records.empty());
    EXPECT_TRUE(write_name_index(documents, {}, 2).links.empty());
}

TEST(NameIndex, SpillsIntoFurtherRecords) {
    // Long anchors fill chunks fast: pages must continue in later records,
    // named again there with their own counts.
    std::vector<ExternalName> names;
    // 3 documents, 7 pages and 90 anchors give 1890 names. The digits at the end keep anchors
    // apart whose letter is the same, such as 0 and 26.
    for (std::uint32_t d = 0; d < 3; ++d)
        for (std::uint32_t p = 0; p < 7; ++p)
            for (std::uint32_t a = 0; a < 90; ++a)
                names.push_back({DocumentRef{b("doc" + std::to_string(d))}, b("page" + std::to_string(p)),
                                 b(std::string(150, 'a' + static_cast<char>(a % 26)) + std::to_string(a))});
    const NameIndex index = write_name_index({}, names, NAMES_UTF8);
    EXPECT_GT(index.records.size(), 3u);
    ASSERT_EQ(index.links.size(), names.size());
    const auto links = read_links(index.records);
    // Together with the duplicate check in read_links, equal sizes mean that no number is lost or
    // used twice across the records.
    ASSERT_EQ(links.size(), names.size());
    for (const auto& [name, number] : index.links) {
        const auto& got = links.at(number);
        EXPECT_EQ(got[0], std::get<Bytes>(name.document));
        EXPECT_EQ(got[1], name.page);
        EXPECT_EQ(got[2], name.anchor);
    }
}

TEST(NameChunks, ExportedPagesReadBack) {
    // Three rules meet in the first page: the first of two equal anchors wins, so "top" is 5 and
    // not 9; the empty name belongs to the page itself, so 0 stands and 7 is dropped; and text is
    // converted to the record's charset. The third page loses its anchor along with its name.
    const std::vector<ExportPage> pages{
        {b("Index.HTM"), 0, {{b("top"), 5}, {b("top"), 9}, {{}, 7}, {b("caf\xC3\xA9"), 11}}},
        {b("Dir/Page One.htm"), 100, {}},
        {b("index.htm"), 50, {{b("other"), 60}}},  // the same key: dropped
    };
    const auto records = write_name_chunks(pages, NAMES_LATIN1);
    ASSERT_EQ(records.size(), 1u);
    auto index = read::names::parse_name_index(records[0]);
    ASSERT_TRUE(index.has_value()) << index.error().message();
    std::map<Bytes, std::vector<read::names::NamedAnchor>> got;
    for (const auto& p : index->pages) got[p.name] = p.anchors;
    ASSERT_EQ(got.size(), 2u);
    // A page without anchors still has one entry, the empty name with the page's start.
    EXPECT_EQ(got[b("dir/page%20one.htm")], (std::vector<read::names::NamedAnchor>{{{}, 100}}));
    auto anchors = got[b("index.htm")];
    // Sorted for the comparison, so the test does not depend on the order of anchors in the
    // record.
    std::sort(anchors.begin(), anchors.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
    EXPECT_EQ(anchors, (std::vector<read::names::NamedAnchor>{{{}, 0}, {b("caf\xE9"), 11}, {b("top"), 5}}));
    // Pages in hash order, and the header's bounds.
    ASSERT_EQ(index->pages.size(), 2u);
    EXPECT_LE(name_hash(index->pages[0].name), name_hash(index->pages[1].name));
    // Bytes 6 to 9 hold the lowest and the highest page hash of the record, which lets a search
    // rule out a record by its header.
    EXPECT_EQ(be16(records[0], 6), name_hash(index->pages[0].name));
    EXPECT_EQ(be16(records[0], 8), name_hash(index->pages[1].name));
    EXPECT_TRUE(write_name_chunks({}, 0).empty());
}

TEST(NameChunks, ManyPagesCutIntoRecordsAndFound) {
    std::vector<ExportPage> pages;
    for (std::uint32_t p = 0; p < 400; ++p) {
        ExportPage page{b("Page" + std::to_string(p) + ".html"), p * 100, {}};
        // Pages have 1 to 40 anchors, whose names grow by up to 120 bytes with p % 7, so chunks
        // and records are cut at uneven places.
        for (std::uint32_t a = 0; a < 1 + p % 40; ++a)
            page.anchors.push_back({b("anchor-" + std::to_string(a) + std::string(p % 7 * 20, 'x')), p * 100 + a});
        pages.push_back(std::move(page));
    }
    const auto records = write_name_chunks(pages, NAMES_UTF8);
    EXPECT_GT(records.size(), 2u);
    std::map<std::string, std::map<std::string, std::uint32_t>> got;  // string keys: GCC 12 warns on byte vectors
    std::uint16_t previous_upper = 0;
    for (const Bytes& r : records) {
        auto index = read::names::parse_name_index(r);
        ASSERT_TRUE(index.has_value()) << index.error().message();
        const std::uint16_t first = be16(r, 6), upper = be16(r, 8);
        // Two records may share a bound, since pages with equal hashes can fall on both sides of a
        // cut.
        EXPECT_LE(previous_upper, first);
        EXPECT_LE(first, upper);
        previous_upper = upper;
        for (const auto& p : index->pages) {
            EXPECT_GE(name_hash(p.name), first);
            EXPECT_LE(name_hash(p.name), upper);
            for (const auto& a : p.anchors) {
                // Anchors are gathered by page name over all records, so a page met in more than
                // one entry is put together again, and an anchor written twice fails the next
                // check.
                auto& page = got[str(p.name)];
                EXPECT_FALSE(page.contains(str(a.name)));
                page[str(a.name)] = a.offset;
            }
        }
    }
    ASSERT_EQ(got.size(), pages.size());
    for (std::uint32_t p = 0; p < 400; ++p) {
        const auto& anchors = got[str(page_key(pages[p].name))];
        // One more than was given: the page's own start under the empty name.
        EXPECT_EQ(anchors.size(), pages[p].anchors.size() + 1);
        EXPECT_EQ(anchors.at(""), p * 100);
        for (const auto& a : pages[p].anchors) EXPECT_EQ(anchors.at(str(a.name)), a.value);
    }
}

TEST(NameChunks, PageWithoutAnchorsMovesToTheNextRecord) {
    ExportPlan plan;
    add_page_name(plan, b("a.htm"));
    // Gives the first page two anchors by hand, so that only the second one is without any when
    // the record is finished.
    plan.open_pages.back().anchors = 2;
    add_page_name(plan, b("b.htm"));
    finish_page_record(plan);
    ASSERT_EQ(plan.records.size(), 1u);
    const PageRecordPlan& r = plan.records[0];
    ASSERT_EQ(r.page_chunks.size(), 1u);
    ASSERT_EQ(r.page_chunks[0].size(), 1u);
    EXPECT_EQ(r.page_chunks[0][0].key, b("a.htm"));
    // The page that was left out is remembered by its hash in the finished record, whose page
    // chunk holds "a.htm" alone.
    EXPECT_EQ(r.moved, name_hash(b("b.htm")));
    EXPECT_TRUE(plan.open_pages.empty());
    // Finishing starts the size count over at 12, not at 0.
    EXPECT_EQ(plan.page_size, 12u);

    // More than seven chunks: placing a page finishes the record first.
    ExportPlan full;
    // Seven closed chunks and one open anchor make eight once the record is finished, which adding
    // a page must do first.
    full.anchor_chunks.resize(7);
    full.open_anchors.push_back({b("x"), 1, 2});
    full.open_pages.push_back({b("c.htm"), 3, 1});
    add_page_name(full, b("d.htm"));
    ASSERT_EQ(full.records.size(), 1u);
    EXPECT_EQ(full.records[0].anchor_chunks.size(), 8u);
    // "c.htm" has an anchor, so it stays in its record and nothing moves.
    EXPECT_FALSE(full.records[0].moved.has_value());
    ASSERT_EQ(full.open_pages.size(), 1u);
    EXPECT_EQ(full.open_pages[0].key, b("d.htm"));
}

// A document whose section 16 holds `records`.
std::shared_ptr<const read::Document> document_with(std::vector<Bytes> records) {
    testsupport::ISiloBuilder builder;
    builder.section(read::Section::Names, std::move(records));
    auto d = read::doc::open_document(builder.build());
    // A fatal assertion cannot be used in a function that returns a value, so the failure is only
    // recorded here and the caller must check for null.
    EXPECT_TRUE(d.has_value()) << d.error().message();
    return d ? *d : nullptr;
}

TEST(NameRecordsInADocument, ReaderFindsPagesAndLinks) {
    std::vector<ExportPage> pages;
    for (std::uint32_t p = 0; p < 200; ++p) {
        ExportPage page{b("Page" + std::to_string(p) + ".HTML"), p * 10, {}};
        // Every twentieth page has no anchors, so such pages are searched for in a full document
        // too.
        for (std::uint32_t a = 0; a < p % 20; ++a)
            page.anchors.push_back({b("sect" + std::to_string(a) + std::string(30, 'x')), p * 10 + a});
        pages.push_back(std::move(page));
    }
    std::vector<ExternalName> names;
    for (std::uint32_t i = 0; i < 900; ++i)
        names.push_back({DocumentRef{b("doc" + std::to_string(i % 4) + ".pdb")}, b("p" + std::to_string(i % 13)),
                         b(std::string(100 + i % 50, 'a') + std::to_string(i))});
    std::vector<Bytes> records = write_name_chunks(pages, NAMES_UTF8);
    const std::size_t exported = records.size();
    const NameIndex index = write_name_index({}, names, NAMES_UTF8);
    // Exported names come first and link names after them; the list built by the reader is
    // expected to be ordered for this arrangement.
    records.insert(records.end(), index.records.begin(), index.records.end());
    // With a single record of either kind the reader would have no choice to make, so both kinds
    // must have spilled.
    ASSERT_GT(exported, 1u);
    ASSERT_GT(index.records.size(), 1u);

    const auto d = document_with(records);
    ASSERT_TRUE(d);
    EXPECT_TRUE(read::names::name_record_list(*d).ordered);
    for (const ExportPage& page : pages) {
        // The reader looks names up by key, without regard to ASCII case.
        auto top = read::names::find_name(*d, page.name, {});
        ASSERT_TRUE(top.has_value());
        EXPECT_EQ(*top, page.start);
        for (const ExportAnchor& a : page.anchors) EXPECT_EQ(*read::names::find_name(*d, page.name, a.name), a.value);
    }
    // Page 1 has only "sect0". A name that is not there is a successful search with an empty
    // result, not an error.
    EXPECT_EQ(*read::names::find_name(*d, b("Page1.HTML"), b("sect9" + std::string(30, 'x'))), std::nullopt);

    for (const auto& [name, number] : index.links) {
        // In the text a link is its number added to 0x40000000; resolving it must lead back to the
        // same document, page and anchor.
        const auto target = read::page::resolve_link_value(*d, 0x40000000 + number);
        const auto* e = std::get_if<read::page::ExternalTarget>(&target);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(*e->document, std::get<Bytes>(name.document));
        EXPECT_EQ(*e->page, name.page);
        EXPECT_EQ(*e->anchor, name.anchor);
    }
}

}  // namespace
}  // namespace folivex::write::names
