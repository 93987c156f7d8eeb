// The bookmark record: layout checks, name splitting, the charset of names,
// and the cache that keeps the result (error included).
#include "format/read/bookmark_record.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/format/read/support.hpp"

using namespace folivex;
using namespace folivex::testsupport;

namespace {

// An iSilo document whose bookmark record (record 2) is `record`.
ByteVec with_bookmarks(ByteVec record, std::uint16_t charset = 2252, std::uint16_t flags = 0) {
    // The header becomes record 0 and the plain closing record is number 1, which puts the
    // bookmark record at 2.
    ISiloRecord0 r0;
    r0.charset_number = charset;
    r0.encoding_flags = flags;
    // 8 bytes at least, or the opening refuses the closing record.
    record.resize(std::max<std::size_t>(record.size(), 8), 0xEE);
    return isilo_database(r0, {closing_record(), std::move(record)}).build();
}

// "name@position" lines, or the error's display text.
std::string listing(const read::Result<std::span<const read::Bookmark>>& r) {
    // Errors become text as well, so one string comparison covers both outcomes in every table
    // below.
    if (!r) return r.error().message();
    std::string out;
    // The separator after each entry keeps an empty name visible: one nameless bookmark prints
    // "@10;", while an empty list prints nothing.
    for (const auto& b : *r) out += b.name + "@" + std::to_string(b.position) + ";";
    return out;
}

std::string listing_of(ByteVec bytes) {
    const auto doc = readtest::open(std::move(bytes));
    if (!doc) return "open failed: " + doc.error().message();
    // The names are copied into the string while the document is still alive. The span inside the
    // result points to data that must not be used after it is gone.
    return listing((*doc)->bookmarks());
}

// Takes a view so that NULs inside the block are kept. Callers pass sv literals, since a plain
// char pointer would end at the first NUL.
ByteVec block(std::string_view s) { return to_bytes(s); }

}  // namespace

TEST(Bookmarks, RecordLayout) {
    using namespace std::string_view_literals;
    const std::uint32_t two[] = {10, 20};
    const std::uint32_t three[] = {10, 20, 30};
    const std::uint32_t one[] = {10};
    struct Case {
        const char* what;
        ByteVec record;
        std::string expected;
    };
    // A NUL ends a name, so "abc\0def\0" holds two names and asking for three is damage, not a
    // third empty name. The final NUL may be missing, and a count lower than the names present
    // just ignores the rest. Position 0xFFFFFFFF is passed on unchanged.
    const Case cases[] = {
        {"plain closing record", closing_record(), ""},
        {"two names", bookmark_record_raw(2, block("abc\0def\0"sv), two), "abc@10;def@20;"},
        {"fewer names asked than present", bookmark_record_raw(1, block("abc\0def\0"sv), one), "abc@10;"},
        {"more names asked than present", bookmark_record_raw(3, block("abc\0def\0"sv), three),
         "damaged file: bookmark record"},
        {"empty name after two NULs (odd block, padded)", bookmark_record_raw(2, block("abc\0\0"sv), two),
         "abc@10;@20;"},
        {"empty block is one empty name", bookmark_record_raw(1, {}, one), "@10;"},
        {"last name without NUL", bookmark_record_raw(1, block("abc"sv), one), "abc@10;"},
        {"no target", BookmarkRecord{{{"x", 0xFFFFFFFF}}}.build(), "x@4294967295;"},
        {"positions cut short",
         [&] {
             auto r = bookmark_record_raw(2, block("abc\0def\0"sv), two);
             // Removes one byte of the second position, so the names are complete but the last
             // number is not.
             r.pop_back();
             return r;
         }(),
         "truncated file: bookmark record"},
        {"count 0 with a name block longer than the record",
         [] {
             auto r = bookmark_record_raw(0, block("abcdefgh"sv), {});
             // The full record would have an 8-byte head and 8 bytes of names. Cutting it to 12
             // leaves half of the names, which is an error even though no name is asked for.
             r.resize(12);
             return r;
         }(),
         "truncated file: bookmark record"},
        {"wrong first bytes", ByteVec{0x00, 0x09, 0, 0, 0, 0, 0, 0}, "damaged file: bookmark record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listing_of(with_bookmarks(c.record)), c.expected);
    }
}

TEST(Bookmarks, PositionsFollowThePaddedBlock) {
    // Block of 5 bytes: one pad byte, so positions start at offset 14.
    const std::uint32_t two[] = {0x01020304, 0x05060708};
    const auto r = bookmark_record_raw(2, to_bytes(std::string_view("abc\0\0", 5)), two);
    // An assertion, because the next line indexes the record. The size is 8 for the head, 5 for
    // the block, 1 for the pad and 2 * 4 for the positions.
    ASSERT_EQ(r.size(), 22u);
    // Positions are stored with the highest byte first, so 0x01020304 starts with 0x01 and reads
    // as 16909060.
    EXPECT_EQ(r[14], 0x01);
    EXPECT_EQ(listing_of(with_bookmarks(r)), "abc@16909060;@84281096;");
}

TEST(Bookmarks, ShortRecordsAndRecordNumber) {
    // The opening insists on 8-byte closing records, so short bookmark records
    // are read from a document built around the check.
    const auto doc = readtest::open(with_bookmarks(closing_record()));
    ASSERT_TRUE(doc);
    // Number 3 is refused as a record number. Number 1 is the plain closing record, which is
    // accepted as a record without bookmarks.
    const std::pair<std::uint16_t, const char*> numbers[] = {
        {3, "damaged file: bookmark record number"},
        {1, ""},
    };
    for (const auto& [number, expected] : numbers) {
        // Works on a copy of the header, so only the bookmark record number differs from what the
        // opening produced.
        read::DocumentHeader header = (*doc)->header();
        header.bookmark_record = number;
        std::vector<std::uint8_t> file((*doc)->file_bytes().begin(), (*doc)->file_bytes().end());
        auto source = read::own_bytes(std::move(file));
        // The offsets must be taken before the source is moved into the document, because
        // afterwards this variable no longer owns the bytes.
        const auto offsets = read::palm::record_offsets(source->bytes());
        ASSERT_TRUE(offsets);
        const read::Document copy(std::move(source), *offsets, header, std::nullopt);
        EXPECT_EQ(listing(copy.bookmarks()), expected);
    }
    // The first two bytes are checked as soon as they are there: 01 00 is reported as damaged
    // although the record is short. A lone byte, or the accepted start 00 08 with too little after
    // it, is reported as truncated.
    for (const auto& [bytes, expected] : {std::pair{ByteVec{0x00}, "truncated file: bookmark record"},
                                          std::pair{ByteVec{0x00, 0x08, 0, 0, 0}, "truncated file: bookmark record"},
                                          std::pair{ByteVec{0x01}, "truncated file: bookmark record"},
                                          std::pair{ByteVec{0x01, 0x00, 0}, "damaged file: bookmark record"}}) {
        PalmDb db = isilo_database(ISiloRecord0{});
        // Replaces the record after the database is set up, which avoids the padding that
        // with_bookmarks adds.
        db.records[2] = bytes;
        auto file = db.build();
        read::DocumentHeader header;
        header.bookmark_record = 2;
        header.charset_number = 2252;
        auto source = read::own_bytes(std::move(file));
        const auto offsets = read::palm::record_offsets(source->bytes());
        ASSERT_TRUE(offsets);
        const read::Document d(std::move(source), *offsets, header, std::nullopt);
        EXPECT_EQ(listing(d.bookmarks()), expected);
    }
}

TEST(Bookmarks, NameCharsets) {
    const std::uint32_t one[] = {5};
    // The bytes 80 C3 A9 tell the charsets apart. As windows-1252 they are three characters
    // starting with the euro sign; as UTF-8 they are a stray byte, shown as U+FFFD, and one
    // e-acute.
    const ByteVec record = bookmark_record_raw(1, to_bytes("a\x80\xC3\xA9"), one);
    struct Case {
        const char* what;
        std::uint16_t charset, flags;
        std::string expected;
    };
    // The flags win over the number here too. Number 1 differs from 2252 in keeping 0x80 as
    // U+0080. UTF-16 is refused with two different messages: one for the flag and number 1013,
    // another for 1014 and 1015.
    const Case cases[] = {
        {"windows-1252", 2252, 0, "a\u20AC\u00C3\u00A9@5;"},
        {"US-ASCII read as windows-1252", 3, 0, "a\u20AC\u00C3\u00A9@5;"},
        {"unknown number: ISO-8859-1", 1, 0, "a\u0080\u00C3\u00A9@5;"},
        {"UTF-8 by number", 106, 0, "a\uFFFD\u00E9@5;"},
        {"UTF-8 by flag", 2252, 0x0008, "a\uFFFD\u00E9@5;"},
        {"UTF-16 by flag", 106, 0x0018, "unsupported document format: bookmark names of a UTF-16 document"},
        {"UTF-16BE by number", 1013, 0, "unsupported document format: bookmark names of a UTF-16 document"},
        {"UTF-16LE", 1014, 0, "unsupported document format: bookmark names in this charset"},
        {"UTF-16LE, other number", 1015, 0, "unsupported document format: bookmark names in this charset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listing_of(with_bookmarks(record, c.charset, c.flags)), c.expected);
    }
    // Code page tables: ISO-8859-2 by number, and Shift_JIS with a lead byte
    // cut by the end of the name (dropped).
    EXPECT_EQ(listing_of(with_bookmarks(bookmark_record_raw(1, to_bytes("\xA1"), one), 5)), "\u0104@5;");
    // The pair 82 A0 is complete and gives U+3042. Only the second 82 is lost, and the name itself
    // is still accepted.
    EXPECT_EQ(listing_of(with_bookmarks(bookmark_record_raw(1, to_bytes("\x82\xA0\x82"), one), 17)), "\u3042@5;");
    // No names, nothing to refuse.
    EXPECT_EQ(listing_of(with_bookmarks(closing_record(), 1014)), "");
}

TEST(Bookmarks, CacheKeepsTheResultForEveryThread) {
    const std::uint32_t one[] = {5};
    // Charset number 1014 cannot be used for names, which gives an error to keep. The second call
    // must return an equal one.
    const auto doc = readtest::open(with_bookmarks(bookmark_record_raw(1, to_bytes("x"), one), 1014));
    ASSERT_TRUE(doc);
    const auto first = (*doc)->bookmarks();
    ASSERT_FALSE(first);
    EXPECT_EQ((*doc)->bookmarks().error(), first.error());

    const auto good = readtest::open(with_bookmarks(bookmark_record_raw(1, to_bytes("x"), one)));
    ASSERT_TRUE(good);
    // Each thread writes to its own slot, so the vector needs no lock.
    std::vector<const read::Bookmark*> seen(8);
    {
        std::vector<std::jthread> threads;
        // The number t is captured by value because the loop goes on changing it. The threads are
        // joined when the inner block ends, so all slots are filled before they are compared.
        for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = (*good)->bookmarks()->data(); });
    }
    // Equal addresses show that all threads got the one stored list and not copies with the same
    // content.
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}
