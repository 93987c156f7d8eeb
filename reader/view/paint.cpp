// Painting boxes, images and highlights through the abstract painter.
#include "reader/view/paint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/base/log.hpp"
#include "reader/layout/queries.hpp"
#include "reader/words.hpp"

namespace folivex::reader::view {

namespace {

using Clock = std::chrono::steady_clock;
// A bullet whose packed colour equals this word is painted in the style's text colour instead; see
// paint_box.
constexpr std::uint32_t TEXT_COLOUR_WORD = 0x8000FE40u;
// Compared before a decode starts, not during it, so the last image may overrun: after decodes of
// 5 and 9 ms the total is 14 and the next image has to wait.
constexpr auto DECODE_BUDGET = std::chrono::milliseconds(12);

// Round half away from zero, saturated to the 32-bit signed range, NaN as 0.
std::int32_t round_sat(float v) {
    if (std::isnan(v)) return 0;
    // Done in double because the upper limit, 2147483647, has no exact float value; the cast below
    // is then reached only by values that fit.
    const double r = std::round(static_cast<double>(v));
    if (r <= -2147483648.0) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(r);
}

Rect moved(Rect r, float dx, float dy) { return {{r.min.x + dx, r.min.y + dy}, {r.max.x + dx, r.max.y + dy}}; }

// Edges touching count as meeting; NaN never blocks.
bool meets(Rect a, Rect b) {
    // Written as a negated "lies apart" test because a comparison with NaN is false, which makes
    // the whole result true.
    return !(a.max.x < b.min.x || b.max.x < a.min.x || a.max.y < b.min.y || b.max.y < a.min.y);
}

Rect intersect(Rect a, Rect b) {
    // Rectangles that lie apart give an inverted result, not an empty one at zero: 0..10 and
    // 20..30 become 20..10. A NaN edge gives way to the other rectangle's edge.
    return {{std::fmax(a.min.x, b.min.x), std::fmax(a.min.y, b.min.y)},
            {std::fmin(a.max.x, b.max.x), std::fmin(a.max.y, b.max.y)}};
}

Color32 scaled(Color32 c, float k) {
    const auto ch = [k](std::uint8_t v) {
        // Adding 0.5 before the cast rounds to the nearest step, and the clamp keeps the cast
        // within a byte. Alpha is scaled along with the colours.
        return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * k + 0.5f, 0.0f, 255.0f));
    };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// Decodes an image, makes a texture of it and caches the outcome. A failure is cached as well, as
// a message in place of the texture, so a broken image is not decoded again while its entry lasts.
// Needs a document and a cache, which paint_image checks first. The pointer returned goes into the
// cache and holds only until that entry is erased.
const ImageCacheEntry* load_image(Painter& painter, ImageSource images, std::uint16_t number) {
    const auto t0 = Clock::now();
    ImageCacheEntry entry;
    auto decoded = read::image::decode_image(*images.document, number);
    if (!decoded) {
        logfile::log(fmt::format("image {}: {}", number, decoded.error().message()));
        entry.result = words::cause(decoded.error());
    } else if (decoded->width == 0 || decoded->height == 0 || decoded->rgba.empty()) {
        entry.result = std::string(words::EMPTY_IMAGE);
    } else if (decoded->rgba.size() / 4 / decoded->width < decoded->height) {
        // The size test divides instead of multiplying, so large dimensions cannot overflow it.
        // For 100 by 50 pixels, 19996 bytes give 4999 pixels and 49 full rows, which is too few.
        // texture_pixels relies on this, as it reads width × height pixels unchecked.
        entry.result = std::string(words::INCOMPLETE_IMAGE);
    } else {
        // At least 1, because texture_pixels divides by this limit.
        auto pixels = texture_pixels(*decoded, std::max<std::uint32_t>(painter.max_texture_side(), 1));
        auto texture = painter.load_texture(pixels.width, pixels.height, pixels.rgba);
        if (texture) {
            entry.bytes = std::uint64_t{pixels.width} * pixels.height * 4;
            entry.result = std::move(texture);
        } else {
            entry.result = std::string(words::EMPTY_IMAGE);
        }
    }
    // Failed decodes count towards the budget too, as does the time spent scaling and loading the
    // texture.
    images.cache->decode_time += Clock::now() - t0;
    images.cache->insert(number, std::move(entry));
    return &images.cache->entries.at(number);
}

// Works out the image and border rectangles, leaves early when none of them can be seen, then
// paints the borders and finally the texture, a plain placeholder or an error message.
void paint_image(Painter& painter, const layout::ImagePlacement& item, const LayoutStyle& style, ImageSource images,
                 Vec2 origin) {
    const float k = painter.pixels_per_point();
    Rect box = moved(item.box, origin.x, origin.y);
    // The whole box is shifted by the distance from its corner to the pixel grid, so its size
    // stays as laid out.
    const float sx = layout::snapped(box.min.x, k) - box.min.x, sy = layout::snapped(box.min.y, k) - box.min.y;
    box = moved(box, sx, sy);
    const auto [T, R, B, L] = item.borders;
    // The image with its borders stands on the bottom edge of the box. With the bottom at 100,
    // borders of 2 and a height of 40, top is 56 and the image covers 58 to 98.
    const float top = box.max.y - (T + item.height + B);
    const Rect img{{box.min.x + L, top + T}, {box.min.x + L + item.width, top + T + item.height}};
    // Same order as the borders: top, right, bottom, left. The top and bottom strips include the
    // corners and the side strips only span the image's height, so no corner is painted twice.
    const Rect strips[4] = {
        {{box.min.x, top}, {img.max.x + R, img.min.y}},
        {{img.max.x, img.min.y}, {img.max.x + R, img.max.y}},
        {{box.min.x, img.max.y}, {img.max.x + R, img.max.y + B}},
        {{box.min.x, img.min.y}, {img.min.x, img.max.y}},
    };
    Rect all = box.united(img);
    for (int i = 0; i < 4; ++i)
        if (item.borders[i] > 0) all = all.united(strips[i]);
    // Must come before the cache lookup: an image out of view is then neither decoded nor marked
    // as used.
    if (!meets(all, painter.clip())) return;
    for (int i = 0; i < 4; ++i) {
        // The negated form skips a NaN width as well as zero and negative ones.
        if (!(item.borders[i] > 0)) continue;
        // Each edge is snapped by itself; strips that share an edge snap it to the same value and
        // leave no gap between them.
        const Rect s = strips[i];
        painter.fill_rect({{layout::snapped(s.min.x, k), layout::snapped(s.min.y, k)},
                           {layout::snapped(s.max.x, k), layout::snapped(s.max.y, k)}},
                          item.border_colours[i], 0);
    }
    if (images.cache == nullptr || images.document == nullptr) {
        painter.fill_rect(img, style.panel_fill, 0);
        return;
    }
    auto& cache = *images.cache;
    const ImageCacheEntry* entry = nullptr;
    if (auto it = cache.entries.find(item.image); it != cache.entries.end()) {
        // Marks the entry as used in this frame, which keeps ImageCache::insert from evicting it
        // before the frame is over.
        it->second.last_used = cache.frame;
        entry = &it->second;
    } else if (cache.decode_time >= DECODE_BUDGET) {
        // The placeholder stands in for now; without the repaint request the image might not
        // appear until something else caused a new frame.
        painter.request_repaint();
        painter.fill_rect(img, style.panel_fill, 0);
        return;
    } else {
        entry = load_image(painter, images, item.image);
    }
    if (const auto* texture = std::get_if<std::shared_ptr<platform::Texture>>(&entry->result)) {
        if (*texture) painter.image(**texture, img);
        return;
    }
    const auto& text = std::get<std::string>(entry->result);
    // The cached result is an error message, shown inside a framed panel the size of the image.
    // Its text is 0.6 of the reading size but at least 8, so a size of 10 gives 8 rather than 6.
    painter.fill_rect(img, style.panel_fill, 3);
    painter.stroke_rect_inside(img, style.faint_line, 3, 1);
    const auto galley = painter.text_galley(text, "folivex-sans", std::max(style.text_px * 0.6f, 8.0f),
                                            style.muted_text, std::max(item.width - 6, 8.0f));
    const Rect old = painter.clip();
    // Keeps a long message inside the frame. The old clip has to be put back afterwards, or
    // whatever is painted next would be cut to this image.
    painter.set_clip(intersect(old, {{img.min.x + 2, img.min.y + 2}, {img.max.x - 2, img.max.y - 2}}));
    if (galley) painter.galley(*galley, {img.min.x + 3, img.min.y + 2}, style.muted_text, GalleyLayers::All);
    painter.set_clip(old);
}

// Handles the box's own galley only; text inside a table goes through collect_range_rects. The
// rectangles are relative to the galley, and pos moves them to the screen when they are painted.
void paint_ranges(Painter& painter, const LayoutBox& box, const LayoutStyle& style, const PaintHits& hits,
                  std::optional<Range> selection, Vec2 pos, float strength) {
    if (!box.galley) return;
    const auto to_screen = [](const std::vector<layout::RangeRect>& rr) {
        std::vector<ScreenRange> out;
        for (const auto& r : rr) out.push_back({r.rect, r.range});
        return out;
    };
    if (!hits.hits.empty()) {
        const auto rects = to_screen(layout::range_rects(*box.galley, box.runs, hits.hits));
        paint_highlights(painter, rects, hits, style, pos, strength);
    }
    if (selection) {
        const Range one[1] = {*selection};
        const auto rects = to_screen(layout::range_rects(*box.galley, box.runs, one));
        paint_selection(painter, rects, style, pos);
    }
}

void paint_table(Painter& painter, const layout::TableLayout& table, const LayoutStyle& style, ImageSource images,
                 Vec2 origin, float phase_x) {
    // Captions come before the visibility test because they are not part of table_rect and may be
    // in view when the grid is not. Captions and cells get no hits or selection here: paint_box
    // lays those over the finished table.
    for (const auto& caption : table.caption)
        if (caption.box)
            paint_box(painter, *caption.box, style, images, {}, std::nullopt, origin.x, origin.y + caption.y, phase_x);
    if (!meets(moved(table.table_rect, origin.x, origin.y), painter.clip())) return;
    if (table.background)
        painter.fill_rect(moved(table.background->first, origin.x, origin.y), table.background->second, 0);
    for (const auto& rule : table.rules) {
        const Rect r = moved(rule.rect, origin.x, origin.y);
        if (meets(r, painter.clip())) painter.fill_rect(r, rule.colour.value_or(style.text), 0);
    }
    for (const auto& cell : table.cells) {
        if (!meets(moved(cell.outer, origin.x, origin.y), painter.clip())) continue;
        if (cell.background)
            painter.fill_rect(moved(cell.background->first, origin.x, origin.y), cell.background->second, 0);
        if (cell.fill) painter.fill_rect(moved(cell.fill->first, origin.x, origin.y), cell.fill->second, 0);
        const Rect content = moved(cell.content, origin.x, origin.y);
        const Rect old = painter.clip();
        // Intersected with the clip in force, so a table nested in a cell stays within the outer
        // cell too.
        painter.set_clip(intersect(old, content));
        for (const auto& placed : cell.boxes)
            if (placed.box)
                paint_box(painter, *placed.box, style, images, {}, std::nullopt, content.min.x,
                          content.min.y + placed.y, phase_x);
        painter.set_clip(old);
    }
}

}  // namespace

// Makes room by evicting the least recently used entries, then stores the new one whatever the
// limits say. With max_bytes 100, a total of 80 and a new entry of 30, an old entry of 20 has to
// go first.
void ImageCache::insert(std::uint16_t image, ImageCacheEntry entry) {
    if (auto it = entries.find(image); it != entries.end()) {
        // An entry of the same number leaves first, so its bytes are not counted twice. The
        // minimum keeps the unsigned total from wrapping below zero.
        total_bytes -= std::min(total_bytes, it->second.bytes);
        entries.erase(it);
    }
    // A sum that wraps counts as UINT64_MAX, so it is taken as too large instead of small.
    while (entries.size() + 1 > max_entries ||
           (total_bytes + entry.bytes < total_bytes ? UINT64_MAX : total_bytes + entry.bytes) > max_bytes) {
        auto victim = entries.end();
        // Only entries last used before this frame can be victims. When none is left the loop
        // gives up and the cache goes over its limits until a later insert.
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.last_used < frame &&
                (victim == entries.end() || it->second.last_used < victim->second.last_used))
                victim = it;
        if (victim == entries.end()) break;
        total_bytes -= std::min(total_bytes, victim->second.bytes);
        entries.erase(victim);
    }
    entry.last_used = frame;
    total_bytes += entry.bytes;
    entries.insert_or_assign(image, std::move(entry));
}

// Makes opaque pixels that fit the texture limit, shrinking by a whole factor when the longer side
// is too large. A side of 5000 with a limit of 2048 gives a factor of 3, so 5000 by 3000 becomes
// 1667 by 1000. max_side must not be 0.
TextureImage texture_pixels(const read::image::DecodedImage& image, std::uint32_t max_side) {
    TextureImage out;
    const std::uint32_t side = std::max(image.width, image.height);
    const std::uint32_t f = side < max_side ? 1 : (side + max_side - 1) / max_side;
    if (f <= 1) {
        out.width = image.width;
        out.height = image.height;
        // Copies exactly width × height pixels; bytes beyond them are dropped.
        out.rgba.assign(image.rgba.begin(), image.rgba.begin() + std::uint64_t{image.width} * image.height * 4);
        for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
        return out;
    }
    // Rounded up, so the columns and rows left over at the right and bottom edges get a pixel of
    // their own.
    out.width = (image.width + f - 1) / f;
    out.height = (image.height + f - 1) / f;
    out.rgba.resize(std::uint64_t{out.width} * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint64_t sum[3] = {0, 0, 0}, n = 0;
            // Blocks at the right and bottom edges are cut off at the image, so n counts the
            // pixels really read. It is at least 1, as each output pixel starts inside the image.
            for (std::uint32_t sy = y * f; sy < std::min(image.height, (y + 1) * f); ++sy)
                for (std::uint32_t sx = x * f; sx < std::min(image.width, (x + 1) * f); ++sx) {
                    const std::uint8_t* p = &image.rgba[(std::uint64_t{sy} * image.width + sx) * 4];
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], ++n;
                }
            std::uint8_t* q = &out.rgba[(std::uint64_t{y} * out.width + x) * 4];
            // Adding half of n rounds to the nearest value: a sum of 11 over 4 pixels gives 3, not
            // 2.
            for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
            q[3] = 255;
        }
    return out;
}

// Gives every second device pixel of a horizontal line, with phase shifting the pattern. At one
// pixel per point, a line from 10 to 14 gives 11 and 13 with phase 0, and 10 and 12 with phase 1.
std::vector<std::pair<std::int32_t, std::int32_t>> dotted_line(float x0, float x1, float y, float phase, float ppp,
                                                               Rect clip) {
    std::vector<std::pair<std::int32_t, std::int32_t>> dots;
    // Held in 64 bits because the values may sit at the 32-bit limits, where the + 1 and the
    // subtraction of the phase below would overflow.
    std::int64_t start = round_sat(x0 * ppp);
    std::int64_t end = round_sat(x1 * ppp);
    if (start >= end) return dots;
    const std::int32_t row = round_sat(y * ppp);
    const std::int64_t p = round_sat(phase * ppp);
    // Only the pixels inside the clip rectangle are visited, so that a wild
    // coordinate cannot make the loop run over the whole 32-bit range.
    const float lo = clip.min.x * ppp, hi = clip.max.x * ppp;
    // A NaN clip edge sets no limit on its side; an infinite one is saturated by round_sat.
    if (!std::isnan(lo)) start = std::max<std::int64_t>(start, static_cast<std::int64_t>(round_sat(std::floor(lo))));
    if (!std::isnan(hi)) end = std::min<std::int64_t>(end, static_cast<std::int64_t>(round_sat(std::ceil(hi))) + 1);
    // The row has one pixel of slack on either side, so rounding cannot drop a line lying right on
    // the clip's edge.
    if (!std::isnan(clip.min.y) && !std::isnan(clip.max.y) &&
        (row < std::floor(clip.min.y * ppp) - 1 || row > std::ceil(clip.max.y * ppp) + 1))
        return dots;
    for (std::int64_t x = start; x < end; ++x)
        if (((x - p) & 1) != 0) dots.emplace_back(static_cast<std::int32_t>(x), row);
    return dots;
}

// Paints from back to front, so the order of the steps decides what covers what. Fills,
// background, frame, list mark and bullet are placed from the box's corner; text, line marks,
// images and the table from the galley's position, held in content. Tables lead back here for each
// box in their captions and cells.
void paint_box(Painter& painter, const LayoutBox& box, const LayoutStyle& style, ImageSource images,
               const PaintHits& hits, std::optional<Range> selection, float x, float y, float phase_x) {
    const Vec2 content{x + box.galley_pos.x, y + box.galley_pos.y};
    for (const auto& f : box.fills) painter.fill_rect(moved(f.rect, x, y), f.colour, 0);
    if (box.background) painter.fill_rect(moved(box.rect, x, y), *box.background, 0);
    if (box.frame) {
        painter.fill_rect(moved(box.rect, x, y), style.panel_fill, 6);
        painter.stroke_rect_inside(moved(box.rect, x, y), style.line, 6, 1);
    }
    if (box.mark_galley && !box.mark_galley->rows.empty())
        painter.galley(*box.mark_galley, {x + box.mark_pos.x, y + box.mark_pos.y}, style.text, GalleyLayers::All);
    if (box.bullet.shape != layout::MarkShape::Shape::None) {
        const Rect r = moved(box.bullet.rect, x, y);
        // Lets a bullet in the default colour follow the current style, while one with a colour of
        // its own keeps it.
        const Color32 colour = box.bullet.colour.packed() == TEXT_COLOUR_WORD ? style.text : box.bullet.colour;
        if (box.bullet.shape == layout::MarkShape::Shape::Square)
            painter.fill_rect(r, colour, 0);
        else
            painter.fill_ellipse({(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2}, {r.width() / 2, r.height() / 2},
                                 colour);
    }
    if (box.galley) {
        // Hits and the selection go over the text's own backgrounds (inline
        // code, marked runs) and under its glyphs, so both stay visible.
        const bool text = !box.galley->rows.empty();
        if (text) painter.galley(*box.galley, content, style.text, GalleyLayers::Backgrounds);
        paint_ranges(painter, box, style, hits, selection, content, 1.0f);
        if (text) painter.galley(*box.galley, content, style.text, GalleyLayers::Ink);
    }
    const float k = painter.pixels_per_point();
    for (const auto& mark : box.line_marks) {
        if (mark.kind == layout::LineMark::Kind::Solid) {
            painter.line({content.x + mark.start.x, content.y + mark.start.y},
                         {content.x + mark.end.x, content.y + mark.end.y}, mark.width, mark.colour);
        } else {
            // Only the start's y is used, so a dotted mark is always level. The dots are device
            // pixels, and the mark's width plays no part.
            const auto d = dotted_line(mark.start.x + content.x, mark.end.x + content.x, mark.start.y + content.y,
                                       phase_x, k, painter.clip());
            if (!d.empty()) painter.dots(d, mark.colour);
        }
    }
    if (box.overlay_galley && !box.overlay_galley->rows.empty())
        painter.galley(*box.overlay_galley, {content.x + 0.6f, content.y}, style.text, GalleyLayers::All);
    for (const auto& image : box.images) paint_image(painter, image, style, images, content);
    if (box.table) {
        paint_table(painter, *box.table, style, images, content, phase_x);
        if (!hits.hits.empty()) {
            std::vector<ScreenRange> rects;
            // Takes x and y rather than content, because collect_range_rects adds the galley
            // position itself. The rectangles come back in screen coordinates, hence the zero
            // offset below.
            collect_range_rects(box, hits.hits, rects, x, y);
            // These highlights lie over the glyphs of the finished table, unlike those of plain
            // text, so they are painted weaker to leave the words readable.
            paint_highlights(painter, rects, hits, style, {0, 0}, 0.55f);
        }
        if (selection) {
            std::vector<ScreenRange> rects;
            const Range one[1] = {*selection};
            collect_range_rects(box, one, rects, x, y);
            paint_selection(painter, rects, style, {0, 0});
        }
    }
}

// Cuts the areas from start on to the clip and closes the gaps in place; those before start stay
// as they are. A link from 90 to 130 under a clip ending at 100 keeps 90 to 100.
void clip_link_areas(std::vector<layout::LinkArea>& list, std::size_t start, Rect clip) {
    std::size_t out = start;
    for (std::size_t i = start; i < list.size(); ++i) {
        Rect r = list[i].rect;
        if (!std::isnan(clip.min.x)) r.min.x = std::fmax(r.min.x, clip.min.x);
        if (!std::isnan(clip.min.y)) r.min.y = std::fmax(r.min.y, clip.min.y);
        if (!std::isnan(clip.max.x)) r.max.x = std::fmin(r.max.x, clip.max.x);
        if (!std::isnan(clip.max.y)) r.max.y = std::fmin(r.max.y, clip.max.y);
        // Areas with no width or height left are dropped, as are those with NaN edges. Writing in
        // place works because out never runs ahead of i.
        if (r.max.x - r.min.x > 0 && r.max.y - r.min.y > 0) list[out++] = {r, list[i].link};
    }
    list.resize(out);
}

// Follows the same offsets as paint_box and paint_table, so that links can be hit where they are
// painted; a change to the placing there is needed here as well.
void collect_link_areas(const LayoutBox& box, std::vector<layout::LinkArea>& out, float x, float y) {
    const float cx = x + box.galley_pos.x, cy = y + box.galley_pos.y;
    for (const auto& link : box.links) out.push_back({moved(link.rect, cx, cy), link.link});
    if (!box.table) return;
    for (const auto& caption : box.table->caption)
        if (caption.box) collect_link_areas(*caption.box, out, cx, cy + caption.y);
    for (const auto& cell : box.table->cells) {
        // Marks where this cell's links begin, so that the clipping leaves earlier cells alone.
        // Links of a nested table are clipped by its own cells and then again by this one.
        const std::size_t start = out.size();
        const Rect content = moved(cell.content, cx, cy);
        for (const auto& placed : cell.boxes)
            if (placed.box) collect_link_areas(*placed.box, out, content.min.x, content.min.y + placed.y);
        clip_link_areas(out, start, content);
    }
}

// Collects the screen rectangles of the ranges in a box and, through its table, in all captions
// and cells. Each rectangle keeps the index of its range in ranges, which paint_highlights uses to
// find the current hit.
void collect_range_rects(const LayoutBox& box, std::span<const Range> ranges, std::vector<ScreenRange>& out, float x,
                         float y) {
    const float cx = x + box.galley_pos.x, cy = y + box.galley_pos.y;
    if (box.galley)
        for (const auto& r : layout::range_rects(*box.galley, box.runs, ranges))
            out.push_back({moved(r.rect, cx, cy), r.range});
    if (!box.table) return;
    for (const auto& caption : box.table->caption)
        if (caption.box) collect_range_rects(*caption.box, ranges, out, cx, cy + caption.y);
    for (const auto& cell : box.table->cells) {
        const std::size_t start = out.size();
        const Rect content = moved(cell.content, cx, cy);
        for (const auto& placed : cell.boxes)
            if (placed.box) collect_range_rects(*placed.box, ranges, out, content.min.x, content.min.y + placed.y);
        // The same clipping as link areas, on the range rectangles.
        std::vector<layout::LinkArea> tmp;
        for (std::size_t i = start; i < out.size(); ++i) tmp.push_back({out[i].rect, 0});
        std::vector<std::uint64_t> idx;
        for (std::size_t i = start; i < out.size(); ++i) idx.push_back(out[i].range);
        out.resize(start);
        for (std::size_t i = 0; i < tmp.size(); ++i) {
            // Clipped one at a time because clip_link_areas drops empty areas: run on the whole
            // list, it would shift the rectangles against their indexes in idx.
            std::vector<layout::LinkArea> one{tmp[i]};
            clip_link_areas(one, 0, content);
            if (!one.empty()) out.push_back({one[0].rect, idx[i]});
        }
    }
}

// The rectangles must come from the same hits, as r.range is an index into hits.hits. Strength
// weakens the fill only; the outline of the current hit keeps the full accent colour.
void paint_highlights(Painter& painter, std::span<const ScreenRange> rects, const PaintHits& hits,
                      const LayoutStyle& style, Vec2 offset, float strength) {
    const Color32 fill = scaled(style.hit_fill, strength);
    for (const auto& r : rects) {
        Rect rect = moved(r.rect, offset.x, offset.y);
        // Widened by 2 on both sides, so the highlight reaches a little past the letters.
        rect.min.x -= 2;
        rect.max.x += 2;
        painter.fill_rect(rect, fill, 3);
        if (hits.current && r.range < hits.hits.size() && hits.hits[r.range] == *hits.current)
            painter.stroke_rect_outside(rect, style.accent, 3, 1.5f);
    }
}

void paint_selection(Painter& painter, std::span<const ScreenRange> rects, const LayoutStyle& style, Vec2 offset) {
    // Scaled down to 0.3 of the accent, alpha included, so that text beneath the selection in a
    // table still shows through.
    const Color32 fill = scaled(style.accent, 0.3f);
    for (const auto& r : rects) painter.fill_rect(moved(r.rect, offset.x, offset.y), fill, 0);
}

}  // namespace folivex::reader::view
