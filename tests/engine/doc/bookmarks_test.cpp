// The bookmark record: layout, padding, the 31-byte cut, the 1024 limit and
// names outside the name stream; and the name text encoder behind it.
#include "engine/doc/bookmarks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace folivex::doc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the name stream and the record by hand: the name's offset and length, a handle, and the
// target. Nothing is checked or cut here, so the tests can pass names that are too long.
void add(doc::builder::Builder& b, const std::string& name, std::uint32_t target) {
    // Taken before the insertion, while the stream's size is still the offset where this name will
    // start.
    const auto at = static_cast<std::uint32_t>(b.bookmark_text.size());
    b.bookmark_text.insert(b.bookmark_text.end(), name.begin(), name.end());
    // A bookmark has four 32-bit fields, 16 bytes, so the handle is the byte offset of the record
    // about to be added.
    const auto handle = static_cast<std::uint32_t>(b.bookmarks.size() * 16);
    b.bookmarks.push_back({{at, static_cast<std::uint32_t>(name.size()), handle, target}});
}

// Two layers are unwrapped: the outer one holds an error, the inner one is empty when there are no
// bookmarks. Use it only with at least one mark.
Bytes record_of(const std::vector<std::pair<std::string, std::uint32_t>>& marks) {
    doc::builder::Builder b;
    for (const auto& [name, target] : marks) add(b, name, target);
    auto r = write_bookmark_record(b);
    EXPECT_TRUE(r.has_value() && r->has_value());
    // The expectation above does not stop the test, so a failed result becomes empty bytes here
    // instead of being dereferenced.
    return r && *r ? **r : Bytes{};
}

TEST(BookmarkRecord, Layouts) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::uint32_t>> marks;
        Bytes record;
    };
    // Numbers are big-endian. Bytes 4 and 5 hold the count, 6 and 7 the size of the names with
    // their NULs, then come the names and one 4-byte target each. "Ab" with its NUL is 3 bytes:
    // the size says 3, yet a fourth byte is written so that the target starts at an even offset.
    // An unresolved target is written through as four 0xFF bytes.
    const std::vector<Case> cases = {
        {"one bookmark, even size", {{"Chapter", 0x1234}}, {0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00,
                                                            0x08, 'C',  'h',  'a',  'p',  't',  'e',
                                                            'r',  0x00, 0x00, 0x00, 0x12, 0x34}},
        {"odd size gets a pad byte the size leaves out",
         {{"Ab", 7}},
         {0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 'A', 'b', 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}},
        {"two names, unresolved target",
         {{"Index", 0xFFFFFFFF}, {"A", 3}},
         {0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x08, 'I',  'n',  'd',  'e',
          'x',  0x00, 'A',  0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record_of(c.marks), c.record);
    }
    // "Intro" and its NUL make 6 bytes, already even, so no pad byte comes between the names and
    // the target.
    EXPECT_EQ(record_of({{"Intro", 1}}).size(), 8u + 6 + 4);
}

TEST(BookmarkRecord, CutsNamesAndCount) {
    const Bytes long_name = record_of({{std::string(40, 'x'), 5}});
    EXPECT_EQ(long_name[7], 32);  // 31 bytes and the NUL
    EXPECT_EQ(long_name.size(), 8u + 32 + 4);
    // The 31st and last byte kept from the name; the NUL follows directly.
    EXPECT_EQ(long_name[8 + 30], 'x');
    EXPECT_EQ(long_name[8 + 31], 0);

    // A cut inside a two-byte character keeps its first byte.
    const Bytes cut = record_of({{std::string(30, 'a') + "\xC3\xA9", 5}});
    EXPECT_EQ(cut[8 + 30], 0xC3);
    EXPECT_EQ(cut[8 + 31], 0);

    doc::builder::Builder b;
    // The targets equal the insertion order, so the last target in the record tells which
    // bookmarks were kept.
    for (std::uint32_t i = 0; i < 1030; ++i) add(b, "n", i);
    auto r = write_bookmark_record(b);
    ASSERT_TRUE(r && *r);
    const Bytes& rec = **r;
    // The count reads 0x0400, which is 1,024: the six bookmarks past the limit are left out.
    EXPECT_EQ(rec[4], 0x04);
    EXPECT_EQ(rec[5], 0x00);
    // 1,024 names of 2 bytes each and 1,024 targets of 4 bytes follow the 8-byte header.
    EXPECT_EQ(rec.size(), 8u + 2048 + 4096);
    // The last target is 0x03FF, or 1,023, so the first bookmarks are the ones kept.
    EXPECT_EQ(Bytes(rec.end() - 4, rec.end()), (Bytes{0, 0, 0x03, 0xFF}));
}

TEST(BookmarkRecord, NoneAndNamesOutsideTheStream) {
    doc::builder::Builder none;
    auto r = write_bookmark_record(none);
    ASSERT_TRUE(r.has_value());
    // Having no bookmarks is a success without a record, not a record with count 0.
    EXPECT_FALSE(r->has_value());

    doc::builder::Builder bad;
    add(bad, "abc", 1);
    // Field 1 is the name length. Four bytes from offset 0 pass the end of the three-byte stream
    // by one, which must be an error and not a shortened name.
    bad.bookmarks[0].fields[1] = 4;
    EXPECT_EQ(write_bookmark_record(bad).error(), engine::EngineError(engine::Status::OUT_OF_RANGE));
}

TEST(NameText, Modes) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        std::string text;
        Bytes bytes;
    };
    const std::string cafe = "caf\xC3\xA9\xE2\x82\xAC";  // café€
    // The euro sign has no Latin-1 byte and turns into '?', but is 0x80 in windows-1252. In the
    // invalid text, E2 82 is one unfinished sequence and gives one '?', while FF and the closing
    // C3 give one each. ED cannot be followed by A0 in UTF-8, so an encoded surrogate breaks into
    // three parts. That literal is split before "b" because b would otherwise be read as part of
    // the hex escape.
    const std::vector<Case> cases = {
        {"Latin-1", 0, cafe, {0x63, 0x61, 0x66, 0xE9, 0x3F}},
        {"windows-1252", 1, cafe, {0x63, 0x61, 0x66, 0xE9, 0x80}},
        {"UTF-8 unchanged", 2, cafe, Bytes(cafe.begin(), cafe.end())},
        {"other modes copy", 7, "\xFF", {0xFF}},
        {"windows-1252 without a byte", 1, "\xE2\x86\x92", {'?'}},  // U+2192
        {"each maximal invalid subpart is one '?'",
         0,
         "a\xE2\x82"
         "b\xFF\xC3",
         {'a', '?', 'b', '?', '?'}},
        {"a surrogate is three subparts", 1, "\xED\xA0\x80", {'?', '?', '?'}},
        {"empty", 0, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes in(c.text.begin(), c.text.end());
        EXPECT_EQ(encode_name_text(c.mode, in), c.bytes);
    }
}

}  // namespace
}  // namespace folivex::doc
