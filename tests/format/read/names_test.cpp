// Name records, name lookup, link values and the document-wide name pass.
#include "format/read/name_lookup.hpp"

#include <gtest/gtest.h>

#include "format/read/name_pass.hpp"
#include "format/read/open_document.hpp"
#include "tests/support/isilo_doc.hpp"
#include "tests/support/isilo_names.hpp"

using namespace folivex;
using namespace folivex::read;
using namespace folivex::read::names;
using testsupport::ByteVec;
using testsupport::ExportedNames;
using testsupport::LinkNamesSpec;

namespace {

Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Builds a document in memory and opens it through the normal reader. The Links section is added
// just when rows are passed, while Names is added even with no records. A failed open is reported
// with EXPECT_TRUE, since the ASSERT macros cannot be used in a function that returns a value, and
// the result is then null.
std::shared_ptr<const Document> doc_with_names(std::vector<ByteVec> records, std::uint32_t text_length = 0,
                                               std::vector<ByteVec> links = {}) {
    testsupport::ISiloBuilder b;
    b.record0.text_length = text_length;
    if (!links.empty()) b.section(read::Section::Links, std::move(links));
    b.section(read::Section::Names, std::move(records));
    auto d = doc::open_document(b.build());
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : nullptr;
}

// The anchor with an empty name carries the offset of the page itself. The other entries are edge
// cases: top and Top differ only in case, the 258-byte name needs a two-byte length, and Fin has
// no anchors at all. With two pages per chunk, the three pages cannot share one chunk.
ExportedNames sample_names(bool coded) {
    ExportedNames n;
    n.pages = {{"Intro", {{"", 0}, {"top", 10}, {"Top", 11}}},
               {"Chapitre", {{"", 500}, {std::string(258, 'x'), 600}}},
               {"Fin", {}}};
    n.coded = coded;
    n.pages_per_chunk = 2;
    return n;
}

ExportedNames names_of(std::vector<ExportedNames::Page> pages, bool coded = false) {
    ExportedNames n;
    n.pages = std::move(pages);
    n.coded = coded;
    return n;
}

using Found = Result<std::optional<std::uint32_t>>;

}  // namespace

TEST(Names, NameKeys) {
    // An empty name has the highest 16-bit key, and letter case does not change a key. The loop
    // compares against the separate calculation in the test support code, including bytes above
    // 0x7F.
    EXPECT_EQ(name_key({}), 0xFFFF);
    EXPECT_EQ(name_key(bytes_of("a")), name_key(bytes_of("A")));
    for (std::string_view s : {"a", "Intro", "Chapitre 12", "\xe9t\xe9", "ZzZ[@]"})
        EXPECT_EQ(name_key(bytes_of(s)), testsupport::name_key_of(s)) << s;
}

TEST(Names, ExportedNameRecords) {
    for (bool coded : {false, true}) {
        auto index = parse_name_index(sample_names(coded).build());
        ASSERT_TRUE(index) << coded << ": " << index.error().message();
        ASSERT_EQ(index->pages.size(), 3u);
        EXPECT_EQ(index->pages[0],
                  (ExportedPage{{'I', 'n', 't', 'r', 'o'}, {{{}, 0}, {{'t', 'o', 'p'}, 10}, {{'T', 'o', 'p'}, 11}}}));
        EXPECT_EQ(index->pages[1].anchors[1].name.size(), 258u);  // two-byte prefix 0x81 0x02
        EXPECT_TRUE(index->pages[2].anchors.empty());
    }

    // The record is taken by value, so each damaged variant starts from an untouched copy of good.
    // Bytes are overwritten in place and the length stays the same.
    auto with = [](ByteVec r, std::size_t at, std::initializer_list<std::uint8_t> b) {
        std::copy(b.begin(), b.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        return r;
    };
    const ByteVec good = sample_names(false).build();
    // Chunk lengths sit in the directory from offset 18 on.
    const testsupport::ChunkList lists[] = {
        {{testsupport::name_chunk(0x0c, 12, {}, 2, {})}, false},
        {{testsupport::name_chunk(0x08, 8, std::vector<std::uint32_t>{1}, 4, std::vector<std::string>{"x"})}, false}};
    ByteVec zero_model = sample_names(true).build();
    // Bytes 16 and 17 hold a big-endian length, and that many bytes from offset 28 are cleared.
    // The coded chunks then have no usable code, and parsing must fail instead of returning
    // made-up names.
    std::fill_n(zero_model.begin() + 28, (zero_model[16] << 8) | zero_model[17], 0);
    const ByteVec header{12, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    struct Case {
        const char* name;
        ByteVec record;
        FormatError error;
    };
    // Truncated means that the bytes run out, damaged that they are present but wrong. Cutting the
    // record at 19 bytes leaves only one byte of the chunk length at offset 18, while writing two
    // zeros there keeps the record whole but declares an empty chunk. The link record is a valid
    // 04 10 record, so it fails with a different message from kind 0x11.
    const Case cases[] = {
        {"three bytes", {4, 0x0f, 0}, FormatError::truncated("name record")},
        {"kind 0x11", with(good, 1, {0x11}), FormatError::damaged("not a 04 0f or 04 10 record")},
        {"header length 16", with(good, 4, {16}), FormatError::damaged("name record header")},
        {"directory cut off", ByteVec(good.begin(), good.begin() + 19), FormatError::truncated("name record")},
        {"chunk past the end", ByteVec(good.begin(), good.end() - 4), FormatError::truncated("name record")},
        {"empty chunk", with(good, 18, {0, 0}), FormatError::damaged("empty name chunk")},
        {"a link record", LinkNamesSpec{}.build(), FormatError::damaged("not a 04 0f record")},
        {"anchors left over", testsupport::name_record(0x0f, header, lists), FormatError::damaged("04 0f leaf count")},
        {"coded chunks with a broken model", zero_model, FormatError::damaged("text record Huffman code")},
    };
    for (const auto& c : cases) {
        auto r = parse_name_index(c.record);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().message();
    }

    // Chunk-level checks.
    std::uint64_t pos = 0;
    // The set top bit of 0x81 marks a two-byte length: the remaining 1 is the high byte, so 1 *
    // 256 + 2 = 258. Joining seven-bit groups would give 130 instead.
    const ByteVec long_name = testsupport::name_entry(std::string(258, 'n'));
    EXPECT_EQ(long_name[0], 0x81);
    EXPECT_EQ(long_name[1], 0x02);
    EXPECT_EQ((*read_chunk_names(long_name, pos, 1))[0].size(), 258u);
    pos = 0;
    EXPECT_EQ(read_chunk_names(ByteVec{3, 'a', 'b', 'c', 1}, pos, 1).error(), FormatError::damaged("name chunk name"));
    // The bytes hold one full entry, length 1, the letter and a closing 0, so asking for two names
    // runs out of data. The position goes back to 0 before each read because the reader starts
    // from it.
    pos = 0;
    EXPECT_EQ(read_chunk_names(ByteVec{1, 'a', 0}, pos, 2).error(), FormatError::damaged("name chunk"));
    EXPECT_EQ(parse_name_chunk(ByteVec{0x08, 0, 0, 1, 0, 0, 0, 0}, ChunkKind::WideValues, true).error(),
              FormatError::damaged("name chunk header"));
}

TEST(Names, Lookup) {
    ExportedNames broken = sample_names(false);
    // The widened key range makes the damaged record a candidate for every key. It also overlaps
    // the range of the second record, so the list cannot count as ordered.
    broken.keys = std::pair<std::uint16_t, std::uint16_t>{0, 0xFFFF};
    ByteVec damaged = broken.build();
    damaged[18] = 0;  // an empty chunk
    damaged[19] = 0;
    const auto d = doc_with_names({damaged, sample_names(true).build()});
    ASSERT_TRUE(d);
    EXPECT_FALSE(name_record_list(*d).ordered);
    struct Case {
        const char* name;
        std::string_view page, anchor;
        Result<std::optional<std::uint32_t>> expected;
    };
    // A hit in the second record is returned although the first cannot be read. A miss returns the
    // error of the damaged record instead of an empty result, because the name might have been in
    // there. Page names match in any case but anchors only exactly: Top finds 11, top finds 10 and
    // TOP finds nothing.
    const Case cases[] = {
        {"page itself", "Intro", "", std::optional<std::uint32_t>(0)},
        {"page name in other case", "iNTRO", "top", std::optional<std::uint32_t>(10)},
        {"anchor case counts", "Intro", "Top", std::optional<std::uint32_t>(11)},
        {"anchor in no case", "Intro", "TOP", std::unexpected(FormatError::damaged("empty name chunk"))},
        {"unknown page", "Nowhere", "", std::unexpected(FormatError::damaged("empty name chunk"))},
    };
    for (const auto& c : cases) EXPECT_EQ(find_name(*d, bytes_of(c.page), bytes_of(c.anchor)), c.expected) << c.name;

    // Ordered records: only the record whose range holds the key is read.
    const auto ordered = doc_with_names({sample_names(false).build()});
    EXPECT_TRUE(name_record_list(*ordered).ordered);
    EXPECT_EQ(find_name(*ordered, bytes_of("Chapitre"), bytes_of("")), Found(500u));
    // The same unknown page now yields an empty optional, not an error, since no record failed to
    // parse.
    EXPECT_EQ(find_name(*ordered, bytes_of("Nowhere"), bytes_of("")), Found(std::nullopt));
}

TEST(Names, LinkValues) {
    // The record covers links from number 10 on. The count beside each document is its number of
    // links, and the page counts divide those up: the two links of autre.pdb go to p1 and p2,
    // vide.pdb has none and uses the unnamed page, and trois.pdb has one on p3. The anchors then
    // follow in link order.
    LinkNamesSpec spec{10,
                       {{"autre.pdb", 2}, {"vide.pdb", 0}, {"trois.pdb", 1}},
                       {{"p1", 1}, {"p2", 1}, {"", 0}, {"p3", 1}},
                       {"a1", "", "a3"},
                       true};
    // Starts at the same link number as the first record. The earlier record wins, so ignored.pdb
    // must not turn up in the results below.
    LinkNamesSpec same_first = spec;
    same_first.documents[0].first = "ignored.pdb";
    LinkNamesSpec bad = spec;
    bad.first_link = 100;
    bad.pages[0].second = 3;  // more links than the document has
    const auto d = doc_with_names({spec.build(), same_first.build(), bad.build()});
    ASSERT_TRUE(d);
    EXPECT_EQ(parse_link_name_record(bad.build()).error(), FormatError::damaged("04 10 leaf count"));

    // Joins document, page and anchor into one string, so that a mismatch prints all three. A
    // target of another kind becomes a text that matches no expectation.
    auto external = [&](std::uint32_t v) {
        auto t = page::resolve_link_value(*d, v);
        auto* e = std::get_if<page::ExternalTarget>(&t);
        if (!e) return std::string("not external");
        auto s = [](const auto& b) { return std::string(b->begin(), b->end()); };
        return s(e->document) + "|" + s(e->page) + "|" + s(e->anchor);
    };
    // The low bits of the value are the link number: 0x4000000A is link 10, the first in the
    // record, and 0x4000000C is link 12, which skips the empty vide.pdb and lands in trois.pdb.
    EXPECT_EQ(external(0x4000000A), "autre.pdb|p1|a1");
    EXPECT_EQ(external(0x4000000B), "autre.pdb|p2|");
    EXPECT_EQ(external(0x4000000C), "trois.pdb|p3|a3");
    // Link 13 is one past the last entry, and 0x64 is link 100, which only the rejected record
    // would cover. Both come back as special targets with the full value kept. Values below
    // 0x40000000 are plain offsets.
    EXPECT_EQ(std::get<page::SpecialTarget>(page::resolve_link_value(*d, 0x4000000D)).value, 0x4000000Du);
    EXPECT_EQ(std::get<page::SpecialTarget>(page::resolve_link_value(*d, 0x40000064)).value, 0x40000064u);
    EXPECT_EQ(std::get<page::OffsetTarget>(page::resolve_link_value(*d, 0x3FFFFFFF)).offset, 0x3FFFFFFFu);
    EXPECT_EQ(std::get<page::SpecialTarget>(page::resolve_link_value(*d, 0x80000005)).value, 0x80000005u);
    // Of the three records just one is kept: the duplicate start and the damaged record are both
    // left out.
    EXPECT_EQ(load_link_names(*d).records.size(), 1u);

    const auto none = doc_with_names({});
    EXPECT_EQ(std::get<page::SpecialTarget>(page::resolve_link_value(*none, 0x40000000)).value, 0x40000000u);
}

TEST(NamePass, SlicesAndTargets) {
    auto slices = [](std::uint32_t length) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& j : pass_jobs(*doc_with_names({}, length))) out.emplace_back(j.start, j.end);
        return out;
    };
    using V = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // Slices are 0x100000 long and the last one may be shorter. An empty text still yields one
    // empty job, an exact multiple adds no extra slice, and one more byte adds a slice of length
    // 1. The largest length must round up to 4096 without overflowing 32 bits.
    EXPECT_EQ(slices(0), (V{{0, 0}}));
    EXPECT_EQ(slices(0x200000), (V{{0, 0x100000}, {0x100000, 0x200000}}));
    EXPECT_EQ(slices(0x200001), (V{{0, 0x100000}, {0x100000, 0x200000}, {0x200000, 0x200001}}));
    EXPECT_EQ(slices(0xFFFFFFFF).size(), 4096u);

    const auto empty = doc_with_names({});
    const NamePass& p = name_pass(*empty);
    EXPECT_TRUE(p.anchors.empty() && p.link_targets.empty() && !p.error);

    // Link rows: in-document targets kept once, external and absent second values left out.
    testsupport::TableSpec links{
        {5, 0xFFFF0, 0x100010}, {0, 0, 0}, std::vector<std::uint32_t>{0x40, 0x40000001, 0x40}, {}, 2, 0};
    testsupport::TableSpec plain;
    plain.keys = {0x150000};
    plain.values = {0x99};
    const auto d = doc_with_names({}, 0x200000, {links.build(), plain.build()});
    EXPECT_EQ(name_pass(*d).link_targets, std::vector<std::uint32_t>{0x40});
    EXPECT_FALSE(name_pass(*d).error);

    // Five slices of scattered targets, repeated within and across slices.
    testsupport::TableSpec many;
    many.variant = 2;
    many.second_values.emplace();
    std::vector<std::uint32_t> expected;
    std::uint32_t x = 7;
    // The unsigned arithmetic wraps, so the sequence is the same on every run. Steps of 4099
    // produce 1280 keys spread over all five slices. A third of the possible values of x become
    // external links, which are left out of the expected list; the rest fall below 20000.
    for (std::uint32_t key = 0; key < 5 * 0x100000; key += 4099) {
        x = x * 1664525 + 1013904223;
        const std::uint32_t target = x % 3 == 0 ? 0x40000000 + x % 50 : x % 20000;
        many.keys.push_back(key);
        many.values.push_back(0);
        many.second_values->push_back(target);
        if (target < 0x40000000) expected.push_back(target);
    }
    // unique removes only neighbouring duplicates, so the sort has to come first. It also sets the
    // ascending order that the pass must return.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    const auto five = doc_with_names({}, 5 * 0x100000, {many.build()});
    for (std::size_t threads : {1u, 4u}) EXPECT_EQ(scan_document(*five, threads).link_targets, expected) << threads;
}

TEST(NamePass, AnchorsErrorsAndThreads) {
    ExportedNames a = names_of({{"P", {{"", 1}, {"un", 30}, {"deux", 20}}}});
    ExportedNames b = names_of({{"Q", {{"trois", 20}, {"quatre", 5}}}});
    ByteVec damaged = a.build();
    damaged[18] = damaged[19] = 0;
    // The damaged record sits between two good ones, so the test shows that scanning goes on after
    // an error.
    std::vector<ByteVec> records{a.build(), damaged, b.build()};
    for (int i = 0; i < 40; ++i) {
        ExportedNames more =
            names_of({{"page" + std::to_string(i), {{"n" + std::to_string(i), 1000u + i}}}}, i % 2 == 0);
        records.push_back(more.build());
    }
    const auto d = doc_with_names(records);
    const NamePass one = scan_document(*d, 1);
    ASSERT_TRUE(one.error);
    EXPECT_EQ(*one.error, FormatError::damaged("empty name chunk"));
    ASSERT_GE(one.anchors.size(), 4u);
    std::vector<std::string> first;
    for (int i = 0; i < 4; ++i) first.emplace_back(one.name(one.anchors[i]));
    // Anchors are sorted by offset, and equal offsets keep record order: deux and trois are both
    // at 20, and deux comes from the earlier record. The unnamed page anchor at offset 1 is not
    // listed, which is why the total is 4 + 40 = 44.
    EXPECT_EQ(first, (std::vector<std::string>{"quatre", "deux", "trois", "un"}));
    EXPECT_EQ(one.anchors.size(), 44u);
    EXPECT_EQ(one.anchors_in(20, 21).size(), 2u);

    // Results must not depend on how threads divide the work. Comparing name_bytes as well
    // requires the names to be joined in the same order, not just to be the same set.
    for (std::size_t threads : {2u, 8u, 16u}) {
        const NamePass many = scan_document(*d, threads);
        EXPECT_EQ(many.anchors, one.anchors) << threads;
        EXPECT_EQ(many.name_bytes, one.name_bytes) << threads;
        EXPECT_EQ(many.error, one.error) << threads;
    }
}

TEST(NamePass, NamesLargerThanTheFile) {
    // Coded chunks that decode to far more name bytes than the file holds.
    auto big = [](const std::string& page, char c) {
        ExportedNames n = names_of({{page, {}}}, true);
        // Each record decodes to 6 * 5001 = 30006 name bytes, so one alone already exceeds the
        // file size asserted below. The digit at the end keeps the names distinct.
        for (int i = 0; i < 6; ++i) n.pages[0].anchors.push_back({std::string(5000, c) + std::to_string(i), 7u + i});
        return n.build();
    };
    ExportedNames small = names_of({{"S", {{"petit", 3}}}});
    const auto d = doc_with_names({small.build(), big("A", 'a'), big("B", 'b')});
    const std::size_t file = d->file_bytes().size();
    ASSERT_LT(file, 30000u);
    for (std::size_t threads : {1u, 4u}) {
        const NamePass p = scan_document(*d, threads);
        ASSERT_TRUE(p.error) << threads;
        EXPECT_EQ(*p.error, FormatError::damaged("04 0f names larger than the file"));
        // The total of stored names is capped by the file size, which bounds memory when short
        // codes expand into long names. Reaching the cap sets the error, but the small record must
        // still be there for either thread count.
        EXPECT_LE(p.name_bytes.size(), file);
        bool has_small = false;
        for (const auto& a : p.anchors) has_small |= p.name(a) == "petit";
        EXPECT_TRUE(has_small) << threads;
    }
}
