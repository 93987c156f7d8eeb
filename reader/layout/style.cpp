// Layout style, text scale, point-to-pixel lengths and slicing of blocks.
#include "reader/layout/style.hpp"

#include <algorithm>
#include <cmath>

#include "platform/base/numeric.hpp"

namespace folivex::reader::layout {

using read::page::PageBlock;

float size_step_px(std::uint32_t v, std::uint32_t scale) {
    if (v == 0) return 0.0f;
    return size_step_px_min1(v, scale);
}

float size_step_px_min1(std::uint32_t v, std::uint32_t scale) {
    const std::uint64_t px =
        std::uint64_t{v} * STEP_SCALE[TextScale::step_of(scale)] * TextScale::magnification_of(scale) / 72;
    return static_cast<float>(std::max<std::uint64_t>(px, 1));
}

bool operator==(const LayoutStyle& a, const LayoutStyle& b) {
    const bool multibyte_equal = a.offset_unit != OffsetUnit::Multibyte || a.multibyte == b.multibyte;
    return a.image_carrier == b.image_carrier && a.carrier_ratio == b.carrier_ratio && a.fonts == b.fonts &&
           a.text_px == b.text_px && a.panel_fill == b.panel_fill && a.window_fill == b.window_fill &&
           a.page_fill == b.page_fill && a.text == b.text && a.muted_text == b.muted_text &&
           a.faint_line == b.faint_line && a.line == b.line && a.accent == b.accent && a.accent_fill == b.accent_fill &&
           a.hit_fill == b.hit_fill && a.on_accent == b.on_accent && a.offset_unit == b.offset_unit &&
           multibyte_equal && a.text_scale == b.text_scale && a.dark == b.dark;
}

void apply_theme(LayoutStyle& s, bool dark) {
    using C = Color32;
    s.dark = dark ? 1 : 0;
    if (!dark) {
        s.panel_fill = C::rgb(244, 243, 239), s.window_fill = C::rgb(255, 255, 255),
        s.page_fill = C::rgb(255, 255, 255);
        s.text = C::rgb(0, 0, 0), s.muted_text = C::rgb(92, 91, 87), s.faint_line = C::rgb(168, 166, 159);
        s.line = C::rgb(226, 224, 218), s.accent = C::rgb(14, 107, 92), s.accent_fill = C::rgb(226, 240, 236);
        s.hit_fill = C::rgb(252, 227, 160), s.on_accent = C::rgb(255, 255, 255);
    } else {
        s.panel_fill = C::rgb(20, 21, 23), s.window_fill = C::rgb(27, 29, 32), s.page_fill = C::rgb(31, 33, 36);
        s.text = C::rgb(232, 230, 225), s.muted_text = C::rgb(169, 167, 161), s.faint_line = C::rgb(107, 106, 102);
        s.line = C::rgb(46, 49, 54), s.accent = C::rgb(92, 201, 178), s.accent_fill = C::rgb(29, 54, 49);
        // A dark amber: light text and the accent of links read on it at
        // 4.5:1 or more, as they do on the light theme's pale yellow.
        s.hit_fill = C::rgb(84, 64, 0), s.on_accent = C::rgb(11, 31, 27);
    }
}

namespace {

float linear(std::uint8_t channel) {
    const float c = static_cast<float>(channel) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float luminance(Color32 c) { return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b); }

Color32 toward_white(Color32 c, float t) {
    const auto mix = [t](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) + t * (255.0f - static_cast<float>(v))));
    };
    return Color32::rgb(mix(c.r), mix(c.g), mix(c.b));
}

}  // namespace

float contrast_ratio(Color32 a, Color32 b) {
    const float la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

Color32 dark_heading_colour(Color32 own, const LayoutStyle& style) {
    constexpr float READABLE = 4.5f;
    const auto readable = [&](Color32 c) {
        return contrast_ratio(c, style.page_fill) >= READABLE && contrast_ratio(c, style.hit_fill) >= READABLE;
    };
    if (readable(own)) return own;
    // The least mix toward white that reads, in 1/64 steps: white itself
    // reads on both dark fills.
    for (int step = 1; step < 64; ++step) {
        const Color32 c = toward_white(own, static_cast<float>(step) / 64.0f);
        if (readable(c)) return c;
    }
    return Color32::rgb(255, 255, 255);
}

namespace {

constexpr std::uint64_t RUN_SPLIT = 8192;    // a run is cut from this slice weight on …
constexpr std::uint64_t RUN_LIMIT = 16384;   // … at white space up to here, else at a character
constexpr std::uint64_t BREAK_SPLIT = 4096;  // a line break closes a slice this heavy

// The slice being filled while a paragraph's items are walked: its weight
// so far (bytes of text, 8 for an image, 1 for a break) and its line breaks.
struct Slicer {
    std::vector<PageSlice>& out;
    std::uint32_t block;
    PageSlice cur;
    std::uint64_t w = 0;
    std::uint32_t n = 0;
    bool image = false;  // the slice holds an image

    // Appends the slice, ended at (end_item, end_byte), and opens the next.
    void close(std::uint32_t end_item, std::uint32_t end_byte, std::uint64_t weight) {
        cur.end_item = end_item;
        cur.end_byte = end_byte;
        cur.bytes = sat_narrow<std::uint32_t>(weight);
        cur.line_breaks = n;
        cur.text_only = image ? 0 : 1;
        out.push_back(cur);
        cur = PageSlice{};
        cur.block = block;
        n = 0;
        image = false;
    }
};

// Where a run is cut when the slice is full from byte m on: at the first
// white space from m if it lies at or before t, else at the character
// boundary at or before max(t, m). Nothing when no space is found and t
// lies past the run: the run's rest then fits.
inline std::optional<std::uint64_t> run_cut(std::string_view text, std::uint64_t m, std::uint64_t t) {
    const std::uint64_t len = text.size();
    for (std::size_t k = m; k < len;) {
        const char32_t c = next_char(text, k);
        if (is_white_space(c)) {
            if (k <= t) return k;
            break;
        }
        if (k > t) break;  // a later space would lie past t
    }
    if (t >= len) return std::nullopt;
    std::uint64_t s = std::max(t, m);
    while (s > 0 && !is_char_boundary(text, s)) --s;
    return s;
}

// Adds text run i to the slices, cutting it as often as its weight asks.
inline void split_run(Slicer& sl, std::string_view text, std::uint32_t i) {
    const std::uint64_t len = text.size();
    std::uint64_t& w = sl.w;
    std::uint64_t h = sl.cur.start_item == i ? std::min<std::uint64_t>(sl.cur.start_byte, len) : 0;
    while (true) {
        if (w + (len - h) < RUN_SPLIT) {
            w += len - h;
            break;
        }
        std::uint64_t m = h + std::max<std::uint64_t>(w < RUN_SPLIT ? RUN_SPLIT - w : 0, 1);
        if (m >= len) {
            w += len - h;
            break;
        }
        while (m < len && !is_char_boundary(text, m)) ++m;
        const std::uint64_t t = h + std::max<std::uint64_t>(w < RUN_LIMIT ? RUN_LIMIT - w : 0, 1);
        const std::optional<std::uint64_t> split = run_cut(text, m, t);
        if (!split) {
            w += len - h;
            break;
        }
        const std::uint64_t s = *split;
        if (s < len)
            sl.close(i, static_cast<std::uint32_t>(s), w + s - h);
        else
            sl.close(i + 1, 0, w + s - h);
        if (s >= len) {
            sl.cur.start_item = i + 1;
            w = 0;
            break;
        }
        sl.cur.start_item = i;
        sl.cur.start_byte = static_cast<std::uint32_t>(s);
        w = len - s;
        if (w < RUN_SPLIT) break;
        w = 0;
        h = s;
    }
}

// From item i on, the items that only add to the slice: runs that keep it
// under RUN_SPLIT (none cut where the slice starts inside it) and line
// breaks that keep it under BREAK_SPLIT, most of a long text. Walked with
// the weight in registers; the index of the first item that needs more.
std::uint32_t add_plain_items(Slicer& sl, const read::page::ItemList& items, std::uint32_t i, std::uint32_t count) {
    using Kind = read::page::PageItem::Kind;
    std::uint64_t w = sl.w;
    std::uint32_t n = sl.n;
    const std::uint32_t cut_item = sl.cur.start_byte != 0 ? sl.cur.start_item : count;
    for (; i < count; ++i) {
        const auto item = items[i];
        const Kind kind = item.kind();
        if (kind == Kind::LineBreak) {
            if (w + 1 >= BREAK_SPLIT) break;
            ++w;
            ++n;
        } else if (kind == Kind::Run && i != cut_item) {
            const std::uint32_t len = item.run_size();
            if (w + len >= RUN_SPLIT) break;
            w += len;
        } else {
            break;
        }
    }
    sl.w = w;
    sl.n = n;
    return i;
}

// Splits a paragraph's items; appends its slices.
void split_paragraph(const read::page::Paragraph& para, std::uint32_t block, std::vector<PageSlice>& out) {
    const auto& items = para.items();
    const auto count = static_cast<std::uint32_t>(items.size());
    const std::size_t first_index = out.size();
    Slicer sl{out, block, {}};
    sl.cur.block = block;
    for (std::uint32_t i = add_plain_items(sl, items, 0, count); i < count;
         i = add_plain_items(sl, items, i + 1, count)) {
        const auto& item = items[i];
        if (item.is_image()) {
            sl.w += 8;
            sl.image = true;
        } else if (item.is_break()) {
            ++sl.w;
            if (sl.w >= BREAK_SPLIT) {
                sl.close(i + 1, 0, sl.w);
                sl.cur.start_item = i + 1;
                sl.w = 0;
            } else {
                ++sl.n;
            }
        } else {
            split_run(sl, item.text_run().text, i);
        }
    }
    if (out.size() == first_index || sl.cur.start_item < count) sl.close(count, 0, sl.w);
    out[first_index].first = 1;
    out.back().last = 1;
}

}  // namespace

std::vector<PageSlice> split_into_slices(std::span<const PageBlock> blocks) {
    std::vector<PageSlice> out;
    for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
        const auto block = sat_narrow<std::uint32_t>(bi);
        if (blocks[bi].kind == PageBlock::Kind::Table) {
            PageSlice s;
            s.kind = PageSlice::Kind::Table;
            s.block = block;
            out.push_back(s);
            continue;
        }
        split_paragraph(blocks[bi].paragraph, block, out);
    }
    return out;
}

}  // namespace folivex::reader::layout
