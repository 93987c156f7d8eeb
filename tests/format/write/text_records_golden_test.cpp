// The text records' bytes pinned for inputs of every kind the compressor
// meets: prose, bytes that do not compress, long runs, two-letter noise and
// the blocks that make the match search work hardest. Each case is the
// CRC-32 (zlib) and the length of all its records, recorded before the
// compressor was made faster; any change of a single output bit shows here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format/write/text_records.hpp"
#include "tests/format/write/zlib_check.hpp"

namespace folivex::write::text_records {
namespace {

using ByteVec = std::vector<std::uint8_t>;

struct Lcg {
    std::uint32_t x;
    std::uint32_t next() { return (x = x * 1103515245u + 12345u) >> 16; }
};

// Words of varied length and frequency, with commas, full stops and line
// breaks: close enough to prose for the matcher's usual paths.
ByteVec prose(std::size_t size, std::uint32_t seed) {
    static const char* const WORDS[] = {
        "the",        "of",      "and",       "to",         "a",      "in",       "that",    "is",
        "was",        "he",      "for",       "it",         "with",   "as",       "his",     "on",
        "be",         "at",      "by",        "had",        "reader", "document", "license", "software",
        "permission", "notice",  "copyright", "distribute", "modify", "warranty", "without", "merchantability",
        "page",       "chapter", "river",     "mountain",   "l'été",  "déjà",     "naïve",   "Straße"};
    constexpr std::size_t N = sizeof(WORDS) / sizeof(WORDS[0]);
    Lcg r{seed};
    ByteVec out;
    out.reserve(size + 32);
    std::size_t line = 0;
    while (out.size() < size) {
        // Skewed towards the first words, as real texts are.
        const std::size_t w = (r.next() % N) * (r.next() % N) / N;
        const std::string word = WORDS[w];
        out.insert(out.end(), word.begin(), word.end());
        line += word.size() + 1;
        const std::uint32_t p = r.next() % 100;
        if (p < 6) out.push_back(',');
        if (p >= 6 && p < 10) out.push_back('.');
        if (line > 60 + r.next() % 15) {
            out.push_back('\n');
            if (p < 20) out.push_back('\n');
            line = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(size);
    return out;
}

ByteVec noise(std::size_t size, std::uint32_t seed, std::uint32_t alphabet) {
    Lcg r{seed};
    ByteVec out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(alphabet == 256 ? r.next() : 'a' + r.next() % alphabet);
    return out;
}

// Long candidate chains that match far and then miss, bit 7 of the hashed
// byte toggled, runs just past the lazy limit.
ByteVec hard(std::size_t size) {
    ByteVec out(size);
    Lcg r{99};
    for (std::size_t i = 0; i < size; ++i) {
        switch ((i / 8192) % 4) {
            case 0:
                out[i] = (i % 128 == 127) ? static_cast<std::uint8_t>('b' + r.next() % 2) : 'a';
                break;
            case 1:
                out[i] = static_cast<std::uint8_t>((r.next() % 2 ? 0x80 : 0) | 'a');
                break;
            case 2:
                out[i] = (i % 130 < 128) ? 'a' : static_cast<std::uint8_t>('a' + 1 + (i / 130) % 2);
                break;
            default:
                out[i] = (i % 200 == 199) ? static_cast<std::uint8_t>(r.next()) : 'a';
                break;
        }
    }
    return out;
}

// Prose with a repeated paragraph every few kilobytes and spans of noise:
// far matches, stored blocks and coded blocks in one record.
ByteVec mixed(std::size_t size) {
    ByteVec out = prose(size, 7);
    const ByteVec rnd = noise(size, 8, 256);
    for (std::size_t at = 0; at + 3000 < size; at += 9000) {
        std::copy(out.begin(), out.begin() + 700, out.begin() + static_cast<std::ptrdiff_t>(at + 1500));
        if (at % 27000 == 0)
            std::copy(rnd.begin() + static_cast<std::ptrdiff_t>(at),
                      rnd.begin() + static_cast<std::ptrdiff_t>(at + 2000),
                      out.begin() + static_cast<std::ptrdiff_t>(at + 2500));
    }
    return out;
}

struct Digest {
    std::uint32_t crc = 0;
    std::size_t size = 0;
    std::size_t records = 0;
    friend bool operator==(const Digest&, const Digest&) = default;
};

std::ostream& operator<<(std::ostream& os, const Digest& d) {
    return os << "{0x" << std::hex << d.crc << std::dec << ", " << d.size << ", " << d.records << "}";
}

Digest digest(const std::vector<std::vector<std::uint8_t>>& records) {
    Digest d;
    uLong crc = crc32(0, nullptr, 0);
    for (const auto& r : records) {
        crc = crc32(crc, r.data(), static_cast<uInt>(r.size()));
        d.size += r.size();
    }
    d.crc = static_cast<std::uint32_t>(crc);
    d.records = records.size();
    return d;
}

struct Case {
    const char* name;
    ByteVec text;
    Digest expected;
};

std::vector<Case> cases() {
    return {
        {"one byte", ByteVec{'x'}, {0x1c901278, 52, 1}},
        {"a block and one byte", prose(4097, 1), {0x8d3a2363, 1376, 1}},
        {"a record and one byte", prose(32769, 2), {0xb8133d84, 10600, 2}},
        {"prose, 300 KB", prose(300000, 3), {0xa9237470, 95888, 10}},
        {"random bytes are stored", noise(70000, 4, 256), {0x4308ead1, 70224, 3}},
        {"two letters", noise(70000, 5, 2), {0x3f7671, 12172, 3}},
        {"sixteen letters", noise(70000, 6, 16), {0xaf1d66a, 39752, 3}},
        {"a run of one byte", ByteVec(70000, 'a'), {0xfaf581c7, 296, 3}},
        {"hard blocks", hard(65536), {0x20571c2f, 3728, 2}},
        {"prose, repeats and noise", mixed(200000), {0xd19de174, 80524, 7}},
    };
}

TEST(TextRecordsGolden, BytesAsRecorded) {
    for (const Case& c : cases()) EXPECT_EQ(digest(text_records(c.text)), c.expected) << c.name;
}

// Every field of two segments, the text by its bytes and its place.
void expect_same_segment(const Segment& a, const Segment& b, const std::string& where) {
    EXPECT_EQ(a.coded, b.coded) << where;
    EXPECT_EQ(a.pad_bytes, b.pad_bytes) << where;
    EXPECT_EQ(a.pad, b.pad) << where;
    EXPECT_EQ(a.stored, b.stored) << where;
    EXPECT_EQ(a.offset, b.offset) << where;
    EXPECT_EQ(a.text.data(), b.text.data()) << where;
    EXPECT_EQ(a.text.size(), b.text.size()) << where;
}

void expect_same_record(const TextRecord& a, const TextRecord& b, const std::string& where) {
    EXPECT_EQ(a.bytes, b.bytes) << where;
    expect_same_segment(a.model, b.model, where + ", model");
    ASSERT_EQ(a.blocks.size(), b.blocks.size()) << where;
    for (std::size_t k = 0; k < a.blocks.size(); ++k)
        expect_same_segment(a.blocks[k], b.blocks[k], where + ", block " + std::to_string(k));
}

std::span<const std::uint8_t> record_text(const ByteVec& text, std::size_t i) {
    return std::span(text).subspan(i * RECORD_TEXT, std::min(RECORD_TEXT, text.size() - i * RECORD_TEXT));
}

// Records are shared out among threads; each must land in its own place
// with the bytes and the segments one thread makes alone.
TEST(TextRecordsGolden, AnyThreadCountGivesTheSameRecords) {
    ByteVec text = prose(1 << 20, 11);
    const ByteVec rnd = noise(40000, 12, 256);
    std::copy(rnd.begin(), rnd.end(), text.begin() + 500000);
    TextRecordWriter one;
    std::vector<TextRecord> alone;
    for (std::size_t i = 0; i * RECORD_TEXT < text.size(); ++i) alone.push_back(one.record(record_text(text, i), true));
    for (const unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
        const auto made = write_records(text, {.keep_segments = true, .threads = threads});
        ASSERT_EQ(made.size(), alone.size()) << threads;
        for (std::size_t i = 0; i < made.size(); ++i)
            expect_same_record(made[i], alone[i], "record " + std::to_string(i) + " on " + std::to_string(threads));
    }
}

// The helper threads make records without their segments, which are then
// read back from the bytes: they must be the segments the coder kept, and a
// compressed record holding a stored block (whose unused coded form the
// bytes lack) must be refused and left as it was.
TEST(TextRecordsGolden, SegmentsReadBackFromTheBytesAreTheKeptOnes) {
    const ByteVec texts[] = {ByteVec{'x'},       prose(4097, 1),       prose(32769, 2), hard(65536),
                             noise(70000, 5, 2), noise(33000, 4, 256), mixed(200000)};
    for (const ByteVec& text : texts) {
        for (const bool stored : {false, true}) {
            TextRecordWriter writer;
            for (std::size_t i = 0; i * RECORD_TEXT < text.size(); ++i) {
                const auto t = record_text(text, i);
                const std::string where =
                    std::to_string(text.size()) + " bytes, record " + std::to_string(i) + (stored ? ", stored" : "");
                const TextRecord kept = stored ? writer.stored_record(t, true) : writer.record(t, true);
                TextRecord bare;
                writer.record_into(t, bare.bytes, stored);
                ASSERT_EQ(bare.bytes, kept.bytes) << where;
                const bool any_stored =
                    std::any_of(kept.blocks.begin(), kept.blocks.end(), [](const Segment& s) { return s.stored; });
                if (!stored && any_stored) {
                    EXPECT_FALSE(read_back_segments(bare, t, stored)) << where;
                    EXPECT_TRUE(bare.blocks.empty() && bare.model.coded.empty()) << where;
                } else {
                    ASSERT_TRUE(read_back_segments(bare, t, stored)) << where;
                    expect_same_record(bare, kept, where);
                }
            }
        }
    }
}

// A record is kept at its own size, wherever it is made: a long text that
// compresses well must not hold each record's room for its uncompressed
// text (a page of a million links held 85 MB of rooms for 15 MB of records).
TEST(TextRecordsGolden, RecordsAreKeptAtTheirSize) {
    ByteVec text;
    for (int i = 0; text.size() < 40 * RECORD_TEXT; ++i) {
        const std::string line = "file:///srv/site/missing/page" + std::to_string(i) + ".html\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    for (const unsigned threads : {1u, 4u}) {
        const auto made = write_records(text, {.threads = threads});
        ASSERT_EQ(made.size(), (text.size() + RECORD_TEXT - 1) / RECORD_TEXT);
        std::size_t bytes = 0, held = 0;
        for (const TextRecord& r : made) {
            bytes += r.bytes.size();
            held += r.bytes.capacity();
        }
        EXPECT_LT(bytes, text.size() / 4) << threads;  // the text does compress
        EXPECT_EQ(held, bytes) << threads;
    }
    TextRecordWriter writer;
    std::vector<std::uint8_t> out;
    writer.record_into(record_text(text, 0), out);
    EXPECT_EQ(out.capacity(), out.size());
}

// Records begun before the caller's other work: taken, they are
// write_records' own; while one set holds the helpers, another is made on
// its caller alone; stopped without being taken, the helpers let go of the
// text before it is freed (the address sanitizer would see a late read).
TEST(TextRecordsGolden, PendingRecordsAreWriteRecordsOwn) {
    const ByteVec text = mixed(400000);
    const auto expected = write_records(text, {.keep_segments = true, .threads = 1});
    {
        PendingRecords first(text, {});
        PendingRecords second(text, {});
        EXPECT_EQ(first.text().data(), text.data());
        const auto a = second.take(true);
        const auto b = first.take(false);
        ASSERT_EQ(a.size(), expected.size());
        ASSERT_EQ(b.size(), expected.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            expect_same_record(a[i], expected[i], "second, record " + std::to_string(i));
            EXPECT_EQ(b[i].bytes, expected[i].bytes) << "first, record " << i;
            EXPECT_TRUE(b[i].blocks.empty()) << i;
        }
    }
    for (int round = 0; round < 20; ++round) {
        auto owned = std::make_unique<ByteVec>(mixed(300000));
        PendingRecords pending(*owned, {});
        pending.stop();
        owned.reset();
    }
}

// The reader's stored records: every block kept as its text under the
// smallest model; the reading side must give the same text back.
TEST(TextRecordsGolden, StoredRecordsReadBackAsTheirText) {
    const ByteVec texts[] = {ByteVec{'x'}, prose(4097, 1), prose(32769, 2), noise(70001, 4, 256), mixed(200000)};
    for (const ByteVec& text : texts) {
        const auto made = write_records(text, {.threads = 3, .stored = true});
        ASSERT_EQ(made.size(), (text.size() + RECORD_TEXT - 1) / RECORD_TEXT);
        for (std::size_t i = 0; i < made.size(); ++i) {
            const ByteVec piece(
                text.begin() + static_cast<std::ptrdiff_t>(i * RECORD_TEXT),
                text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), (i + 1) * RECORD_TEXT)));
            EXPECT_EQ(writetest::check_text_record(made[i].bytes, piece), "") << text.size() << " record " << i;
            for (std::size_t k = 0; k < MAX_BLOCKS; ++k)
                EXPECT_EQ(made[i].bytes[27 + k] & STORED, k * BLOCK_TEXT < piece.size() ? STORED : 0);
        }
    }
}

// The reader's stored records written straight into its document's room:
// the same bytes, record after record, as made one by one, whatever the
// thread count, for texts ending anywhere in a block or a record.
TEST(TextRecordsGolden, StoredRecordsWrittenInPlaceAreTheRecordsOneByOne) {
    const ByteVec texts[] = {ByteVec{},
                             ByteVec{'x'},
                             prose(4097, 1),
                             prose(RECORD_TEXT, 2),
                             noise(32771, 4, 256),
                             mixed(5 * RECORD_TEXT + 4093)};
    TextRecordWriter writer;
    for (const ByteVec& text : texts) {
        ByteVec expected;
        for (std::size_t i = 0; i * RECORD_TEXT < text.size(); ++i) {
            const TextRecord r = writer.stored_record(record_text(text, i));
            EXPECT_EQ(stored_record_size(record_text(text, i).size()), r.bytes.size()) << text.size() << " " << i;
            expected.insert(expected.end(), r.bytes.begin(), r.bytes.end());
        }
        ASSERT_EQ(stored_records_size(text.size()), expected.size()) << text.size();
        for (const unsigned threads : {1u, 3u, 0u}) {
            ByteVec room(expected.size(), 0xA5);
            write_stored_records_into(text, room, threads);
            EXPECT_EQ(room, expected) << text.size() << " bytes on " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace folivex::write::text_records
