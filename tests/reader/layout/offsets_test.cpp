// Offsets through the runs' offset maps: a decoded page (whose runs carry
// maps) laid out beside the same paragraphs rebuilt in code (whose runs
// carry none, so layout counts characters) must give the same run tables,
// the same offset at every galley position and the same range rectangles,
// in every offset unit and for slices starting and ending inside runs.
#include <gtest/gtest.h>

#include "format/read/open_document.hpp"
#include "layout_support.hpp"
#include "tests/support/isilo_pages.hpp"

namespace folivex::reader::layout {
namespace {

using namespace testing;
using read::offset_map::OffsetPoint;

TEST(OffsetMap, PointsOnlyWhereBytesAndUnitsPart) {
    const charset::OffsetFix fix[] = {{11, 2}};
    struct Case {
        const char* name;
        OffsetUnit unit;
        std::uint8_t width;
        std::string text;
        std::span<const charset::OffsetFix> fixes;
        std::vector<OffsetPoint> points;
    } cases[] = {
        {"ascii in characters", OffsetUnit::Chars, 0, "abc", {}, {}},
        {"anything in bytes", OffsetUnit::Bytes, 0, "a\u00e9\U0001F600", {}, {}},
        {"two accents in a row", OffsetUnit::Chars, 0, "a\u00e9\u00e9b\u00e9", {}, {{1, 1, 2, 2, 1}, {6, 4, 1, 2, 1}}},
        // Four bytes of UTF-8 counting four units are one unit a byte again.
        {"utf-16", OffsetUnit::Utf16, 0, "ab\U0001F600c", {}, {{0, 0, 2, 1, 2}, {6, 8, 1, 1, 2}}},
        // Shift_JIS: a half-width katakana is one byte stored, three of UTF-8.
        {"multibyte", OffsetUnit::Multibyte, 0, "A\uFF71\u3042", {}, {{1, 1, 1, 3, 1}, {4, 2, 1, 3, 2}}},
        {"multibyte with a fix", OffsetUnit::Multibyte, 0, "A\uFF71\u3042", fix, {{1, 1, 2, 3, 2}}},
    };
    for (const auto& c : cases) {
        std::pmr::vector<OffsetPoint> points;
        read::offset_map::append_points(c.unit, c.width, c.text, 10, c.fixes, points);
        EXPECT_EQ(std::vector<OffsetPoint>(points.begin(), points.end()), c.points) << c.name;
    }

    // "a\u00e9\u00e9b\u00e9" in characters: bytes 0 1 3 5 6 8 are characters 0 to 5.
    const std::vector<OffsetPoint> p{{1, 1, 2, 2, 1}, {6, 4, 1, 2, 1}};
    const std::pair<std::uint64_t, std::uint32_t> units[] = {{0, 0}, {1, 1}, {3, 2}, {5, 3}, {6, 4}, {8, 5}};
    for (const auto& [byte, u] : units) {
        EXPECT_EQ(read::offset_map::units_at(p, byte), u) << byte;
        EXPECT_EQ(read::offset_map::byte_at(p, u, 8), u == 5 ? std::nullopt : std::optional<std::uint64_t>(byte));
    }
    std::vector<OffsetPoint> tail;
    read::offset_map::append_points_from(p, 3, 8, tail);
    EXPECT_EQ(tail, (std::vector<OffsetPoint>{{0, 0, 1, 2, 1}, {3, 2, 1, 2, 1}}));
}

struct DocCase {
    const char* name;
    std::uint16_t charset_number;
    std::uint16_t encoding_flags;
    std::string text;  // in the document's charset
    std::uint32_t run_step;
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string utf16(const std::u16string& s, bool big_endian) {
    std::string out;
    for (const char16_t u : s) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

std::vector<DocCase> doc_cases() {
    return {
        {"windows-1252", 2252, 0, repeat("Il \xE9tait une for\xEAt \xAB tr\xE8s \xBB loin, ", 6) + "\nfin.\n", 7},
        {"koi8-r", 2084, 0, repeat("\xF0\xD2\xC9\xD7\xC5\xD4 mir ", 8) + "\n", 5},
        {"utf-8 with a bad byte", 106, 0, repeat("na\xC3\xAFve caf\xC3\xA9 \xF0\x9F\x98\x80 \xFF ok ", 5) + "\n", 9},
        {"utf-16be", 1013, 0, utf16(u"a\u00e9\U0001F600 b \xD800 c\u3042\n" + std::u16string(u"x\u00e9y z\n"), true),
         6},
        {"utf-16le", 1014, 0, utf16(u"Zo\u00eb \U0001F600\U0001F600 kl\u00e4r\n", false), 4},
        // Shift_JIS: 85 40 is stored in two bytes but re-encodes in one (a
        // fix), B1 is a half-width katakana, 82 A0 a hiragana.
        {"shift_jis with fixes", 17, 0, repeat("A\x85\x40\x82\xA0\xB1 b\x82\xA0", 8) + "\n", 5},
        {"gb18030 with fixes", 114, 0, repeat("A\xA2\xE3\x84\x31\xA4\x39 \xB0\xA1", 6) + "\n", 6},
        {"euc-jp with fixes", 18, 0, repeat("\x8F\xA2\xB7\xA1\xC1 x", 8) + "\n", 4},
    };
}

// The paragraph rebuilt in code from the decoded one: the same texts,
// offsets and fixes, without offset maps.
read::page::ParagraphParts unmapped(const Paragraph& p) {
    read::page::ParagraphParts out;
    out.start = p.start;
    out.end = p.end;
    for (const auto& item : p.items()) {
        if (const auto r = item.run())
            out.items.emplace_back(*r);
        else if (const auto im = item.image())
            out.items.emplace_back(*im);
        else
            out.items.emplace_back(LineBreak{});
    }
    for (const auto* b : p.break_properties()) out.break_properties.push_back(*b);
    out.offset_fixes.assign(p.offset_fixes().begin(), p.offset_fixes().end());
    out.properties = p.properties();
    return out;
}

class OffsetMapLayout : public LayoutTest {
protected:
    // Lays the slice out from both blocks and compares what the queries see.
    void compare(const PageBlock& mapped, const PageBlock& walked, const PageSlice& slice, bool expect_map,
                 const std::string& what) {
        const PageBlock m[] = {mapped};
        const PageBlock w[] = {walked};
        const LayoutBox a = lay(m, slice, 120), b = lay(w, slice, 120);
        ASSERT_EQ(a.runs, b.runs) << what;
        if (!a.galley) return;
        const std::string& text = a.galley->job->text;
        for (const auto& r : a.runs) {
            if (expect_map && r.unit_kind != OffsetUnit::Fixed) {
                EXPECT_TRUE(r.mapped) << what;
            }
            points_seen += r.point_count;
            fixes_seen += r.unit_kind == OffsetUnit::Fixed;
        }
        std::size_t chars = 0;
        for (std::size_t i = 0; i < text.size(); ++chars) next_char(text, i);
        for (std::size_t c = 0; c <= chars + 1; ++c)
            ASSERT_EQ(document_offset_at(text, a.runs, c), document_offset_at(text, b.runs, c)) << what << " @" << c;
        const auto la = box_lines(a), lb = box_lines(b);
        ASSERT_EQ(la.size(), lb.size()) << what;
        for (std::size_t i = 0; i < la.size(); ++i) EXPECT_EQ(la[i].offset, lb[i].offset) << what << " row " << i;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        for (std::uint32_t o = mapped.paragraph.start; o < mapped.paragraph.end; ++o) ranges.emplace_back(o, o + 1);
        EXPECT_EQ(range_rects(*a.galley, a.runs, ranges), range_rects(*b.galley, b.runs, ranges)) << what;
    }
    std::size_t points_seen = 0, fixes_seen = 0;
};

TEST_F(OffsetMapLayout, OffsetsThroughTheMapEqualTheCharacterWalk) {
    for (const auto& c : doc_cases()) {
        testsupport::PageDocSpec spec;
        spec.text = c.text;
        spec.charset_number = c.charset_number;
        spec.encoding_flags = c.encoding_flags;
        for (std::uint32_t k = 0; k < spec.text.size(); k += c.run_step) spec.runs.emplace_back(k, (k / c.run_step) % 4);
        const auto doc = read::doc::open_document(spec.build());
        ASSERT_TRUE(doc) << c.name;
        const auto page = read::page::decode_page(**doc, 0);
        ASSERT_TRUE(page) << c.name;
        const auto& h = (*doc)->header();
        const auto charset = charset::document_charset(h.encoding_flags, h.charset_number);
        const std::pair<OffsetUnit, std::uint8_t> units[] = {
            {charset.offset_unit(), charset.index},
            {OffsetUnit::PerRun, 0},
            {OffsetUnit::Bytes, 0},
            {OffsetUnit::Chars, 0},
            {OffsetUnit::Utf16, 0},
            {OffsetUnit::Multibyte, static_cast<std::uint8_t>((charset.index + 1) % 5)},
        };
        points_seen = fixes_seen = 0;
        for (const auto& decoded : page->blocks) {
            const PageBlock walked = block(unmapped(decoded.paragraph));
            const auto items = decoded.paragraph.items();
            for (std::size_t u = 0; u < std::size(units); ++u) {
                style.offset_unit = units[u].first;
                style.multibyte = units[u].second;
                const std::string what = std::string(c.name) + " unit " + std::to_string(u);
                compare(decoded, walked, whole(decoded), u == 0, what);
                // Slices starting, and slices ending, at each character of
                // the first run.
                for (std::uint32_t i = 0; i < items.size(); ++i) {
                    if (!items[i].is_run()) continue;
                    const std::string_view t = items[i].text_run().text;
                    for (std::uint32_t k = 1; k < t.size(); ++k) {
                        if (!is_char_boundary(t, k)) continue;
                        PageSlice from = whole(decoded), to = whole(decoded);
                        from.start_item = i, from.start_byte = k, from.first = 0;
                        to.end_item = i, to.end_byte = k, to.last = 0;
                        compare(decoded, walked, from, u == 0, what + " from " + std::to_string(k));
                        compare(decoded, walked, to, u == 0, what + " to " + std::to_string(k));
                    }
                    break;
                }
            }
        }
        // The cases are chosen so that the maps have points (UTF-8 aside)
        // and the multibyte ones have fixed characters.
        EXPECT_EQ(points_seen > 0, c.charset_number != 106) << c.name;
        EXPECT_EQ(fixes_seen > 0, std::string(c.name).ends_with("fixes")) << c.name;
    }
}

}  // namespace
}  // namespace folivex::reader::layout
