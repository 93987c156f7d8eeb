// The document builder against the worked examples of its operations:
// recoding, pages, runs, blocks, names and patterns, anchors, links, maps and
// the table stream. Byte expectations are literals (UTF-8/UTF-16 checked with
// Python's strict codecs).
#include "engine/doc/builder/builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace folivex::doc::builder {
namespace {

// Only a view: the string behind it has to outlive the call. A C string passed here ends at its
// first NUL.
ByteView bv(std::string_view s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
// An owning copy, for expected values and for builder fields that store bytes.
Bytes by(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(BuilderRecode, Utf16AndLatin1) {
    struct Case {
        const char* name;
        std::uint32_t charset;
        std::vector<std::uint16_t> units;
        // No value means the call must fail with Status::FAIL; an empty value means it succeeds
        // and writes nothing.
        std::optional<Bytes> out;
    };
    // Charset 0 drops a unit of 256 or more without a substitute, so three units give two bytes.
    // An unknown charset fails only once there is something to convert, whereas 1013 fails even on
    // empty input. The pair D83D DE00 is joined into one code point before encoding.
    const Case cases[] = {
        {"charset 0 keeps bytes below 256", 0, {0x41, 0xE9, 0x4E00}, Bytes{0x41, 0xE9}},
        {"UTF-8", 106, {0x41, 0xE9, 0x4E00}, Bytes{0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0x80}},
        {"pair is one 4-byte sequence", 106, {0xD83D, 0xDE00}, Bytes{0xF0, 0x9F, 0x98, 0x80}},
        {"lone surrogates are U+FFFD", 106, {0xDC00, 0xD800, 0x41}, Bytes{0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0x41}},
        {"UTF-16LE", 1014, {0x41, 0x4E00}, Bytes{0x41, 0x00, 0x00, 0x4E}},
        {"1013 fails", 1013, {0x41}, std::nullopt},
        {"1013 fails empty", 1013, {}, std::nullopt},
        {"unknown empty", 17, {}, Bytes{}},
        {"unknown fails", 17, {0x41}, std::nullopt},
        {"windows-1252", 2252, {0x41, 0x20AC, 0xE9}, Bytes{0x41, 0x80, 0xE9}},
    };
    for (const Case& c : cases) {
        const auto r = encode_utf16_text(c.charset, c.units);
        // Success must agree with the table before either side is read, so a wrong outcome ends
        // the test here.
        ASSERT_EQ(r.has_value(), c.out.has_value()) << c.name;
        if (r)
            EXPECT_EQ(*r, *c.out) << c.name;
        else
            EXPECT_EQ(r.error(), Status::FAIL) << c.name;
    }
    struct Latin {
        std::uint32_t charset;
        Bytes out;
    };
    // The same two characters through five charsets. 1013 works from Latin-1 although it fails
    // from UTF-16 above, and it puts the high byte first where 1014 puts it last.
    const Latin latin[] = {{1013, {0x00, 0x41, 0x00, 0xE9}},
                           {1014, {0x41, 0x00, 0xE9, 0x00}},
                           {106, {0x41, 0xC3, 0xA9}},
                           {0, {0x41, 0xE9}},
                           {2252, {0x41, 0xE9}}};
    for (const Latin& l : latin) {
        const auto r = encode_latin1_text(l.charset, Bytes{0x41, 0xE9});
        ASSERT_TRUE(r) << l.charset;
        EXPECT_EQ(*r, l.out) << l.charset;
    }
    // Non-empty input to a charset the encoder does not take fails instead of being copied
    // through.
    EXPECT_FALSE(encode_latin1_text(2026, Bytes{0x41}));
}

TEST(BuilderRecode, LongUtf16ThroughCodePageKeepsEveryUnit) {
    std::vector<std::uint16_t> units(200, 0x61);
    units[63] = 0xD83D;  // a pair across the 64-unit chunk border
    units[64] = 0xDE00;
    // 198 letters and one pair make 199 output bytes. The pair has no windows-1252 byte, so it
    // becomes a single '?' at index 63; handling the two chunks separately could give two marks or
    // lose a unit.
    const auto r = encode_utf16_text(2252, units);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 199u);
    EXPECT_EQ((*r)[63], '?');
}

// Latin-1 bytes through a code page take a byte table of their own: every
// byte must give what its code point gives as UTF-16 (C1 controls and 0 '?'),
// appended after what the buffer already holds.
TEST(BuilderRecode, Latin1ThroughCodePageMatchesUtf16) {
    // All 256 byte values go in once as bytes and once as 16-bit units, so the two encoders can be
    // compared position by position.
    Bytes all(256);
    std::vector<std::uint16_t> units(256);
    for (std::size_t c = 0; c < 256; ++c) {
        all[c] = static_cast<std::uint8_t>(c);
        units[c] = static_cast<std::uint16_t>(c);
    }
    for (const std::uint32_t charset : {3u, 4u, 2252u}) {
        const auto wide = encode_utf16_text(charset, units);
        ASSERT_TRUE(wide) << charset;
        // A byte already in the buffer, so that overwriting it would show; the comparison below
        // starts one position later for the same reason.
        Bytes out{0x5A};
        ASSERT_TRUE(encode_latin1_text_into(charset, all, out)) << charset;
        // One byte that was there and 256 converted ones: no input byte may vanish or expand.
        ASSERT_EQ(out.size(), 257u) << charset;
        EXPECT_EQ(out[0], 0x5A) << charset;
        EXPECT_TRUE(std::equal(wide->begin(), wide->end(), out.begin() + 1)) << charset;
        EXPECT_EQ(out[1], '?') << charset;
    }
}

// UTF-16 through a code page: a high surrogate closing the text fails (and
// leaves the buffer as it was); one followed by no low half is one '?'.
TEST(BuilderRecode, Utf16CodePageSurrogateEnds) {
    std::vector<std::uint16_t> tail(100, 0x61);
    // With 100 units, the bad surrogate lies past the first 64-unit chunk. The unchanged buffer
    // below therefore also shows that output of earlier chunks is taken back on failure.
    tail.back() = 0xD83D;
    Bytes out{0x5A};
    EXPECT_EQ(encode_utf16_text_into(2252, tail, out).error(), Status::FAIL);
    EXPECT_EQ(out, Bytes{0x5A});
    // The high surrogate is followed by a letter and the low one stands alone at the end. Each
    // gives one '?', and the letter after the high half is not swallowed.
    const std::vector<std::uint16_t> lone{0x61, 0xD83D, 0x62, 0xDE00};
    const auto r = encode_utf16_text(2252, lone);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Bytes{0x61, '?', 0x62, '?'}));
}

TEST(BuilderRecode, UrlScheme) {
    // Code 0 means no known scheme. Letter case is ignored, but the name must match whole: "fil:"
    // and "filex:" give 0, as do a colon after a slash and a missing colon. The tab in "f\x09le:"
    // shares its low five bits with 'i', so a comparison that masks too many bits would take it
    // for "file".
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"HTTP://x", 8},  {"http://x", 8}, {"x-y.z+w:", 0},  {"a/b:c", 0},  {"mailto", 0},       {":x", 0},
        {"file:///a", 5}, {"wais:", 19},   {"Telnet:x", 18}, {"tel:1", 17}, {"javascriptx:", 0}, {"FILE:x", 5},
        {"fIlE:", 5},     {"file", 0},     {"filex:", 0},    {"fil:", 0},   {"f\x09le:", 0},
    };
    for (const auto& [url, code] : cases) EXPECT_EQ(url_scheme(bv(url)), code) << url;
}

// An entry for a name that no page has converted and no link has used: its references are NONE and
// its counts zero until begin_page or intern_name fills them in.
NameEntry page_entry() { return NameEntry{0, NONE, NONE, 0, NONE, 0, 0}; }

// An ExternalDocuments option is kept as the entry the external
// document tables work on: not matched, no page table yet.
TEST(BuilderExternals, OptionBecomesAnUnmatchedEntry) {
    std::vector<ExternalDocumentEntry> list;
    // The three texts and the last three values are all different or asymmetric enough that fields
    // swapped in the copy would show below.
    push_external_document(list, {{'A', 'u', 't'}, {'h', 't', 't', 'p'}, {'x'}, 1, false, true});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].document_name, "Aut");
    EXPECT_EQ(list[0].url_prefix, "http");
    EXPECT_EQ(list[0].third_text, "x");
    EXPECT_EQ(list[0].state, 0u);
    // All bits set stands for no page table, as 0 could be mistaken for a real position.
    EXPECT_EQ(list[0].page_table, 0xFFFFFFFFu);
    EXPECT_EQ(list[0].lookup_mode, 1u);
    EXPECT_FALSE(list[0].keep_prefix);
    EXPECT_TRUE(list[0].whole_url);
}

TEST(BuilderPages, TwoPagesFieldsAndCharset) {
    Builder b;
    b.builder_flags = 8;
    ASSERT_TRUE(add_name(b, bv("p1"), page_entry()).value().added);
    ASSERT_TRUE(add_name(b, bv("p2"), page_entry()).value().added);
    // The page asks for 1252, while the builder stores 2252, the number under which the encoders
    // above know windows-1252.
    ASSERT_EQ(begin_page(b, bv("p1"), bv("p1"), 1252), PageBegun::OPENED);
    EXPECT_EQ(b.document_charset, 2252u);
    // The target of a converted name is the byte offset of its page record, here the first one.
    EXPECT_EQ(b.name_entries[0].target, 0u);
    EXPECT_EQ(b.name_entries[0].flags, 0);
    // Writes one newline and also leaves a break record of kind 1, which is the page's only
    // counted break.
    EXPECT_TRUE(line_break(b, 1));
    ASSERT_TRUE(intern_name(b, bv("p2"), 1, std::nullopt, NONE));
    // The link is left open on purpose. Starting the next page must find it recorded with its end
    // at 2, the length of the text by then.
    b.link_build.start = 0;
    // Adds the second byte of text. Kind 0 leaves no break record, so the page's break count stays
    // at 1.
    EXPECT_TRUE(paragraph_break(b, 0));
    // The closing zero is required: set_title fails on units that have none.
    const std::uint16_t title[] = {'T', 'i', 0};
    EXPECT_TRUE(set_title(b, title, 0));
    ASSERT_EQ(begin_page(b, bv("p2"), bv("p2-alias"), 106), PageBegun::OPENED);
    // The first page settles the charset for the whole document; the 106 asked for by the second
    // page does not replace it.
    EXPECT_EQ(b.document_charset, 2252u);
    // A page record is stored when the next page begins or the open records are closed, so the
    // second page is not in the list yet.
    ASSERT_EQ(b.pages.size(), 1u);
    const PageRecord p = b.pages[0];
    EXPECT_EQ(p.name_entry, 0u);
    EXPECT_EQ(p.alias_entry, 0u);
    EXPECT_EQ(p.link_count, 1u);
    EXPECT_EQ(p.break_count, 1u);
    EXPECT_EQ(p.text_start, 0u);
    EXPECT_EQ(p.text_end, 2u);
    EXPECT_EQ(p.title, 0u);
    EXPECT_EQ(b.link_records.size(), 1u);
    EXPECT_EQ(b.link_records[0].end, 2u);
    EXPECT_EQ(b.link_records[0].source_page, 0u);
    // The second page: alias added, entries cross-linked.
    EXPECT_EQ(b.page_state.first_break, 12u);
    // Both are byte offsets after what the first page used: one 12-byte break record and one
    // 28-byte link record.
    EXPECT_EQ(b.page_state.first_link, 28u);
    // The title belongs to a single page and must be reset, or the second page would inherit the
    // first one's.
    EXPECT_EQ(b.page_state.title, NONE);
    // The alias entry gets the page's byte offset, 72, as one page record takes 72 bytes.
    EXPECT_EQ(b.name_entries[2].target, 72u);
    // With NAME_ALIASED set, the target is the index of the alias entry instead of a page offset.
    // Code following a target has to look at the flag first.
    EXPECT_EQ(b.name_entries[1].target, 2u);
    EXPECT_EQ(b.name_entries[1].flags, NAME_ALIASED);
    // A name can be converted once. The refusal covers the page that is still open as well.
    EXPECT_EQ(begin_page(b, bv("p2"), bv("p2"), 0).error(), Status::PAGE_CONVERTED);
    EXPECT_EQ(begin_page(b, bv("nope"), bv("nope"), 0).error(), Status::NAME_UNKNOWN);
    // Title record bytes: count 2 then two units, host order.
    EXPECT_EQ(b.title_stream, (Bytes{2, 0, 'T', 0, 'i', 0}));
    // PageRecord bytes the assembly reads: alias at +4, text_end at +60.
    const auto bytes = record_bytes(p);
    EXPECT_EQ(bytes[60], 2);
    EXPECT_EQ(bytes[68], 0);
}

TEST(BuilderPages, AliasAlreadyConvertedOpensNothing) {
    Builder b;
    add_name(b, bv("a"), page_entry());
    add_name(b, bv("b"), page_entry());
    ASSERT_EQ(begin_page(b, bv("a"), bv("a"), 0), PageBegun::OPENED);
    // The name is new, but its alias already has a page. The call succeeds without opening one, so
    // callers must tell ALIAS_CONVERTED from OPENED.
    EXPECT_EQ(begin_page(b, bv("b"), bv("a"), 0), PageBegun::ALIAS_CONVERTED);
    // The page opened just before is closed as well, so no page is open after this answer.
    EXPECT_EQ(b.open_page, NONE);
    EXPECT_EQ(b.name_entries[1].target, 0u);
    EXPECT_EQ(b.name_entries[1].flags, NAME_CONVERTED);
    EXPECT_EQ(b.document_charset, 0u);
    // Text can still be written with no page open.
    line_break(b, 2);
    EXPECT_EQ(b.text, Bytes{0x0A});
}

TEST(BuilderPages, TitleBreaksAndTrim) {
    Builder b;
    const std::uint16_t none[] = {'a', 'b'};
    EXPECT_EQ(set_title(b, none, 0).error(), Status::FAIL);
    const std::uint16_t zero[] = {0, 'a'};
    // A title that begins with the terminator is empty: it counts as success and stores no record.
    EXPECT_TRUE(set_title(b, zero, 0));
    EXPECT_TRUE(b.title_stream.empty());
    EXPECT_EQ(set_title(b, none, 3).error(), Status::FAIL);

    b.text = by("0123456789");
    // Sets the pending run to start exactly at the end of the ten-byte text, where the paragraph
    // break will write its newline.
    b.pending_character_start = 10;
    EXPECT_TRUE(paragraph_break(b, 0));
    // The start moves past the newline, from 10 to 11, so the next run does not begin on the
    // break.
    EXPECT_EQ(b.pending_character_start, 11u);
    EXPECT_TRUE(b.breaks.empty());

    Builder z;
    EXPECT_TRUE(paragraph_break(z, 3));
    // With nothing before the break the start stays at 0, so a later run still covers the
    // beginning of the text.
    EXPECT_EQ(z.pending_character_start, 0u);
    ASSERT_EQ(z.breaks.size(), 1u);
    EXPECT_EQ(z.breaks[0].kind, 3u);

    b.text = by("ab  ");
    // Each call removes at most one space: two spaces take two calls, and a third call leaves "ab"
    // alone.
    trim_trailing_space(b);
    EXPECT_EQ(b.text, by("ab "));
    trim_trailing_space(b);
    trim_trailing_space(b);
    EXPECT_EQ(b.text, by("ab"));
    b.document_charset = 1013;
    // In a two-byte charset the space is a whole unit, 00 20 here and 20 00 for 1014 below.
    // Removing one byte would put the rest of the text out of step.
    b.text = Bytes{0, 'a', 0, ' '};
    trim_trailing_space(b);
    EXPECT_EQ(b.text, (Bytes{0, 'a'}));
    b.document_charset = 1014;
    b.text = Bytes{'a', 0, ' ', 0};
    trim_trailing_space(b);
    EXPECT_EQ(b.text, (Bytes{'a', 0}));
    // The result is the number of bytes written, which is 2 in a two-byte charset, not the number
    // of characters.
    EXPECT_EQ(write_newline(b), 2u);
    EXPECT_EQ(b.text, (Bytes{'a', 0, 0x0A, 0}));
}

// The tag only makes styles differ, so each tag is interned under an index of its own.
CharacterStyle char_style(std::uint8_t tag) {
    CharacterStyle c;
    c.flags = tag;
    return c;
}

TEST(BuilderStyles, InterningAndRunCollapsing) {
    Builder b;
    ParagraphStyle p;
    p.line_height = 12;
    // Taken from the builder because it is not zero: a new one already holds the default style.
    const std::size_t before = b.paragraph_styles.size();
    const auto i1 = intern_paragraph_style(b, p);
    EXPECT_EQ(intern_paragraph_style(b, p), i1);
    EXPECT_EQ(b.paragraph_styles.size(), before + 1);
    // Interning a style does not count as using it.
    EXPECT_EQ(b.paragraph_style_uses[i1], 0u);

    // Base D, text, push A, byte, push B, pop, byte, pop.
    b.text = by("xx");
    const CharacterStyle a = char_style(1), bb = char_style(2);
    // Closes the run of default style over the first two bytes, giving {0, 0}; style a takes index
    // 1.
    push_style(b, 0, nullptr, &a);
    b.text.push_back('1');
    push_style(b, 0, nullptr, &bb);
    // The inner style covered no text, so it must leave no run and must not split the outer one,
    // which goes on from offset 2 to 4.
    pop_style(b);
    b.text.push_back('2');
    pop_style(b);
    EXPECT_EQ(b.character_runs, (std::vector<StyleRun>{{0, 0}, {2, 1}}));
    // After the last pop the default style waits from offset 4. It is written only when a later
    // change of style follows more text.
    EXPECT_EQ(b.pending_character_style, 0u);
    EXPECT_EQ(b.pending_character_start, 4u);

    // Styles in turns, more than are remembered lately, keep their indices
    // and are kept once each.
    std::vector<std::uint32_t> index;
    // The tags run from 10 to 109, clear of tags 1 and 2 used above, so all hundred styles are
    // new.
    for (std::uint8_t i = 0; i < 100; ++i)
        index.push_back(intern_character_style(b, char_style(static_cast<std::uint8_t>(i + 10))));
    const std::size_t kept = b.character_styles.size();
    for (int round = 0; round < 3; ++round)
        for (std::uint8_t i = 0; i < 100; ++i)
            EXPECT_EQ(intern_character_style(b, char_style(static_cast<std::uint8_t>(i + 10))), index[i]);
    EXPECT_EQ(b.character_styles.size(), kept);
    EXPECT_EQ(std::set<std::uint32_t>(index.begin(), index.end()).size(), 100u);

    // Through many growths of the index (a style per element), every style
    // is found again where it was kept, and none is kept twice.
    std::vector<std::uint32_t> coloured;
    const auto colour_style = [](std::uint32_t i) {
        CharacterStyle c;
        // The first two colour bytes hold the low and high byte of i. With i below 20,000 each
        // value gives a different colour.
        c.colour = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7};
        return c;
    };
    for (std::uint32_t i = 0; i < 20000; ++i) coloured.push_back(intern_character_style(b, colour_style(i)));
    const std::size_t all = b.character_styles.size();
    for (std::uint32_t i = 0; i < 20000; i += 7) EXPECT_EQ(intern_character_style(b, colour_style(i)), coloured[i]);
    // The first hundred styles must still be found after the index has grown around them.
    for (std::uint8_t i = 0; i < 100; ++i)
        EXPECT_EQ(intern_character_style(b, char_style(static_cast<std::uint8_t>(i + 10))), index[i]);
    EXPECT_EQ(b.character_styles.size(), all);
}

TEST(BuilderStyles, RecordBytesTheAssemblyReads) {
    Builder b;
    // The default styles are interned first: paragraph all zero, character
    // all zero but its size byte 10.
    ASSERT_EQ(b.paragraph_styles.size(), 1u);
    ASSERT_EQ(b.character_styles.size(), 1u);
    const auto paragraph = record_bytes(b.paragraph_styles[0]);
    // A paragraph style record is 60 bytes and a character style record 56. The assembly reads
    // fixed offsets, so moving a field breaks it even when the builder still agrees with itself.
    EXPECT_EQ(Bytes(paragraph.begin(), paragraph.end()), Bytes(60, 0));
    Bytes character(56, 0);
    character[4] = 10;
    const auto first = record_bytes(b.character_styles[0]);
    EXPECT_EQ(Bytes(first.begin(), first.end()), character);

    ParagraphStyle p;
    p.presence = 0x02;
    p.background = {1, 2, 3};
    // A negative and a positive half in the last of the four margins. They land in bytes 22 and
    // 23, with -5 stored as 0xFB.
    p.margins[3] = {-5, 10};
    const auto pb = record_bytes(p);
    EXPECT_EQ(pb[12], 0x02);
    EXPECT_EQ(pb[22], 0xFB);
    EXPECT_EQ(pb[23], 10);
    EXPECT_EQ((Bytes(pb.begin() + 56, pb.begin() + 59)), (Bytes{1, 2, 3}));

    CellStyle c;
    c.alignment = 0x32;
    // The two bytes differ so that their order shows: low byte 02 at offset 36, high byte 01 at
    // 37.
    c.width_points = 0x0102;
    c.options = 1;
    // Colours take three bytes each, so entry 1 begins at byte 19, three past entry 0.
    c.border_colours[1] = {7, 8, 9};
    const auto cb = record_bytes(c);
    EXPECT_EQ(cb[35], 0x32);
    EXPECT_EQ(cb[36], 0x02);
    EXPECT_EQ(cb[37], 0x01);
    EXPECT_EQ(cb[40], 1);
    EXPECT_EQ(cb[19], 7);

    // Only text-indent differs: bytes 4-5 alone, and a new index.
    ParagraphStyle q = p;
    q.indent_points = 3;
    const auto qb = record_bytes(q);
    // Checks both directions: byte 4 has to change and the other 59 must not.
    for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(qb[i] != pb[i], i == 4) << i;
    EXPECT_NE(intern_paragraph_style(b, p), intern_paragraph_style(b, q));
}

TEST(BuilderStyles, TrimmedSpaceKeepsRunsInOrder) {
    // "a " with an empty inline element after the space, then the block's
    // end drops the space: no run may start past the text or go backwards.
    Builder b;
    const CharacterStyle x = char_style(1), y = char_style(2);
    push_style(b, 0, nullptr, &x);
    b.text = by("a ");
    // Writes the run of x from offset 0 and makes y pending at offset 2, just behind the space
    // about to go.
    push_style(b, 0, nullptr, &y);
    pop_style(b);
    trim_trailing_space(b);
    // The trim shortens the text to one byte and must pull the pending start back from 2 to 1.
    // Otherwise the run for "z" would begin after the letter itself.
    EXPECT_EQ(b.pending_character_start, 1u);
    pop_style(b);
    b.text.push_back('z');
    push_style(b, 0, nullptr, &y);
    // Equal starts are allowed, backward steps are not: readers of the runs depend on their order.
    for (std::size_t i = 1; i < b.character_runs.size(); ++i)
        EXPECT_LE(b.character_runs[i - 1].start, b.character_runs[i].start) << i;
    for (const StyleRun& r : b.character_runs) EXPECT_LE(r.start, b.text_offset());
}

TEST(BuilderStyles, TwoTrimmedSpacesLeaveNoRunPastTheText) {
    // "a  " with a run written over the second space; two trims then drop
    // both spaces, and the written run with them.
    Builder b;
    const CharacterStyle x = char_style(1), y = char_style(2);
    b.text = by("a ");
    // Closes the default run {0, 0} at offset 2, so the second space begins a run of style x.
    push_style(b, 0, nullptr, &x);
    b.text.push_back(' ');
    // Now the run {2, 1} over the second space is already in the list, where moving the pending
    // start alone can no longer mend it.
    push_style(b, 0, nullptr, &y);
    ASSERT_FALSE(b.character_runs.empty());
    ASSERT_EQ(b.character_runs.back().start, 2u);
    trim_trailing_space(b);
    trim_trailing_space(b);
    // One byte is left, so a run starting at 2 would point past the text and has to be gone.
    ASSERT_EQ(b.text_offset(), 1u);
    for (const StyleRun& r : b.character_runs) EXPECT_LE(r.start, b.text_offset());
    b.text.push_back('z');
    pop_style(b);
    for (std::size_t i = 1; i < b.character_runs.size(); ++i)
        EXPECT_LE(b.character_runs[i - 1].start, b.character_runs[i].start) << i;
    for (const StyleRun& r : b.character_runs) EXPECT_LE(r.start, b.text_offset());
}

TEST(BuilderStyles, SiblingParagraphsAndForcingByte) {
    // The value goes into the paragraph indent. Two equal neighbours share a run when it is 0, but
    // get one run each when it is 1.
    for (const int byte4 : {0, 1}) {
        Builder b;
        ParagraphStyle p;
        p.flags = 1;
        p.indent_points = static_cast<std::int8_t>(byte4);
        // Two paragraphs of the same style, each with one letter, a break and a pop, as two
        // sibling elements would give.
        for (int k = 0; k < 2; ++k) {
            push_style(b, 0, &p, nullptr);
            b.text.push_back('t');
            paragraph_break(b, 0);
            pop_style(b);
        }
        push_style(b, 0, &p, nullptr);  // emits the second paragraph's run, if any
        std::size_t runs_with_p = 0;
        // Style 1 is p, the first one interned after the default; the comparison adds 0 or 1 for
        // each run.
        for (const StyleRun& r : b.paragraph_runs) runs_with_p += r.style == 1;
        EXPECT_EQ(runs_with_p, byte4 ? 2u : 1u) << byte4;
    }
}

TEST(BuilderStyles, BlocksAndHandles) {
    Builder b;
    push_block(b, 0);
    // Lowering the depth is all that closing a block takes here; its record stays and waits for a
    // sibling.
    b.block_depth -= 1;  // close
    push_block(b, 0);
    // Pushed while the second block is open, so it becomes that block's child: the parent gets
    // kind 1 and this block depth 1.
    push_block(b, 0);
    EXPECT_EQ(b.blocks[0].next, 20);
    EXPECT_EQ(b.blocks[1].kind, 1);
    EXPECT_EQ(b.blocks[2].depth, 1);
    // Three records of 20 bytes end at 60, so this handle is aligned but past the end and has its
    // own status. The next two are malformed, one between records and one negative, and fail
    // plainly.
    EXPECT_EQ(get_block_record(b.blocks, 60).error(), Status::HANDLE_PAST_END);
    EXPECT_EQ(get_block_record(b.blocks, 30).error(), Status::FAIL);
    EXPECT_EQ(get_block_record(b.blocks, -20).error(), Status::FAIL);
    // Handle 40 is the third record. Its values change while its sibling link stays -1.
    EXPECT_TRUE(set_block_record(b.blocks, 40, BlockValue{7, 3, 2, 4, 5, 6}));
    EXPECT_EQ(b.blocks[2].next, -1);
    EXPECT_EQ(b.blocks[2].end, 5u);

    Builder d;
    // No block is closed, so each push nests one level deeper.
    for (int k = 0; k < 257; ++k) push_block(d, 0);
    // The depth keeps counting past the limit so that closings still balance, while records stop
    // at 256. The 257th block has no record, and no code may assume one per level.
    EXPECT_EQ(d.block_depth, 257u);
    EXPECT_EQ(d.max_block_depth, 256u);
    EXPECT_EQ(d.blocks.size(), 256u);
    EXPECT_EQ(d.blocks[1].kind, 1);
}

TEST(BuilderNames, KeysFragmentsAndChains) {
    Builder b;
    add_name(b, bv("page"), page_entry());
    ASSERT_EQ(begin_page(b, bv("page"), bv("page"), 0), PageBegun::OPENED);
    // The number 26 is written into the key as eight upper-case hex digits, 0000001A, so numbered
    // names stay apart from plain ones with the same URL. The fragment is split off and not part
    // of the key.
    ASSERT_TRUE(intern_name(b, bv("a.htm#top"), 1, std::nullopt, 26));
    EXPECT_EQ(Bytes(b.name_list.back().begin(), b.name_list.back().end()), by("X0000001A:a.htm"));
    EXPECT_EQ(b.name_entries.back().flags, NAME_NUMBERED);
    // A numbered entry keeps the number itself as its target; NAME_NUMBERED tells it from a page
    // offset.
    EXPECT_EQ(b.name_entries.back().target, 26u);
    const std::uint32_t frag = b.link_build.fragment;
    // The stored fragment is a 16-bit length, low byte first here, followed by that many bytes
    // without the '#'.
    EXPECT_EQ(Bytes(b.name_stream.begin() + frag, b.name_stream.begin() + frag + 5), (Bytes{3, 0, 't', 'o', 'p'}));
    // The link has to be closed before the next intern_name opens another.
    close_open_link(b);
    // The split is at the last '#': "a#b" remains the name and "c" is the fragment.
    ASSERT_TRUE(intern_name(b, bv("a#b#c"), 1, std::nullopt, 1));
    EXPECT_EQ(Bytes(b.name_list.back().begin(), b.name_list.back().end()), by("X00000001:a#b"));
    close_open_link(b);

    ASSERT_TRUE(intern_name(b, bv("t.htm"), 1, std::nullopt, NONE));
    close_open_link(b);
    // The second link to the same name reuses the entry and is chained to the first one.
    ASSERT_TRUE(intern_name(b, bv("t.htm"), 1, std::nullopt, NONE));
    close_open_link(b);
    const NameEntry t = b.name_entries.back();
    EXPECT_EQ(t.link_count, 2u);
    EXPECT_EQ(t.depth, 1u);
    // Links are numbered by byte offset, 28 bytes each. The third link of this test lies at 56 and
    // the fourth at 84, so the chain runs from the entry's last link, 84, back to 56.
    EXPECT_EQ(b.link_records.back().previous, 56u);
    EXPECT_EQ(t.last_link, 84u);

    const auto again = add_name(b, bv("t.htm"), page_entry());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->added);
    // Index 3 is where the first link put it, after the page and the two numbered names. A known
    // key gives its old index and the entry passed in is ignored.
    EXPECT_EQ(again->index, 3u);
    EXPECT_EQ(add_name(b, Bytes(32001, 'x'), page_entry()).error(), Status::NAME_TOO_LONG);
}

TEST(BuilderNames, ManyKeysEachFoundOnce) {
    // Keys that share long prefixes and differ in one byte or in length,
    // past the point where the index grows several times.
    Builder b;
    std::vector<Bytes> keys;
    // Three groups of a thousand URLs, ending in none, one or two '#'. Two keys of the same number
    // are equal up to the shorter one's end, so the lookup must compare lengths too.
    for (int i = 0; i < 3000; ++i) {
        std::string k = "file:///usr/share/doc/pkg/html/page" + std::to_string(i % 1000) + ".html";
        k += std::string(static_cast<std::size_t>(i / 1000), '#');
        keys.push_back(by(k));
    }
    // An empty key is a valid name and is found like the others.
    keys.push_back(Bytes{});
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto a = add_name(b, keys[i], page_entry());
        ASSERT_TRUE(a && a->added) << i;
        EXPECT_EQ(a->index, i);
    }
    // The keys live in the name list alone: a page of a million links
    // would hold each twice.
    EXPECT_EQ(b.name_stream.size(), 0u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto f = find_name(b, keys[i]);
        ASSERT_TRUE(f && *f) << i;
        EXPECT_EQ((*f)->index, i);
        // Adding a key again must neither move it nor create a second entry, even after the index
        // has grown.
        const auto again = add_name(b, keys[i], page_entry());
        ASSERT_TRUE(again) << i;
        EXPECT_FALSE(again->added) << i;
        EXPECT_EQ(again->index, i);
    }
    EXPECT_EQ(b.name_stream.size(), 0u);
    // Page numbers end at 999, so this key was never added. A miss is a success with no value
    // inside, not an error.
    const auto none = find_name(b, bv("file:///usr/share/doc/pkg/html/page1000.html"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(BuilderNames, KeysOfTheListItselfAndReplacedKeysSurviveItsGrowth) {
    // The keys share one buffer that moves as it grows: a key added from the
    // list itself, or put in another's place, is copied whole.
    NameList names;
    names.push_back(by("file:///first.htm"));
    // The argument is a view into the list's own buffer, which may move during the call. Index i /
    // 2 is below the current size, as i + 1 keys are present.
    for (int i = 0; i < 2000; ++i) names.push_back(names[static_cast<std::size_t>(i) / 2]);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Bytes(names[i].begin(), names[i].end()), by("file:///first.htm")) << i;
    names.push_back(ByteView{});
    names.replace(1, by("x"));
    // The source lies in the buffer being changed, and key 1 was itself replaced just before; the
    // new content must be the one copied.
    names.replace(0, names[1]);
    EXPECT_EQ(Bytes(names[0].begin(), names[0].end()), by("x"));
    EXPECT_TRUE(names.back().empty());
    EXPECT_EQ(names.size(), 2002u);
    // at() checks its index: 2,002 keys are held, so index 2002 is one too far.
    EXPECT_THROW(names.at(2002), std::out_of_range);
}

TEST(BuilderNames, FileKeysGoThroughTheNormaliser) {
    Builder b;
    // A key already in stored form is answered as such, `out` untouched.
    b.normalise_url = [](ByteView k, Bytes& out) -> Status_or<bool> {
        // False tells the caller to go on with the key it passed in, so it must not read `out` in
        // that case.
        if (std::none_of(k.begin(), k.end(), [](std::uint8_t c) { return c >= 'A' && c <= 'Z'; })) return false;
        out.assign(k.begin(), k.end());
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c += 32;
        return true;
    };
    EXPECT_TRUE(add_name(b, bv("file:///A"), page_entry()).value().added);
    // Differs from the stored key in the scheme's letters alone. It is found because the scheme is
    // recognised in either case and the key then goes through the same normaliser.
    const auto f = find_name(b, bv("FILE:///a"));
    ASSERT_TRUE(f && *f);
    EXPECT_EQ((*f)->index, 0u);
    // The first key was stored in its normalised form, so this spelling is already known.
    EXPECT_FALSE(add_name(b, bv("file:///a"), page_entry()).value().added);
}

TEST(BuilderNames, AKeyTheNormaliserRefusesEntersNothing) {
    // The normaliser refuses file URLs past 16 bytes as it refuses those
    // past 2,048: each name operation answers its refusal.
    Builder b;
    b.normalise_url = [](ByteView k, Bytes& out) -> Status_or<bool> {
        // An error is a third answer beside true and false, and callers have to pass it on before
        // touching their tables.
        if (k.size() > 16) return std::unexpected(Status::NAME_TOO_LONG);
        out.assign(k.begin(), k.end());
        return true;
    };
    ASSERT_TRUE(add_name(b, bv("file:///p"), page_entry()).value().added);
    ASSERT_TRUE(add_name(b, bv("file:///q"), page_entry()).value().added);
    ASSERT_EQ(begin_page(b, bv("file:///p"), bv("file:///p"), 0), PageBegun::OPENED);
    // 23 bytes, over the limit of this normaliser, while the two page names of 9 bytes pass.
    const ByteView long_key = bv("file:///a/long/name.htm");
    EXPECT_EQ(find_name(b, long_key).error(), Status::NAME_TOO_LONG);
    EXPECT_EQ(add_name(b, long_key, page_entry()).error(), Status::NAME_TOO_LONG);
    EXPECT_EQ(intern_name(b, long_key, 1, std::nullopt, NONE).error(), Status::NAME_TOO_LONG);
    // The refused link must leave none open, or text that follows would be counted into it.
    EXPECT_EQ(b.open_link, NONE);
    // The page name is known and unconverted; only its alias is refused, which has to happen
    // before the name is marked.
    EXPECT_EQ(begin_page(b, bv("file:///q"), long_key, 0).error(), Status::NAME_TOO_LONG);
    EXPECT_EQ(b.name_entries.size(), 2u);
    // The name still has no target, so the failed start did not count as a conversion.
    EXPECT_EQ(b.name_entries[1].target, NONE);
}

TEST(BuilderNames, LinksInTurnsFindTheirEntries) {
    // More keys than the memory of keys linked lately holds, each linked to
    // in three rounds under two spellings the normaliser makes one: every
    // link lands on its key's one entry, and each entry chains its links.
    Builder b;
    int normalised = 0;
    b.normalise_url = [&normalised](ByteView k, Bytes& out) -> Status_or<bool> {
        ++normalised;
        out.assign(k.begin(), k.end());
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c += 32;
        return true;
    };
    add_name(b, bv("page"), page_entry());
    ASSERT_EQ(begin_page(b, bv("page"), bv("page"), 0), PageBegun::OPENED);
    // The page's own name comes first, so the linked keys start after it and key i is expected at
    // first + i.
    const std::uint32_t first = static_cast<std::uint32_t>(b.name_entries.size());
    constexpr std::uint32_t KEYS = 6000;
    static_assert(KEYS > (std::uint32_t{1} << KNOWN_KEY_BITS), "more keys than the memory holds");
    // The test's own record of the chain: the offset of the latest link to each key, NONE before
    // the first.
    std::vector<std::uint32_t> last_link(KEYS, NONE);
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t i = 0; i < KEYS; ++i) {
            const std::string key =
                (round == 1 ? "file:///Doc/Page" : "file:///doc/page") + std::to_string(i) + ".html";
            // Read before the link is opened, as the stream's size is the offset the new link will
            // get.
            const std::uint32_t at = b.link_stream_size;
            ASSERT_TRUE(intern_name(b, bv(key), 1, std::nullopt, NONE)) << key;
            // In round 1 the spelling has capitals, so reaching the same entry shows that the
            // remembered key and the normalised one agree.
            EXPECT_EQ(b.link_build.target, first + i) << key;
            EXPECT_EQ(b.link_build.previous, last_link[i]) << key;
            last_link[i] = at;
            close_open_link(b);
        }
    }
    // One entry per key, although 18,000 links were made under two spellings.
    ASSERT_EQ(b.name_entries.size(), first + KEYS);
    for (std::uint32_t i = 0; i < KEYS; ++i) {
        EXPECT_EQ(b.name_entries[first + i].link_count, 3u) << i;
        EXPECT_EQ(b.name_entries[first + i].last_link, last_link[i]) << i;
    }
    // Each spelling is normalised at its first link, and again only when
    // another key took its place in the memory.
    EXPECT_LT(normalised, static_cast<int>(3 * KEYS));
}

TEST(BuilderNames, Patterns) {
    using P = PatternMatch;
    const std::unexpected fail(Status::FAIL), outside(Status::PATTERN_OUTSIDE_SUBSET);
    struct Case {
        const char* pattern;
        const char* target;
        Status_or<PatternMatch> want;
    };
    // After "WC:" come the options, a colon and the pattern, which may match anywhere in the
    // target: "*.gif" also takes "pic.gif.htm". Case counts only with option C. Missing options,
    // an unknown prefix and an empty pattern each have their own answer. The long run of a's
    // without a b makes a matcher that tries all the splits slow, and must simply end in no match.
    const Case cases[] = {
        {"WC::*.gif", "pic.gif", P::MATCH},
        {"WC::*.gif", "pic.gif.htm", P::MATCH},
        {"WC::a?c", "xabcx", P::MATCH},
        {"WC::ABC", "abc", P::MATCH},
        {"WC:C:ABC", "abc", P::NO_MATCH},
        {"WC::***", "anything", P::MATCH},
        {"WC:C", "x", P::NO_OPTIONS},
        {"XX:a", "x", P::MALFORMED},
        {"wc", "x", fail},
        {"", "x", P::NO_MATCH},
        {"WC::a", "", fail},
        {"WC::", "x", P::NO_MATCH},
        {"RE::a.c", "abc", outside},
        {"WC::a*b*c", "cba abc", P::MATCH},
        {"WC::a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", P::NO_MATCH},
    };
    for (const Case& c : cases) {
        const auto a = match_link_pattern(bv(c.pattern), bv(c.target), nullptr);
        if (a && c.want) {
            EXPECT_EQ(*a, *c.want) << c.pattern << " / " << c.target;
        } else {
            // Both sides must be failures here; one success and one failure is a mismatch and ends
            // the test.
            ASSERT_FALSE(a.has_value() || c.want.has_value()) << c.pattern << " / " << c.target;
            EXPECT_EQ(a.error(), c.want.error()) << c.pattern << " / " << c.target;
        }
    }

    Builder b;
    b.exclude_patterns = {by("WC::*.pdf")};
    // "keep.pdf" fits both lists and must come out unexcluded: a keep pattern wins over an exclude
    // pattern.
    b.keep_patterns = {by("WC::keep*")};
    add_name(b, bv("page"), page_entry());
    begin_page(b, bv("page"), bv("page"), 0);
    ASSERT_TRUE(intern_name(b, bv("x.pdf"), 1, std::nullopt, NONE));
    EXPECT_EQ(b.name_entries.back().flags, NAME_EXCLUDED);
    ASSERT_TRUE(intern_name(b, bv("keep.pdf"), 1, std::nullopt, NONE));
    EXPECT_EQ(b.name_entries.back().flags, 0);
    // The pattern is looked at when a name is interned, so an unsupported kind shows up as an
    // error of intern_name and not when the list is set.
    b.exclude_patterns = {by("RE::x")};
    EXPECT_EQ(intern_name(b, bv("y"), 1, std::nullopt, NONE).error(), Status::PATTERN_OUTSIDE_SUBSET);
}

TEST(BuilderAnchors, IdsAndFragmentLinks) {
    Builder b;
    add_name(b, bv("p"), page_entry());
    add_name(b, bv("q"), page_entry());
    // Ids belong to a page, so there is nothing to attach one to before begin_page.
    EXPECT_EQ(add_id_anchor(b, bv("x")).error(), Status::NO_PAGE_OPEN);
    begin_page(b, bv("p"), bv("p"), 0);
    auto a = add_id_anchor(b, bv("top"));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->exists);
    const std::size_t len = b.name_stream.size();
    // A repeated id gives back the first index and writes nothing: neither the name stream nor the
    // page's count may grow.
    a = add_id_anchor(b, bv("top"));
    EXPECT_TRUE(a->exists);
    EXPECT_EQ(a->index, 0u);
    EXPECT_EQ(b.name_stream.size(), len);
    EXPECT_EQ(b.page_state.id_table, 1u);
    EXPECT_EQ(b.page_state.id_count, 1u);

    // The empty URL points into the current page. The result is the offset of the new link record,
    // 0 for the first.
    const auto f = add_fragment_link(b, bv(""), bv("top"));
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, 0u);
    const LinkRecord l = b.link_records[0];
    // The link covers no text. Its start has all bits set and its end is the marker
    // FRAGMENT_LINK_END, so neither may be used as a text offset.
    EXPECT_EQ(l.start, 0xFFFFFFFFu);
    EXPECT_EQ(l.end, FRAGMENT_LINK_END);
    EXPECT_EQ(l.source_page, NONE);
    EXPECT_EQ(l.target, 0u);
    // The link is complete at once and needs no close_open_link.
    EXPECT_EQ(b.open_link, NONE);

    begin_page(b, bv("q"), bv("q"), 0);
    EXPECT_EQ(b.pages[0].id_table, 1u);
    EXPECT_EQ(b.pages[0].id_count, 1u);
    // Fragment links are left out of the page's link count, though the record is in the link list.
    EXPECT_EQ(b.pages[0].link_count, 0u);
    // Ids are unique within a page only, so the same text is new here and goes into a second
    // table.
    a = add_id_anchor(b, bv("top"));
    EXPECT_FALSE(a->exists);
    EXPECT_EQ(b.page_state.id_table, 2u);
    // Closes the last page; ids and fragment links are refused from then on, with different
    // statuses.
    close_open_records(b);
    EXPECT_EQ(add_id_anchor(b, bv("y")).error(), Status::NO_PAGE_OPEN);
    EXPECT_EQ(add_fragment_link(b, bv(""), bv("z")).error(), Status::FAIL);
}

TEST(BuilderMaps, AreasOffsetsAndReuse) {
    Builder b;
    add_name(b, bv("p"), page_entry());
    begin_page(b, bv("p"), bv("p"), 0);
    const std::uint32_t r4[] = {1, 2, 3, 4};
    // Without a map being collected, an area has nowhere to go.
    EXPECT_EQ(add_map_area(b, 1, bv("0123456789"), std::nullopt, r4).error(), Status::FAIL);
    b.pending_map = PendingMap{};
    EXPECT_TRUE(add_map_area(b, 1, bv("0123456789"), std::nullopt, r4));
    ASSERT_TRUE(finish_image_map(b));
    b.pending_map = PendingMap{};
    // An area with a fragment but no URL. It gets link -1 and its fragment is dropped, since there
    // is no link to carry it.
    add_map_area(b, 0, std::nullopt, bv("frag"), {});
    ASSERT_TRUE(finish_image_map(b));
    ASSERT_EQ(b.image_maps.size(), 2u);
    EXPECT_EQ(b.image_maps[1].offset, 66u);
    EXPECT_EQ(b.image_maps[1].links, std::vector<std::int32_t>{-1});
    EXPECT_TRUE(b.image_maps[1].areas[0].fragment.empty());
    ASSERT_EQ(b.link_records.size(), 1u);
    // Links from maps carry this marker in place of a text offset.
    EXPECT_EQ(b.link_records[0].end, MAP_LINK_END);
    EXPECT_EQ(b.link_records[0].start, 0u);

    // The same map again: reused, no new link.
    b.pending_map = PendingMap{};
    // Repeats the first map exactly. Finding it again must also avoid a second link, or the
    // target's chain would count the link twice.
    add_map_area(b, 1, bv("0123456789"), std::nullopt, r4);
    ASSERT_TRUE(finish_image_map(b));
    EXPECT_EQ(b.image_maps.size(), 2u);
    EXPECT_EQ(b.link_records.size(), 1u);

    struct Shape {
        const char* name;
        std::uint16_t shape;
        std::vector<std::uint32_t> c;
        // The number of coordinates left after tidying, or nothing when the area is dropped.
        std::optional<std::size_t> kept;
    };
    // A polygon whose last point repeats the first loses it: 8 numbers become 6, while 6 become 4,
    // too few for a polygon, and the area goes. An odd number at the end is cut off, 7 to 6. A
    // circle given 5 numbers keeps 4, and with 2 it is dropped.
    const Shape shapes[] = {
        {"poly 8 closing", 3, {1, 2, 3, 4, 5, 6, 1, 2}, 6},
        {"poly 6 closing", 3, {1, 2, 3, 4, 1, 2}, std::nullopt},
        {"poly 7 open", 3, {1, 2, 3, 4, 5, 6, 7}, 6},
        {"circle 5", 2, {1, 2, 3, 4, 5}, 4},
        {"circle 2", 2, {1, 2}, std::nullopt},
        {"shape 4", 4, {1, 2, 3, 4}, std::nullopt},
    };
    for (const Shape& s : shapes) {
        b.pending_map = PendingMap{};
        // An unusable shape is not an error: the call succeeds and the area is simply missing, so
        // only the list's size tells.
        EXPECT_TRUE(add_map_area(b, s.shape, bv("h"), std::nullopt, s.c));
        ASSERT_EQ(b.pending_map->areas.size(), s.kept ? 1u : 0u) << s.name;
        if (s.kept) {
            EXPECT_EQ(b.pending_map->areas[0].coordinates.size(), *s.kept) << s.name;
        }
    }
    b.pending_map = PendingMap{};
    // The URL is over the limit and is cut to 2,048 bytes in the name list. Nothing of the
    // fragment remains, so the link has none.
    add_map_area(b, 0, Bytes(3000, 'u'), bv("f"), {});
    ASSERT_TRUE(finish_image_map(b));
    EXPECT_EQ(b.name_list.back().size(), 2048u);
    EXPECT_EQ(b.link_records.back().fragment, NONE);
}

TEST(BuilderTables, StreamCellsSlotsAndGroups) {
    Builder b;
    b.cached_table_offset = 0;
    // Only a dirty cached record is written back, to the offset the cache was loaded from.
    b.table_flags = TABLE_DIRTY;
    EXPECT_TRUE(store_table_record(b));
    EXPECT_EQ(b.table_stream.size(), 76u);
    // The link to the next table is the first field. Its -1 shows as 0xFF and marks the end of the
    // chain.
    EXPECT_EQ(b.table_stream[0], 0xFF);  // next = -1
    EXPECT_TRUE(load_table_record(b, 0));
    EXPECT_EQ(load_table_record(b, 4).error(), Status::FAIL);
    // Offset 500 is beyond the 76 bytes of the stream. Loading another record must first write
    // this dirty one back, which cannot be done, so the load fails before it reaches offset 0.
    b.cached_table_offset = 500;
    b.table_flags = TABLE_DIRTY;
    EXPECT_EQ(load_table_record(b, 0).error(), Status::RECORD_NOT_STORED);

    // add_cells: n = 3 at 1000, start column 2, one column.
    Builder c;
    // The rows are to be appended at 1000, so the stream has to reach that far: records may not
    // leave a gap.
    c.table_stream.resize(1000);
    c.cached_table_offset = 0;
    c.cached_table.current_row = 100;
    SpanRecord s;
    s.column = 2;
    s.columns = 1;
    s.value = 9;
    ASSERT_TRUE(add_cells(c, 0, s, 1000, 3, 0, 5));
    // Each of the three rows takes 24 bytes and the 20 of its span, so the cursor moves by 3 * 44
    // = 132.
    EXPECT_EQ(c.table_cursor, 1132u);
    // The third row starts at 1000 + 2 * 44 = 1088.
    EXPECT_EQ(c.cached_table.last_row_ahead, 1088);
    EXPECT_EQ(c.cached_table.rows, 3u);
    // The row that was current is linked to the first new one, which joins them to the chain.
    EXPECT_EQ(c.cached_row.next, 1000);
    EXPECT_EQ(c.pending_row_cells.size(), 3u);
    for (std::uint32_t r : {1000u, 1044u, 1088u}) {
        RowRecord row;
        // Copied out with memcpy because the stream is plain bytes and gives no promise of
        // alignment for the record.
        std::memcpy(&row, c.table_stream.data() + r, sizeof row);
        EXPECT_EQ(row.first_span, static_cast<std::int32_t>(r + 24)) << r;
        // The span starts at column 2, so columns 0 and 1 are free. Insertion -1 below says that
        // this gap lies before the first span.
        EXPECT_EQ(row.free_gap, 2) << r;
        EXPECT_EQ(row.insertion, -1) << r;
        // Column 2 plus a width of 1: the figure is the end of the last span, free columns
        // included.
        EXPECT_EQ(row.columns_used, 3) << r;
        EXPECT_EQ(row.next, r == 1088 ? -1 : static_cast<std::int32_t>(r + 44)) << r;
        SpanRecord sp;
        std::memcpy(&sp, c.table_stream.data() + r + 24, sizeof sp);
        EXPECT_EQ(sp.next, -1);
        EXPECT_EQ(sp.column, 2);
    }
    // Rows that would pass the stream's 2^31 bytes.
    EXPECT_EQ(add_cells(c, 0, s, 0x7FFFFFF0u, 1, 0, 5).error(), Status::RECORD_NOT_STORED);

    // find_span_slot: spans over columns 0-1 and 4-5, column 0.
    Builder f;
    SpanRecord s1{-1, 0, 0, 0, 2, 1, 0}, s2{-1, 0, 0, 4, 2, 1, 0};
    // Makes a chain: the span over columns 0 and 1 leads to the one at offset 20, over 4 and 5.
    s1.next = 20;
    ASSERT_TRUE(write_span_record(f, 0, s1));
    ASSERT_TRUE(write_span_record(f, 20, s2));
    // The stream holds 40 bytes, so writing at 100 would leave a hole and is refused.
    EXPECT_EQ(write_span_record(f, 100, s2).error(), Status::RECORD_NOT_STORED);
    // Column 0 is taken, so the search moves on to column 2. The gap runs to the next span at 4,
    // giving 2 free columns, and a new span goes in after the one at offset 0.
    EXPECT_TRUE(find_span_slot(f, 0, 0, -1));
    EXPECT_EQ(f.cached_row.insertion, 0);
    EXPECT_EQ(f.cached_row.free_gap, 2);
    // An empty chain: the column asked for is free and the insertion point passed in, 7, is kept.
    // The gap runs to the limit of 0xFFFE columns.
    EXPECT_TRUE(find_span_slot(f, -1, 3, 7));
    EXPECT_EQ(f.cached_row.insertion, 7);
    EXPECT_EQ(f.cached_row.free_gap, 0xFFFE - 3);
    s1.next = 0;  // a loop never ends the walk
    write_span_record(f, 0, s1);
    // Span 0 now follows itself and never reaches column 9. The walk must give up with an error
    // instead of running forever.
    EXPECT_EQ(find_span_slot(f, 0, 9, -1).error(), Status::FAIL);

    // close_column_group: 3 cols in a group whose span gave 1.
    Builder g;
    EXPECT_EQ(close_column_group(g, 0).error(), Status::NO_COLUMN_GROUP);
    g.table_flags = COLUMN_GROUP_OPEN;
    g.open_column_offset = 0;
    // The group's own span says 1, while 3 columns were counted inside it. The count wins: 3 are
    // declared and 3 taken from the budget of 0xFFFE.
    g.open_column.columns = 1;
    g.group_columns = 3;
    // The offset must name the group that is open, at 0. The refusal leaves it open, so the next
    // call can still close it.
    EXPECT_EQ(close_column_group(g, 12).error(), Status::OTHER_COLUMN_GROUP);
    EXPECT_TRUE(close_column_group(g, 0));
    EXPECT_EQ(g.cached_table.declared_columns, 3);
    EXPECT_EQ(g.column_budget, 0xFFFE - 3);
    // Closing writes the finished column record of 12 bytes to the stream.
    EXPECT_EQ(g.table_stream.size(), 12u);
    EXPECT_EQ(g.table_flags & COLUMN_GROUP_OPEN, 0u);

    CellStyle cs;
    cs.presence = 2;
    // Cell styles have no default entry, unlike paragraph and character styles: the first one
    // interned gets index 0, and an equal one adds no record.
    EXPECT_EQ(intern_cell_style(g, cs), 0u);
    EXPECT_EQ(intern_cell_style(g, cs), 0u);
    EXPECT_EQ(g.cell_styles.size(), 1u);
    EXPECT_EQ(g.cell_style_records, 1u);
}

}  // namespace
}  // namespace folivex::doc::builder
