// PalmDoc files: record 0 checks, stored and LZ77 text, the charset of the
// text, page starts, dates.
#include "format/read/palmdoc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <tuple>

#include "format/read/page/page.hpp"
#include "format/read/page_text.hpp"
#include "tests/format/read/support.hpp"

using namespace folivex;
using namespace folivex::testsupport;
using readtest::outcome;

namespace {

// A PalmDoc database from raw text records and record 0 fields.
ByteVec palmdoc_raw(std::uint16_t compression, std::uint32_t text_length, std::vector<ByteVec> records,
                    std::uint16_t record_size = 4096) {
    PalmDb db;
    db.type = "TEXt";
    db.creator = "REAd";
    db.records.push_back(
        palmdoc_record0(compression, text_length, static_cast<std::uint16_t>(records.size()), record_size));
    for (auto& r : records) db.records.push_back(std::move(r));
    return db.build();
}

std::string text_of(const read::Document& doc) {
    const auto t = doc.palmdoc_text();
    return std::string(t.begin(), t.end());
}

struct DecodeCase {
    const char* what;
    ByteVec bytes;
    std::string expected;  // the text, or the error's display text
};

ByteVec b(std::initializer_list<int> v) {
    ByteVec out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

}  // namespace

TEST(PalmDoc, Lz77Tokens) {
    const DecodeCase cases[] = {
        {"back-reference may repeat what it writes", b({'a', 'b', 0x80, 0x10}), "ababa"},
        {"space and letter", b({0xC1}), " A"},
        {"NUL and 0x09..0x7F are literals", b({0x00, 0x09, 0x7F}), std::string("\0\t\x7F", 3)},
        {"literal run", b({0x03, 0x01, 0xC1, 0x80}), "\x01\xC1\x80"},
        {"longest back-reference, distance 8", b({'0', '1', '2', '3', '4', '5', '6', '7', 0x80, 0x47}),
         "012345670123456701"},
        {"literal run past the record", b({'a', 0x03, 'x', 'y'}), "truncated file: PalmDoc literal run"},
        {"back-reference cut by the record end", b({'a', 0x80}), "truncated file: PalmDoc back-reference"},
        {"distance 0", b({'a', 0x80, 0x00}), "damaged file: PalmDoc back-reference before its record"},
        {"distance past the output", b({'a', 'b', 0x80, 0x18}),
         "damaged file: PalmDoc back-reference before its record"},
        // The same checks after a run of plain literals long enough to be taken
        // eight at a time.
        {"long run then a back-reference", b({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x80, 0x50, 'k'}),
         "abcdefghijabck"},
        {"long run then a space pair and NUL", b({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xC1, 0x00}),
         std::string("abcdefghi A\0", 12)},
        {"long run then a distance past the output", b({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x80, 0x58}),
         "damaged file: PalmDoc back-reference before its record"},
        {"long run then a literal run past the record", b({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0x05, 'x'}),
         "truncated file: PalmDoc literal run"},
        {"long run then a cut back-reference", b({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x80}),
         "truncated file: PalmDoc back-reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The text length is what the record should give (or 1 for errors).
        const bool error = c.expected.find("file: ") != std::string::npos;
        const auto doc =
            readtest::open(palmdoc_raw(2, error ? 1 : static_cast<std::uint32_t>(c.expected.size()), {c.bytes}));
        if (error) {
            EXPECT_EQ(outcome(doc), c.expected);
        } else {
            ASSERT_TRUE(doc) << doc.error().message();
            EXPECT_EQ(text_of(**doc), c.expected);
        }
    }
}

TEST(PalmDoc, Record0AndRecordChecks) {
    struct Case {
        const char* what;
        std::function<ByteVec()> build;
        const char* expected;
    };
    const Case cases[] = {
        {"no record at all",
         [] {
             PalmDb db;
             db.type = "TEXt";
             return db.build();
         },
         "damaged file: no PalmDoc record 0"},
        {"record 0 of 15 bytes",
         [] {
             PalmDb db;
             db.type = "TEXt";
             db.records = {ByteVec(15, 0)};
             return db.build();
         },
         "truncated file: PalmDoc record 0"},
        {"compression 3", [] { return palmdoc_raw(3, 1, {to_bytes("a")}); },
         "unsupported document format: PalmDoc compression other than 1 (none) and 2 (LZ77)"},
        {"text records past the database",
         [] {
             PalmDb db;
             db.type = "TEXt";
             db.records = {palmdoc_record0(1, 1, 2, 4096), to_bytes("a")};
             return db.build();
         },
         "truncated file: PalmDoc text records"},
        {"text longer than record size times count", [] { return palmdoc_raw(2, 4097, {to_bytes("a")}); },
         "damaged file: PalmDoc text length larger than its records"},
        {"stored text longer than the file", [] { return palmdoc_raw(1, 1000, {to_bytes("a")}); }, "ok"},
        {"LZ77 text within five times the file",
         [] {
             return palmdoc_raw(2, 10, {b({'a', 0x80, 0x0F, 0x80, 0x0D})});
         },
         "ok"},
        {"size field 0 allows 4096 bytes", [] { return palmdoc_raw(1, 4096, {ByteVec(4096, 'x')}, 0); }, "ok"},
        {"stored record of 4097 bytes under size field 0",
         [] {
             return palmdoc_raw(1, 4097, {ByteVec(4097, 'x'), to_bytes("y")}, 0);
         },
         "damaged file: PalmDoc record longer than its maximum size"},
        {"stored record longer than its size",
         [] {
             return palmdoc_raw(1, 5, {to_bytes("abc"), to_bytes("defg")}, 3);
         },
         "damaged file: PalmDoc record longer than its maximum size"},
        {"LZ77 literals running past the record size",
         [] {
             return palmdoc_raw(2, 10, {to_bytes("abcdefghij"), to_bytes("x")}, 9);
         },
         "damaged file: PalmDoc record longer than its maximum size"},
        {"LZ77 literals filling the record size exactly",
         [] {
             return palmdoc_raw(2, 18, {to_bytes("abcdefghi"), to_bytes("abcdefghi")}, 9);
         },
         "ok"},
        {"LZ77 record producing more than its size",
         [] {
             return palmdoc_raw(2, 4, {b({'a', 'b', 0xC1}), to_bytes("x")}, 3);
         },
         "damaged file: PalmDoc record longer than its maximum size"},
        {"text shorter than record 0 says",
         [] {
             return palmdoc_raw(1, 5, {to_bytes("abc"), to_bytes("d")});
         },
         "ok"},
        {"back-reference at the start of the second record",
         [] {
             return palmdoc_raw(2, 6, {to_bytes("abc"), b({0x80, 0x18})});
         },
         "damaged file: PalmDoc back-reference before its record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(readtest::open(c.build())), c.expected);
    }
}

TEST(PalmDoc, TextShorterThanRecord0SaysOpensWhatThereIs) {
    // Makers that turn CRLF into LF keep the source's length in record 0 and
    // fill each record with less than its size.
    std::string long_text;
    for (int i = 0; long_text.size() < 70000; ++i) long_text += "ligne " + std::to_string(i) + "\n";
    std::vector<ByteVec> long_records;
    for (std::size_t at = 0; at < long_text.size(); at += 4000)
        long_records.push_back(to_bytes(long_text.substr(at, 4000)));
    const struct {
        const char* what;
        ByteVec file;
        std::string text;
        std::uint32_t declared;
        std::vector<std::uint32_t> page_starts;
    } cases[] = {
        {"stored", palmdoc_raw(1, 5, {to_bytes("abc"), to_bytes("d")}), "abcd", 5, {0}},
        {"LZ77", palmdoc_raw(2, 9, {b({'a', 'b', 0x80, 0x10}), b({0xC1})}), "ababa A", 9, {0}},
        {"every record short, two pages", palmdoc_raw(1, 72000, long_records), long_text, 72000, {0, 65528}},
        {"stored, longer than the whole file", palmdoc_raw(1, 4000, {to_bytes("abc")}), "abc", 4000, {0}},
        {"LZ77, more than five times the file", palmdoc_raw(2, 4096, {to_bytes("xyz")}), "xyz", 4096, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto doc = readtest::open(c.file);
        ASSERT_TRUE(doc) << doc.error().message();
        EXPECT_TRUE(text_of(**doc) == c.text);
        // Everything past the text there is stays out of reach.
        EXPECT_EQ((*doc)->header().text_length, c.text.size());
        EXPECT_EQ((*doc)->notes(),
                  std::vector<std::string>{"PalmDoc text of " + std::to_string(c.text.size()) +
                                           " bytes where record 0 says " + std::to_string(c.declared) + ": the " +
                                           std::to_string(c.text.size()) + " bytes are read"});
        const auto& starts = read::page::page_starts(**doc);
        ASSERT_TRUE(starts);
        EXPECT_EQ(*starts, c.page_starts);
        std::vector<std::uint8_t> out;
        EXPECT_TRUE(read::page::page_text(**doc, 0, static_cast<std::uint32_t>(c.text.size()), out));
        EXPECT_FALSE(read::page::page_text(**doc, 0, c.declared, out));
    }
    // A whole text has no note.
    const auto whole = readtest::open(palmdoc_raw(1, 4, {to_bytes("abc"), to_bytes("d")}));
    ASSERT_TRUE(whole);
    EXPECT_TRUE((*whole)->notes().empty());
}

TEST(PalmDoc, UnsoundTextRecordRange) {
    // open_document hands over the offsets of the bytes it reads; the reader
    // still checks them against the bytes it is given, here a cut copy.
    const ByteVec whole = palmdoc_raw(1, 3, {to_bytes("abc")});
    const auto offsets = read::palm::record_offsets(whole);
    ASSERT_TRUE(offsets);
    const ByteVec cut(whole.begin(), whole.end() - 1);
    read::palm::PalmHeader header;
    EXPECT_EQ(outcome(read::doc::read_palmdoc(header, cut, *offsets)), "truncated file: PalmDoc text record");
}

TEST(PalmDoc, ReadingStopsOnceTheTextIsComplete) {
    // The second record is damaged but never looked at.
    const auto doc = readtest::open(palmdoc_raw(1, 10, {to_bytes("0123456789abcdefghij"), b({0x80})}, 20));
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(text_of(**doc), "0123456789");
}

TEST(PalmDoc, CompressedAndStoredRoundTrip) {
    std::mt19937 rng(7);
    std::string mixed;
    const char* words[] = {"the ", "quick ", "brown\n", "fox ", "\xE9t\xE9 ", "\x01\x02", "\x80\x81\xFF", "  "};
    while (mixed.size() < 50000) mixed += words[rng() % std::size(words)];
    std::string noise;
    for (int i = 0; i < 9000; ++i) noise += static_cast<char>(rng());

    for (const std::string* text : {&mixed, &noise}) {
        for (std::uint16_t compression : {1, 2}) {
            for (std::uint16_t record_size : {4096, 1000, 0}) {
                PalmDocFile f;
                f.text = *text;
                f.compression = compression;
                f.record_size = record_size;
                f.modified = 3792054896;
                const auto doc = readtest::open(f.build());
                ASSERT_TRUE(doc) << doc.error().message();
                EXPECT_EQ(text_of(**doc), *text);
                const auto& h = (*doc)->header();
                EXPECT_EQ(h.text_length, text->size());
                EXPECT_EQ(h.charset_number, 2252);
                EXPECT_EQ(h.date, (read::CalendarDate{2024, 2, 29, 12, 34, 56}));
                EXPECT_EQ(h.sections, decltype(h.sections){});
                EXPECT_EQ(h.record_count, (*doc)->record_count());
                // The caches of a PalmDoc are filled at opening.
                const auto* starts = (*doc)->caches().page_starts.get();
                ASSERT_TRUE(starts && *starts);
                EXPECT_EQ(**starts, read::doc::palmdoc_page_starts((*doc)->palmdoc_text()));
                const auto bookmarks = (*doc)->bookmarks();
                ASSERT_TRUE(bookmarks);
                EXPECT_TRUE(bookmarks->empty());
            }
        }
    }
}

TEST(PalmDoc, PageStarts) {
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::size_t> line_feeds;
        std::vector<std::uint32_t> starts;
    };
    const Case cases[] = {
        {"empty text", 0, {}, {0}},
        {"exactly one full page", 65536, {}, {0}},
        {"one byte more, no line feed", 65537, {}, {0, 65536}},
        {"line feed in the second half", 65537, {40000}, {0, 40001}},
        {"line feed at the lowest place allowed", 65537, {32768}, {0, 32769}},
        {"line feed too early", 65537, {20000}, {0, 65536}},
        {"last of several line feeds wins", 65537, {33000, 50000, 65535}, {0, 65536}},
        {"line feed just past the page", 65537, {65536}, {0, 65536}},
        {"three pages", 150000, {40000, 100000}, {0, 40001, 100001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVec text(c.size, 'x');
        for (auto at : c.line_feeds) text[at] = '\n';
        EXPECT_EQ(read::doc::palmdoc_page_starts(text), c.starts);
    }
}

TEST(PalmDoc, CharsetFromTheText) {
    const struct {
        const char* what;
        std::string text;
        std::uint16_t charset;
    } cases[] = {
        {"ASCII", "plain\n", 2252},
        {"windows-1252", "caf\xE9\n", 2252},
        {"UTF-8 with a multi-byte sequence", "caf\xC3\xA9\n", 106},
        {"UTF-8 cut in a sequence", "caf\xC3", 2252},
        {"a surrogate is not UTF-8", "\xED\xA0\x80", 2252},
        {"an overlong form is not UTF-8", "\xC0\xAF", 2252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PalmDocFile f;
        f.text = c.text;
        auto doc = read::doc::open_document(f.database().build());
        ASSERT_TRUE(doc) << doc.error().message();
        EXPECT_EQ((*doc)->header().charset_number, c.charset);
    }
}

TEST(PalmDoc, Utf8PageCutsKeepCharactersWhole) {
    const struct {
        const char* what;
        std::size_t lead_at;  // a three-byte sequence starts here
        std::vector<std::uint32_t> starts;
    } cases[] = {
        {"the cut falls after the sequence", 65533, {0, 65536}},
        {"the cut falls on its last byte", 65534, {0, 65534}},
        {"the cut falls on its second byte", 65535, {0, 65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVec text(70000, 'x');
        const std::uint8_t euro[] = {0xE2, 0x82, 0xAC};
        std::copy(std::begin(euro), std::end(euro), text.begin() + static_cast<std::ptrdiff_t>(c.lead_at));
        EXPECT_EQ(read::doc::palmdoc_page_starts(text, true), c.starts);
    }
}

TEST(PalmDoc, PalmDates) {
    const std::pair<std::uint32_t, read::CalendarDate> cases[] = {
        {0, {0, 0, 0, 0, 0, 0}},
        {1, {1904, 1, 1, 0, 0, 1}},
        {31622399, {1904, 12, 31, 23, 59, 59}},  // 1904 is a leap year
        {3034713600, {2000, 3, 1, 0, 0, 0}},     // 2000 is a leap year
        {3792054896, {2024, 2, 29, 12, 34, 56}},
        {4294967295, {2040, 2, 6, 6, 28, 15}},
    };
    for (const auto& [seconds, date] : cases) EXPECT_EQ(read::doc::palm_date(seconds), date) << seconds;

    // The creation date stands in for a modification date of 0.
    PalmDocFile f;
    f.text = "x";
    f.created = 1;
    const auto doc = readtest::open(f.build());
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)->header().date, (read::CalendarDate{1904, 1, 1, 0, 0, 1}));
}

namespace {

// The record decoded token by token, the plainest way: the text, or the
// error's display text.
std::string plain_decode(const ByteVec& in, std::size_t limit) {
    std::string out;
    const auto too_long = "damaged file: PalmDoc record longer than its maximum size";
    for (std::size_t i = 0; i < in.size();) {
        const unsigned b = in[i++];
        if (b >= 0xC0) {
            out += ' ';
            out += static_cast<char>(b & 0x7F);
        } else if (b >= 0x80) {
            if (i == in.size()) return "truncated file: PalmDoc back-reference";
            const unsigned w = (b << 8) | in[i++];
            const std::size_t distance = (w >> 3) & 0x7FF;
            if (distance == 0 || distance > out.size()) return "damaged file: PalmDoc back-reference before its record";
            for (unsigned k = 0; k < (w & 7) + 3; ++k) out += out[out.size() - distance];
        } else if (b >= 1 && b <= 8) {
            if (in.size() - i < b) return "truncated file: PalmDoc literal run";
            out.append(in.begin() + static_cast<std::ptrdiff_t>(i), in.begin() + static_cast<std::ptrdiff_t>(i + b));
            i += b;
        } else {
            out += static_cast<char>(b);
        }
        if (out.size() > limit) return too_long;
    }
    return out;
}

// The record decoder's answer for `in` in a window of `limit` bytes, text or
// error, is the plain decoder's, and the bytes on either side of the window
// are left alone. The walk over the record's tokens fails as it does, or
// gives the text's length and whether it holds a byte beyond ASCII, and one
// of a few such bytes (chosen by the round), and where the first of each
// lies. Told to stop at the first byte beyond ASCII, it stops there, or
// walks the whole record as before.
void expect_plain_decoding(const ByteVec& in, std::size_t limit, int round) {
    constexpr std::size_t GUARD = 32;
    ByteVec buffer(limit + 2 * GUARD, 0xEE);
    const auto got = read::doc::decode_palmdoc_record(in, std::span(buffer).subspan(GUARD, limit));
    const std::string result =
        got ? std::string(buffer.begin() + GUARD, buffer.begin() + GUARD + static_cast<std::ptrdiff_t>(*got))
            : got.error().message();
    ASSERT_EQ(result, plain_decode(in, limit)) << "round " << round;
    ASSERT_EQ(ByteVec(buffer.begin(), buffer.begin() + GUARD), ByteVec(GUARD, 0xEE)) << "round " << round;
    ASSERT_EQ(ByteVec(buffer.end() - GUARD, buffer.end()), ByteVec(GUARD, 0xEE)) << "round " << round;

    std::array<bool, 256> wanted{};
    for (unsigned k = 0; k < 8; ++k) wanted[0x80 + (static_cast<unsigned>(round) * 37 + k * 13) % 128] = true;
    const auto walked = read::doc::scan_palmdoc_record(in, limit, wanted);
    // The walk without 256-bit vectors answers alike, field for field.
    const auto narrow = read::doc::detail::scan_palmdoc_record_narrow(in, limit, wanted);
    const auto fields = [](const read::Result<read::doc::RecordBytes>& w) {
        return w ? std::tuple(std::string(), w->length, w->wanted, w->high, w->first_wanted, w->first_high)
                 : std::tuple(w.error().message(), std::size_t{0}, false, false, std::size_t{0}, std::size_t{0});
    };
    ASSERT_EQ(fields(narrow), fields(walked)) << "round " << round;
    ASSERT_EQ(walked.has_value(), got.has_value()) << "round " << round;
    const auto until_high = read::doc::scan_palmdoc_record(in, limit, wanted, true);
    if (!got) {
        ASSERT_EQ(walked.error().message(), result) << "round " << round;
        // Stopped before the flaw, or failing at it.
        if (until_high) {
            ASSERT_TRUE(until_high->stopped) << "round " << round;
        } else {
            ASSERT_EQ(until_high.error().message(), result) << "round " << round;
        }
        return;
    }
    ASSERT_EQ(walked->length, result.size()) << "round " << round;
    const auto high = [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; };
    const auto is_wanted = [&](char c) { return wanted[static_cast<std::uint8_t>(c)]; };
    const auto first_high = std::find_if(result.begin(), result.end(), high);
    const auto first_wanted = std::find_if(result.begin(), result.end(), is_wanted);
    ASSERT_FALSE(walked->stopped) << "round " << round;
    ASSERT_EQ(walked->high, first_high != result.end()) << "round " << round;
    ASSERT_EQ(walked->wanted, first_wanted != result.end()) << "round " << round;
    if (walked->high) {
        ASSERT_EQ(walked->first_high, first_high - result.begin()) << "round " << round;
    }
    if (walked->wanted) {
        ASSERT_EQ(walked->first_wanted, first_wanted - result.begin()) << "round " << round;
    }

    ASSERT_TRUE(until_high) << "round " << round;
    if (until_high->stopped) {
        ASSERT_TRUE(until_high->high) << "round " << round;
        ASSERT_EQ(until_high->first_high, walked->first_high) << "round " << round;
        // Decoding resumed where it stopped, the text before put in place,
        // gives the whole text.
        ASSERT_LE(until_high->resume_out, until_high->first_high) << "round " << round;
        ByteVec resumed(limit, 0xEE);
        std::copy_n(result.begin(), until_high->resume_out, resumed.begin());
        const auto n =
            read::doc::decode_palmdoc_record_from(in, until_high->resume_in, until_high->resume_out, resumed);
        ASSERT_TRUE(n) << "round " << round;
        ASSERT_EQ(std::string(resumed.begin(), resumed.begin() + static_cast<std::ptrdiff_t>(*n)), result)
            << "round " << round;
    } else {
        ASSERT_EQ(std::tuple(until_high->length, until_high->high, until_high->wanted),
                  std::tuple(walked->length, walked->high, walked->wanted))
            << "round " << round;
    }
}

}  // namespace

TEST(PalmDoc, RecordDecoderAndWalkAgreeWithPlainDecoding) {
    // Random token streams, mostly sound, at every length around the fast
    // loop's margins and with windows from tight to roomy; the window sits
    // between guard bytes that must stay untouched. The last rounds are records of a few thousand bytes, raw runs rare:
    // the walk takes most of them a span at a time, near the record's start
    // (where distances are checked against it) and past the longest distance.
    std::mt19937 rng(5);
    for (int round = 0; round < 4400; ++round) {
        ByteVec in;
        const bool long_record = round >= 4000;
        const std::size_t tokens = long_record ? 400 + rng() % 1200 : rng() % 60;
        std::size_t produced = 0;
        for (std::size_t t = 0; t < tokens; ++t) {
            const unsigned pick = rng() % 10;
            if (pick < 4) {
                in.push_back(static_cast<std::uint8_t>(9 + rng() % 119));
                produced += 1;
            } else if (pick < 6) {
                in.push_back(static_cast<std::uint8_t>(0xC0 + rng() % 64));
                produced += 2;
            } else if (pick < 8 && produced > 0) {
                // Sound distances, now and then one too far or zero.
                std::size_t distance = 1 + rng() % std::min<std::size_t>(produced, 2047);
                if (rng() % (long_record ? 3000 : 40) == 0) distance = rng() % 2 ? 0 : produced + 1;
                const unsigned length = rng() % 8;
                const unsigned w = 0x8000 | (static_cast<unsigned>(distance) << 3) | length;
                in.push_back(static_cast<std::uint8_t>(w >> 8));
                in.push_back(static_cast<std::uint8_t>(w));
                produced += length + 3;
            } else if (pick < 9 && (!long_record || rng() % 8 == 0)) {
                const unsigned n = 1 + rng() % 8;
                in.push_back(static_cast<std::uint8_t>(n));
                for (unsigned k = 0; k < n; ++k) in.push_back(static_cast<std::uint8_t>(rng()));
                produced += n;
            } else {
                in.push_back(0);
                produced += 1;
            }
        }
        if (rng() % 8 == 0 && !in.empty()) in.pop_back();  // may cut the last token
        const std::size_t room[] = {produced, produced + 1, produced > 3 ? produced - 3 : 0, 4096};
        const std::size_t limit = room[rng() % std::size(room)];
        expect_plain_decoding(in, limit, round);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(PalmDoc, LongRecordsDecodedAndWalkedAgreeWithPlainDecoding) {
    // Whole records of a few hundred tokens, so that tokens and runs of
    // plain literals (up to 70 bytes, longer than one 16-byte copy) fall
    // across every boundary of the fast loop's 64-byte spans; short and
    // overlapping distances, raw runs, 0x00 and the odd bad distance mixed
    // in. Windows from the exact size to a full record.
    std::mt19937 rng(11);
    for (int round = 0; round < 1500; ++round) {
        ByteVec in;
        std::size_t produced = 0;
        const std::size_t tokens = 100 + rng() % 500;
        for (std::size_t t = 0; t < tokens && produced < 4000; ++t) {
            const unsigned pick = rng() % 16;
            if (pick < 5) {
                const std::size_t run = rng() % 4 == 0 ? rng() % 71 : rng() % 9;
                for (std::size_t i = 0; i < run; ++i) in.push_back(static_cast<std::uint8_t>(9 + rng() % 119));
                produced += run;
            } else if (pick < 8) {
                in.push_back(static_cast<std::uint8_t>(0xC0 + rng() % 64));
                produced += 2;
            } else if (pick < 13 && produced > 0) {
                const std::size_t far = std::min<std::size_t>(produced, 2047);
                std::size_t distance = 1 + (rng() % 3 == 0 ? rng() % std::min<std::size_t>(far, 16) : rng() % far);
                if (rng() % 300 == 0) distance = rng() % 2 ? 0 : produced + 1;
                const unsigned length = rng() % 8;
                const unsigned w = 0x8000 | (static_cast<unsigned>(distance) << 3) | length;
                in.push_back(static_cast<std::uint8_t>(w >> 8));
                in.push_back(static_cast<std::uint8_t>(w));
                produced += length + 3;
            } else if (pick < 15) {
                const unsigned n = 1 + rng() % 8;
                in.push_back(static_cast<std::uint8_t>(n));
                for (unsigned k = 0; k < n; ++k) in.push_back(static_cast<std::uint8_t>(rng()));
                produced += n;
            } else {
                in.push_back(0);
                produced += 1;
            }
        }
        if (rng() % 8 == 0 && !in.empty()) in.pop_back();
        const std::size_t room[] = {produced, produced + 1, produced > 20 ? produced - 20 : 0, 4096};
        const std::size_t limit = room[rng() % std::size(room)];
        expect_plain_decoding(in, limit, round);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(PalmDoc, RecordsPassingTheirWindowAtEveryByteFailAlike) {
    // A record of literals, back-references (runs of their first bytes of
    // odd and even length, some cut by a span's end) and space pairs, in a
    // window of every size up to its text: the walk and the decoder fail
    // exactly where the text passes the window, in whatever span that is.
    ByteVec in;
    for (unsigned i = 0; i < 40; ++i) in.push_back(static_cast<std::uint8_t>('a' + i % 26));
    for (unsigned i = 0; in.size() < 600; ++i) {
        const unsigned distance = 20 + i % 17, length = i % 8;
        const unsigned w = 0x8000 | distance << 3 | length;
        in.push_back(static_cast<std::uint8_t>(w >> 8));
        in.push_back(static_cast<std::uint8_t>(w));
        if (i % 3 == 0) in.push_back(static_cast<std::uint8_t>('A' + i % 26));
        if (i % 5 == 0) in.push_back(static_cast<std::uint8_t>(0xC0 + i % 64));
    }
    const std::string text = plain_decode(in, SIZE_MAX);
    for (std::size_t limit = 0; limit <= text.size(); ++limit) {
        expect_plain_decoding(in, limit, static_cast<int>(limit));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(PalmDoc, LargeTextsReadAsInOrder) {
    // Texts of several MiB are decoded on several threads on the guess that
    // records are full; whatever breaks the guess must read as in order.
    std::mt19937 rng(3);
    std::string text;
    const char* words[] = {"the ", "quick ", "brown\n", "fox ", "jumps ", "over ", "lazy ", "dogs. "};
    while (text.size() < (5u << 20) + 1234) text += words[rng() % std::size(words)];
    PalmDocFile f;
    f.text = text;
    const PalmDb full = f.database();
    const std::size_t records = full.records.size() - 1;
    const auto first_of = [&](std::size_t r) {
        return reinterpret_cast<const std::uint8_t*>(text.data()) + (r - 1) * 4096;
    };

    struct Case {
        const char* what;
        std::function<void(PalmDb&)> change;
        std::string expected;  // "text" for the whole text
    };
    const Case cases[] = {
        {"every record full", [](PalmDb&) {}, "text"},
        {"a short record in the middle",
         [&](PalmDb& db) {
             // Record 700 holds 4000 bytes; the text length shrinks to match.
             db.records[700] = palmdoc_compress(std::span(first_of(700), 4000));
             db.records[0] = palmdoc_record0(2, static_cast<std::uint32_t>(text.size() - 96),
                                             static_cast<std::uint16_t>(records), 4096);
         },
         "short"},
        {"a damaged record late in the text",
         [](PalmDb& db) {
             db.records[1200] = b({'a', 0x80, 0x18});
         },
         "damaged file: PalmDoc back-reference before its record"},
        {"an early damaged record comes first",
         [](PalmDb& db) {
             db.records[3] = b({'a', 0x05});
             db.records[1200] = b({'a', 0x80, 0x18});
         },
         "truncated file: PalmDoc literal run"},
        {"a damaged record past the text is never read",
         [&](PalmDb& db) {
             db.records.push_back(b({0x80}));
             db.records[0] = palmdoc_record0(2, static_cast<std::uint32_t>(text.size()),
                                             static_cast<std::uint16_t>(records + 1), 4096);
         },
         "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PalmDb db = full;
        c.change(db);
        const auto doc = readtest::open(db.build());
        if (c.expected == "text" || c.expected == "short") {
            ASSERT_TRUE(doc) << doc.error().message();
            std::string want = text;
            if (c.expected == "short") want.erase(699 * 4096 + 4000, 96);
            EXPECT_TRUE(text_of(**doc) == want);
        } else {
            EXPECT_EQ(outcome(doc), c.expected);
        }
    }
}

TEST(PalmDoc, DeferredTextReadsWhatOpeningDecodes) {
    // Records of 10 bytes: "0123456789", "abcdefghij", then "klm" ends the
    // text. Opening decodes records of other sizes too; read one at a time,
    // they are refused, each when it is read.
    const ByteVec three = b({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    const ByteVec letters = to_bytes("abcdefghij");
    const ByteVec klm = to_bytes("klm");
    struct Case {
        const char* what;
        ByteVec file;
        std::uint64_t from, to;
        std::string expected;  // the text read, or the error's display text
    };
    const Case cases[] = {
        {"the whole text", palmdoc_raw(2, 23, {three, letters, klm}, 10), 0, 23, "0123456789abcdefghijklm"},
        {"across two record borders", palmdoc_raw(2, 23, {three, letters, klm}, 10), 7, 21, "789abcdefghijk"},
        {"inside one record", palmdoc_raw(2, 23, {three, letters, klm}, 10), 12, 14, "cd"},
        {"nothing", palmdoc_raw(2, 23, {three, letters, klm}, 10), 23, 23, ""},
        {"stored records", palmdoc_raw(1, 23, {three, letters, klm}, 10), 8, 23, "89abcdefghijklm"},
        {"a last record longer than the text", palmdoc_raw(2, 22, {three, letters, klm}, 10), 18, 22, "ijkl"},
        {"a damaged record past the text is never read", palmdoc_raw(2, 20, {three, letters, b({'a', 0x05})}, 10), 0,
         20, "0123456789abcdefghij"},
        {"a short record before the last", palmdoc_raw(2, 20, {to_bytes("012345678"), letters, klm}, 10), 0, 20,
         "unsupported document format: PalmDoc text record shorter than its record size"},
        {"a short last record", palmdoc_raw(2, 20, {three, to_bytes("abcdefghi"), klm}, 10), 10, 20,
         "unsupported document format: PalmDoc text record shorter than its record size"},
        {"a damaged record", palmdoc_raw(2, 23, {three, b({'a', 0x05}), klm}, 10), 9, 11,
         "truncated file: PalmDoc literal run"},
        {"a stored record longer than the record size", palmdoc_raw(1, 23, {three, to_bytes("abcdefghijk"), klm}, 10),
         10, 12, "damaged file: PalmDoc record longer than its maximum size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = readtest::open(c.file);
        auto deferred = read::doc::open_document(read::own_bytes(c.file), read::doc::PalmDocText::Deferred);
        ASSERT_TRUE(deferred) << deferred.error().message();
        ASSERT_NE((*deferred)->palmdoc_records(), nullptr);
        EXPECT_TRUE((*deferred)->is_palmdoc());
        EXPECT_TRUE((*deferred)->palmdoc_text().empty());
        if (decoded) {
            EXPECT_EQ((*deferred)->header(), (*decoded)->header());
        }
        std::vector<std::uint8_t> out = to_bytes("kept ");
        const auto r = read::doc::read_deferred_text(**deferred, c.from, c.to, out);
        EXPECT_EQ(r ? std::string(out.begin() + 5, out.end()) : r.error().message(), c.expected);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "kept ");

        // The same through records copied first, as a mapped file hands
        // them out: none (a buffer too small for the first), some, all.
        auto copying = read::doc::open_document(std::make_unique<readtest::CopyingSource>(c.file),
                                                read::doc::PalmDocText::Deferred);
        ASSERT_TRUE(copying);
        const auto first = static_cast<std::uint32_t>(c.from / 10 + 1);
        for (const std::size_t buffer_size : {std::size_t{2}, std::size_t{14}, std::size_t{1024}}) {
            std::vector<std::uint8_t> buffer(buffer_size);
            const read::RecordWindow window = (*copying)->copy_records(first, buffer);
            if (buffer_size == 1024) {
                EXPECT_EQ(window.first, first);
                EXPECT_EQ(window.end, (*copying)->record_count());
            }
            std::vector<std::uint8_t> room(read::doc::deferred_text_room(**copying, c.from, c.to));
            const auto rc = read::doc::read_deferred_text(**copying, c.from, c.to, room, window);
            EXPECT_EQ(rc ? std::string(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(c.to - c.from))
                         : rc.error().message(),
                      c.expected)
                << buffer_size << " bytes of copies";
        }
    }
}

// A source that copies nothing gives an empty window; records are copied
// whole, and only sound ones.
TEST(PalmDoc, RecordWindowsHoldWholeSoundRecords) {
    const ByteVec file = palmdoc_raw(
        2, 23, {b({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}), to_bytes("abcdefghij"), to_bytes("klm")}, 10);
    auto in_memory = read::doc::open_document(read::own_bytes(file), read::doc::PalmDocText::Deferred);
    ASSERT_TRUE(in_memory);
    std::vector<std::uint8_t> buffer(1024);
    EXPECT_TRUE((*in_memory)->copy_records(1, buffer).bytes.empty());

    auto doc =
        read::doc::open_document(std::make_unique<readtest::CopyingSource>(file), read::doc::PalmDocText::Deferred);
    ASSERT_TRUE(doc);
    const auto& offsets = (*doc)->record_offsets();
    // Room for records 1 and 2 and a byte of record 3: two records.
    std::vector<std::uint8_t> two(offsets[3] - offsets[1] + 1);
    const read::RecordWindow w = (*doc)->copy_records(1, two);
    EXPECT_EQ(w.first, 1u);
    EXPECT_EQ(w.end, 3u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const read::Bytes from_window = (*doc)->record(i, w), from_file = (*doc)->record(i);
        EXPECT_TRUE(std::equal(from_window.begin(), from_window.end(), from_file.begin(), from_file.end())) << i;
    }
    EXPECT_TRUE((*doc)->copy_records(4, buffer).bytes.empty());  // no such record
}
