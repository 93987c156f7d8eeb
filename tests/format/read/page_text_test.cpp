// Page text through the block cache, single text blocks of both document
// kinds, and the cache's eviction order.
#include "format/read/page_text.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "format/read/inflate.hpp"
#include "format/read/open_document.hpp"
#include "format/read/text_walk.hpp"
#include "tests/support/isilo_doc.hpp"

using namespace folivex;
using namespace folivex::read;
using testsupport::ByteVec;

namespace {

// Text that compresses, yet differs everywhere: no block is all repeats.
ByteVec sample_text(std::size_t n) {
    // The fixed seed makes each run build the same text, so the expected slices stay stable; the
    // 32-bit product wraps by design. Words vary in number and separator, and the final resize
    // cuts the last one so that exactly n bytes remain.
    ByteVec t;
    std::uint32_t x = 12345;
    while (t.size() < n) {
        x = x * 1103515245 + 12345;
        const std::string word = "mot" + std::to_string((x >> 16) % 500) + (x & 0x100 ? ", " : " ");
        t.insert(t.end(), word.begin(), word.end());
    }
    t.resize(n);
    return t;
}

// EXPECT, not ASSERT, because a function that returns a value cannot use the fatal form. A failed
// open therefore comes back as null, and callers check the pointer before dereferencing it.
std::shared_ptr<const Document> open(const ByteVec& file) {
    auto d = doc::open_document(file);
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : nullptr;
}

}  // namespace

TEST(PageText, RangesThroughTheCache) {
    // 103304 bytes: three full records of 32768 bytes, eight 4096-byte blocks each, then 5000
    // bytes in two blocks. That makes the 26 cached blocks expected once the whole text has been
    // read.
    const ByteVec text = sample_text(3 * 32768 + 5000);
    testsupport::ISiloBuilder b;
    b.text(text);
    const auto d = open(b.build());
    ASSERT_TRUE(d);

    // Nothing is read for an empty range; a range ending on a block boundary
    // reads its own record only.
    ByteVec out;
    ASSERT_TRUE(page::page_text(*d, 100, 100, out));
    EXPECT_EQ(block_cache(*d).size(), 0u);
    ASSERT_TRUE(page::page_text(*d, 4000, 32768, out));
    EXPECT_EQ(out, ByteVec(text.begin() + 4000, text.begin() + 32768));
    EXPECT_EQ(block_cache(*d).size(), 8u);
    // Block numbers run on across records, so 8 is the first block of record 1. An end of 32768 is
    // exclusive and must not pull it in.
    EXPECT_FALSE(block_cache(*d).contains(8));

    // These cross a block edge (4096), a record edge (32768), several records, and the edge before
    // the short last record (98304), then take the very last byte.
    const std::pair<std::uint32_t, std::uint32_t> ranges[] = {
        {0, 1}, {4095, 4097}, {32767, 32769}, {10, 70000}, {98000, 103304}, {0, 103304}, {103303, 103304}};
    for (auto [s, e] : ranges) {
        // The marker byte shows that page_text appends to the caller's buffer; the comparison
        // starts after it.
        ByteVec got{'>'};
        ASSERT_TRUE(page::page_text(*d, s, e, got)) << s;
        EXPECT_EQ(ByteVec(got.begin() + 1, got.end()), ByteVec(text.begin() + s, text.begin() + e)) << s << ".." << e;
    }
    EXPECT_EQ(block_cache(*d).size(), 26u);

    // Several readers of one document at once get the same bytes.
    std::vector<std::jthread> threads;
    std::atomic<int> bad = 0;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The last start is below 100000, so s + 3000 stays under 103304 and no range fails
            // for its bounds. The staggered starts make the threads ask for different, partly
            // shared blocks.
            for (std::uint32_t s = t * 1000; s < 100000; s += 7919) {
                ByteVec got;
                if (!page::page_text(*d, s, s + 3000, got) || got != ByteVec(text.begin() + s, text.begin() + s + 3000))
                    ++bad;
            }
        });
    // Destroying the jthreads joins them, so bad is final before it is compared.
    threads.clear();
    EXPECT_EQ(bad, 0);
}

TEST(PageText, Errors) {
    const ByteVec text = sample_text(40000);
    testsupport::ISiloBuilder b;
    b.text(text);
    b.record0.text_length = 80000;  // more than section 0 holds
    const auto d = open(b.build());
    ASSERT_TRUE(d);
    struct Case {
        const char* name;
        std::uint32_t start, end;
        FormatError error;
    };
    // With the length raised to 80000, later checks can be reached. 70000 / 32768 gives record 2,
    // but section 0 has records 0 and 1. 40000 falls in block 9, whose 3136 bytes end exactly
    // there, so nothing is left to copy.
    const Case cases[] = {
        {"end before start", 10, 9, FormatError::damaged("text range past the end of the text")},
        {"end past the text length", 0, 80001, FormatError::damaged("text range past the end of the text")},
        {"past section 0", 70000, 70010, FormatError::damaged("text block past the records of section 0")},
        {"block past the last record's blocks", 40000, 40010, FormatError::truncated("text block")},
    };
    for (const auto& c : cases) {
        ByteVec out;
        auto r = page::page_text(*d, c.start, c.end, out);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().message();
    }

    // Section 0 claiming more records than the database holds.
    b.record0.section(read::Section::Text).second = 60;
    // The raised count lets record 2 pass the section check, so the database's own record count
    // has to stop it.
    const auto past = open(b.build());
    ByteVec out;
    EXPECT_EQ(page::page_text(*past, 70000, 70010, out).error(),
              FormatError::damaged("text record past the last record"));
    EXPECT_EQ(text_records::read_text_record(*past, b.record0.section(read::Section::Text).second, 0, out).error(),
              FormatError::damaged("text record past the last record"));
    // The smallest index, counted from the section's first record, that falls outside the
    // database.
    const auto n = past->record_count() - b.record0.section(read::Section::Text).first;
    EXPECT_EQ(text_records::read_text_record(*past, n, 0, out).error(),
              FormatError::damaged("text record past the last record"));
}

TEST(PageText, SingleBlocks) {
    const ByteVec text = sample_text(40000);
    testsupport::ISiloBuilder b;
    b.text(text);
    const auto d = open(b.build());
    ASSERT_TRUE(d);
    ByteVec out;
    ASSERT_TRUE(text_records::read_text_record(*d, 1, 1, out));
    EXPECT_EQ(out, ByteVec(text.begin() + 32768 + 4096, text.end()));
    // Asking past the last block succeeds and adds nothing: out keeps the 3136 bytes from the call
    // before.
    ASSERT_TRUE(text_records::read_text_record(*d, 1, 2, out));  // past the record's blocks
    ASSERT_TRUE(text_records::read_text_record(*d, 1, 9, out));
    EXPECT_EQ(out.size(), 40000u - 32768 - 4096);

    testsupport::PalmDocFile p;
    p.text = std::string(5000, 'x');
    p.text[4096] = 'y';
    const auto palm = open(p.build());
    ASSERT_TRUE(palm);
    ByteVec pd;
    ASSERT_TRUE(text_records::read_text_record(*palm, 0, 1, pd));
    EXPECT_EQ(pd.size(), 904u);
    EXPECT_EQ(pd[0], 'y');
    ASSERT_TRUE(text_records::read_text_record(*palm, 0, 2, pd));
    EXPECT_EQ(pd.size(), 904u);
    ByteVec range;
    // Six bytes come from the first block and four from the second.
    ASSERT_TRUE(page::page_text(*palm, 4090, 4100, range));
    EXPECT_EQ(range.size(), 10u);
}

TEST(PageText, EvictsTheLeastRecentlyUsed) {
    BlockCache cache;
    for (std::uint32_t i = 0; i < BlockCache::CAPACITY; ++i) cache.insert(i, ByteVec(10, static_cast<std::uint8_t>(i)));
    ByteVec out;
    // This hit makes block 0 the most recently used, leaving 1 as the oldest. The failed lookup of
    // 1 below must not refresh it, or the next insert would evict 2 instead.
    EXPECT_TRUE(cache.lookup(0, 2, 5, out));
    EXPECT_EQ(out, ByteVec(3, 0));
    EXPECT_FALSE(cache.lookup(1, 0, 11, out));  // cached but too short
    cache.insert(1000, ByteVec(4, 1));
    EXPECT_TRUE(cache.contains(0));
    EXPECT_FALSE(cache.contains(1));
    EXPECT_TRUE(cache.contains(1000));
    cache.insert(0, ByteVec(1, 9));  // already there: kept as it was
    EXPECT_TRUE(cache.lookup(0, 0, 10, out));
    cache.insert(2000, ByteVec(4097, 1));  // longer than a block: not cached, nothing evicted
    EXPECT_FALSE(cache.contains(2000));
    EXPECT_EQ(cache.size(), BlockCache::CAPACITY);
    // 2 is now the oldest entry, so it would be the one lost if the repeated or the oversized
    // insert had evicted anything.
    EXPECT_TRUE(cache.contains(2));
}
