// The reading area and the page view: one frame of the page shown, with its
// pointer input, text selection, links and context menu.
#include "reader/view/view.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "format/charset/mbcs.hpp"
#include "format/read/open_document.hpp"
#include "platform/base/log.hpp"
#include "platform/base/unicode.hpp"
#include "reader/export.hpp"
#include "reader/layout/lines.hpp"
#include "reader/layout/queries.hpp"
#include "reader/layout/text_format.hpp"
#include "reader/nav/links.hpp"
#include "reader/view/frame.hpp"
#include "reader/view/labels.hpp"
#include "reader/view/measure.hpp"
#include "reader/words.hpp"

namespace folivex::reader::view {

namespace {

// The characters of a galley's job text, one per character index.
std::vector<char32_t> galley_chars(const layout::Galley& galley) {
    std::vector<char32_t> out;
    if (!galley.job) return out;
    const std::string_view s = galley.job->text;
    for (std::size_t i = 0; i < s.size();) out.push_back(layout::next_char(s, i));
    return out;
}

layout::OffsetUnit offset_unit_of(const read::Document& document, std::uint8_t& multibyte) {
    const auto& h = document.header();
    const auto cs = charset::document_charset(h.encoding_flags, h.charset_number);
    multibyte = cs.index;
    return cs.offset_unit();
}

// The pointer over the page in this frame, read from the page's invisible
// button.
struct PagePointer {
    bool hovered = false, active = false, pressed = false, double_click = false, dragging = false;
    bool triple_click = false;    // or more clicks in a row
    bool released_click = false;  // released without a drag: a click
    bool need_placed = false;     // the frame needs the placed slices for hit tests
    ImVec2 mouse;
};

// The band's view geometry: the top-left of the page area and its width.
struct PageArea {
    ImVec2 origin;
    float width = 0;
};

// Step 1: the invisible button covering the page takes the pointer. Touch
// mode is set by touches, cleared by other pointer input and kept with the
// page in the toolkit's memory: fingers scroll, the mouse selects.
PagePointer page_pointer(Frame& f, const PageArea& area, float band_top, float band_bottom) {
    const auto& g = f.geometry;
    const float page_h = g.offsets.empty() ? 0.0f : g.offsets.back();
    PagePointer p;
    ImGui::PushID(static_cast<int>(f.page.page.index));
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID touch_id = ImGui::GetID("touch");
    if (f.touch_input) storage->SetBool(touch_id, *f.touch_input);
    const bool touch = storage->GetBool(touch_id, false);
    ImGui::SetCursorScreenPos(area.origin);
    ImGui::InvisibleButton("select", {std::max(area.width, 1.0f), std::max({page_h, band_bottom - band_top, 1.0f})});
    p.hovered = ImGui::IsItemHovered();
    p.active = ImGui::IsItemActive();
    p.pressed = ImGui::IsItemActivated();
    const int clicks = p.hovered ? ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) : 0;
    p.double_click = clicks == 2;
    p.triple_click = clicks >= 3;
    p.dragging = !touch && p.active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 3.0f);
    if (touch && p.active && ImGui::GetIO().MouseDelta.y != 0 && ImGui::GetIO().MouseDelta.y > -1e6f) {
        ImGui::SetScrollY(ImGui::GetScrollY() - ImGui::GetIO().MouseDelta.y);
        f.repaint();
    }
    p.released_click = ImGui::IsItemDeactivated() && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left, 3.0f);
    ImGui::PopID();
    if (p.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    p.need_placed =
        p.active || p.pressed || clicks >= 2 || (p.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right));
    p.mouse = ImGui::GetIO().MousePos;
    return p;
}

// The reading offset `top` when the line holding `offset` is the one at the
// top of the view, else none.
std::optional<std::uint32_t> line_on_top(const LayoutBox& box, std::uint32_t offset, std::optional<std::uint32_t> top) {
    const auto y = layout::line_top_at_position(box, offset);
    if (!y || !top || layout::position_at_y(box, *y) != top) return std::nullopt;
    return top;
}

// Step 2: lays out and paints the slices in the band, keeping the first
// slice's top in place when its measured height replaces the estimate, the
// reading offset at the band's top, and the link areas; returns the slices
// placed for hit tests when the pointer needs them.
std::vector<PlacedSlice> paint_slices(Frame& f, PageViewOutput& out, const PageArea& area, float band_top,
                                      float band_bottom, bool need_placed) {
    auto& state = f.page.view;
    auto& g = f.geometry;
    auto& m = f.measure;
    const auto& slices = f.page.slices;
    ImGuiPainter painter(*ImGui::GetWindowDrawList(), f.text, f.textures, f.repaint);
    std::vector<PlacedSlice> placed;
    const std::size_t first = slices.empty() ? 0 : slice_at(g, band_top);
    std::size_t i = first;
    float top = slices.empty() ? 0.0f : g.offsets[first];
    const Highlights& hl = state.highlights;
    const PaintHits hits{hl.hits, hl.current};
    state.wide_shown = false;
    for (; i < slices.size() && top < band_bottom; ++i) {
        const bool was_measured = g.measured[i] != 0;
        const auto box = slice_layout(m, static_cast<std::uint32_t>(i));
        const auto r = slice_height(m, g, static_cast<std::uint32_t>(i));
        if (!was_measured) {
            ++out.newly_measured;
            if (i == first && top < band_top && r.change != 0) {
                top -= r.change;
                state.scroll_adjust += r.change;
            }
        }
        if (i == first) {
            state.reading_offset = layout::position_at_y(*box, band_top - top);
            if (!state.reading_offset) state.reading_offset = slice_start_offset(f.page.page, slices[i]);
            if (state.kept_place)
                state.kept_place->shown = line_on_top(*box, state.kept_place->offset, state.reading_offset);
        }
        float x = area.origin.x + LEFT_MARGIN;
        const float y = area.origin.y + top;
        if (const auto wide = wide_content_width(*box)) {
            state.wide_shown = true;
            x = slice_ui(f, painter, *box, *wide, {area.origin.x, area.origin.x + area.width}, y,
                         static_cast<std::uint32_t>(i), hits);
        } else {
            paint_box(painter, *box, m.style, f.images, hits, f.selected, x, y, area.origin.x);
            collect_link_areas(*box, state.link_areas, x, y);
        }
        if (need_placed) placed.push_back({x, y, y, y + box->height, box});
        ++out.drawn;
        top += box->height;
    }
    state.visible = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(i)};
    if (f.page.text_layouts.size() > 256)
        std::erase_if(f.page.text_layouts,
                      [&](const auto& e) { return e.first < state.visible.first || e.first >= state.visible.second; });
    return placed;
}

// Step 3: links; hover shows the hand, a click without a drag follows.
void follow_links(const Frame& f, const PagePointer& p, PageViewOutput& out) {
    std::optional<std::uint16_t> link_under;
    for (const auto& a : f.page.view.link_areas)
        if (p.mouse.x >= a.rect.min.x && p.mouse.x < a.rect.max.x && p.mouse.y >= a.rect.min.y &&
            p.mouse.y < a.rect.max.y)
            link_under = a.link;
    if (link_under && p.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (f.images.document) {
            const std::string text = nav::describe_link_number(*f.images.document, f.page.page, *link_under);
            ImGui::SetTooltip("%s", text.c_str());
        }
    }
    if (link_under && p.released_click) out.link_clicked = *link_under;
}

// The word under a double click, as a selection of document offsets.
std::optional<std::pair<std::uint32_t, std::uint32_t>> word_at(std::span<const PlacedSlice> placed, ImVec2 mouse) {
    std::size_t c = placed.size() - 1;
    for (std::size_t k = 0; k < placed.size(); ++k)
        if (placed[k].bottom > mouse.y) {
            c = k;
            break;
        }
    const auto& ps = placed[c];
    const auto hit = layout::galley_hit(*ps.box, mouse.x - ps.x, mouse.y - ps.y);
    if (!hit || !hit->galley) return std::nullopt;
    const auto chars = galley_chars(*hit->galley);
    const auto word = word_around(chars, hit->index);
    if (!word) return std::nullopt;
    const std::string_view text = hit->galley->job->text;
    const auto s = layout::document_offset_at(text, hit->runs, word->first);
    const auto e = layout::document_offset_at(text, hit->runs, word->second);
    if (!s || !e) return std::nullopt;
    return std::pair{*s, *e};
}

// Step 4: selection. A click clears it, a double click selects a word, a
// triple click its paragraph (the release of such a click keeps what it
// selected); a drag selects from where it began and scrolls when it leaves
// the window.
void select_text(Frame& f, const PagePointer& p, std::span<const PlacedSlice> placed) {
    auto& state = f.page.view;
    const auto before = state.selection;
    if (p.released_click && ImGui::GetIO().MouseClickedLastCount[ImGuiMouseButton_Left] < 2) state.selection.reset();
    if (p.double_click && !placed.empty()) {
        state.selection = word_at(placed, p.mouse);
    } else if (p.triple_click) {
        const auto o = hit_test_slices(placed, p.mouse.x, p.mouse.y);
        state.selection = o ? paragraph_range(f.page.page.blocks, *o) : std::nullopt;
    } else if (p.dragging) {
        const ImVec2 origin = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
        if (!state.selection || ImGui::IsMouseClicked(ImGuiMouseButton_Left) || p.pressed) {
            const auto o = hit_test_slices(placed, origin.x, origin.y);
            state.selection = o ? std::optional{std::pair{*o, *o}} : std::nullopt;
        }
        if (state.selection)
            if (const auto o = hit_test_slices(placed, p.mouse.x, p.mouse.y)) state.selection->second = *o;
        const float win_top = ImGui::GetWindowPos().y, win_bottom = win_top + ImGui::GetWindowHeight();
        const float d = p.mouse.y < win_top      ? p.mouse.y - win_top
                        : p.mouse.y > win_bottom ? p.mouse.y - win_bottom
                                                 : 0.0f;
        if (d != 0) {
            ImGui::SetScrollY(ImGui::GetScrollY() + std::clamp(d, -40.0f, 40.0f));
            f.repaint();
        }
    }
    if (before != state.selection) f.repaint();
}

// Step 5: the context menu. A secondary click on text opens it for that
// point, or for the selection when the point lies inside it.
void context_menu(Frame& f, const PagePointer& p, std::span<const PlacedSlice> placed, PageViewOutput& out) {
    auto& state = f.page.view;
    const int id = static_cast<int>(f.page.page.index);
    if (p.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        state.menu_target.reset();
        if (const auto o = hit_test_slices(placed, p.mouse.x, p.mouse.y)) {
            const auto sel = state.selection;
            const std::uint32_t lo = sel ? std::min(sel->first, sel->second) : 0;
            const std::uint32_t hi = sel ? std::max(sel->first, sel->second) : 0;
            if (sel && lo != hi && lo <= *o && *o <= hi)
                state.menu_target = MenuTarget{MenuTarget::InSelection{lo, hi, lo}};
            else
                state.menu_target = MenuTarget{MenuTarget::AtPoint{*o}};
            ImGui::OpenPopup(fmt::format("menu{}", id).c_str());
        }
    }
    if (state.menu_target && ImGui::BeginPopup(fmt::format("menu{}", id).c_str())) {
        if (ImGui::MenuItem(words::MAKE_MARK_HERE.data())) {
            if (const auto* at = std::get_if<MenuTarget::AtPoint>(&state.menu_target->value))
                out.menu_action = PageViewOutput::BookmarkHere{at->offset};
            else if (const auto* in = std::get_if<MenuTarget::InSelection>(&state.menu_target->value))
                out.menu_action = PageViewOutput::BookmarkSelection{in->start, in->end, in->offset};
        }
        if (state.selection && state.selection->first != state.selection->second &&
            ImGui::MenuItem(words::COPY_SELECTION.data()))
            out.menu_action = PageViewOutput::CopySelection{};
        ImGui::EndPopup();
    } else {
        state.menu_target.reset();
    }
}

// Step 6: the page's height as measured so far sizes the scroll area.
void size_page(Frame& f, PageViewOutput& out, const PageArea& area, float band_top, float band_bottom) {
    auto& state = f.page.view;
    auto& g = f.geometry;
    slice_offsets(g);
    state.all_measured = g.unmeasured == 0;
    out.content_height = g.offsets.empty() ? 0.0f : g.offsets.back();
    state.max_offset = std::max(0.0f, out.content_height - (band_bottom - band_top));
    state.viewport_height = band_bottom - band_top;
    ImGui::SetCursorScreenPos(area.origin);
    ImGui::Dummy({1.0f, std::max(out.content_height, 1.0f)});
}

// The page shown between band_top and band_bottom (page coordinates).
void page_view(Frame& f, PageViewOutput& out, float band_top, float band_bottom) {
    const PageArea area{ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail().x};
    const PagePointer pointer = page_pointer(f, area, band_top, band_bottom);
    const auto placed = paint_slices(f, out, area, band_top, band_bottom, pointer.need_placed);
    follow_links(f, pointer, out);
    select_text(f, pointer, placed);
    context_menu(f, pointer, placed, out);
    size_page(f, out, area, band_top, band_bottom);
}

constexpr float MIN_THUMB_LENGTH = 32;

// A saved position is asked for again when the page's geometry or the
// viewport's height changed; otherwise a new geometry (full screen, the side
// panel, a resized window) brings the text that was at the top of the view
// back there, as the same pixel offset of a page laid out at another width
// shows other text. The frames shown in one geometry and height are
// counted, so that background measuring waits for a settled view.
void follow_view_config(PageViewState& state, const GeometryKey& key, float viewport) {
    if (!state.scroll_request && state.saved_position &&
        (!(state.saved_position->key == key) || std::fabs(state.saved_position->viewport_height - viewport) > 0.5f)) {
        state.scroll_request = state.saved_position->request;
        state.request_repeats = 0;
    }
    if (!state.scroll_request && state.last_config && !(state.last_config->key == key) && state.reading_offset) {
        std::uint32_t o = *state.reading_offset;
        if (state.kept_place && state.kept_place->shown == state.reading_offset) o = state.kept_place->offset;
        state.scroll_request = ScrollRequest{ScrollRequest::ToOffset{o}};
        state.request_repeats = 0;
        state.kept_place = KeptPlace{o, std::nullopt};
    }
    if (state.last_config && state.last_config->key == key &&
        std::fabs(state.last_config->viewport_height - viewport) <= 0.5f) {
        if (state.stable_frames < UINT32_MAX) ++state.stable_frames;
    } else {
        state.last_config = ViewConfig{key, viewport};
        state.stable_frames = 0;
    }
}

// The wheel turned on over a page already at its end, or back at its top:
// the reader reads on into the neighbouring page, as the page keys do. The
// offsets are the last frame's, so the turn that brings the view to an edge
// does not also leave the page.
void wheel_past_edge(const PageViewState& state, bool scrolling, PageViewOutput& out) {
    const ImGuiIO& io = ImGui::GetIO();
    if (scrolling || state.frames == 0 || io.MouseWheel == 0 || io.KeyShift || !ImGui::IsWindowHovered()) return;
    if (io.MouseWheel < 0 && state.scroll_offset >= state.max_offset - 0.5f) out.read_on = true;
    if (io.MouseWheel > 0 && state.scroll_offset <= 0.5f) out.read_on = false;
}

// The page's scrolling child window: its scroll set to the target (or moved
// by the measuring's adjustment), the page view drawn in it, and the scroll
// offset it ends at kept.
void page_child(ReadingAreaInputs& in, ReadingAreaInputs::Open& open, LaidOutPage& page, SliceGeometry& g,
                MeasureContext& m, std::optional<float> target, PageViewOutput& out) {
    auto& state = page.view;
    const std::optional<Range> selected =
        state.selection && state.selection->first != state.selection->second
            ? std::optional<Range>{std::minmax(state.selection->first, state.selection->second)}
            : std::nullopt;
    const std::string child = fmt::format("page{}", page.page.index);
    if (target) {
        // The toolkit clamps the scroll to the content of the previous frame,
        // which a page shown for the first time does not have: it would paint
        // this frame at the top, measure the slices there, and the offsets of
        // everything below would move under the target. The page's height is
        // known here, so the target lands in this frame.
        slice_offsets(g);
        ImGui::SetNextWindowContentSize({0.0f, std::max(g.offsets.empty() ? 0.0f : g.offsets.back(), 1.0f)});
        ImGui::SetNextWindowScroll({-1.0f, std::max(*target, 0.0f)});
    } else if (state.scroll_adjust != 0) {
        ImGui::SetNextWindowScroll({-1.0f, std::max(state.scroll_offset + state.scroll_adjust, 0.0f)});
    }
    state.scroll_adjust = 0;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
    // The scroll bar's thumb of a very long page would be a few pixels tall:
    // it keeps a length a pointer can take.
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, MIN_THUMB_LENGTH);
    if (ImGui::BeginChild(child.c_str(), {0, 0}, false)) {
        wheel_past_edge(state, target.has_value(), out);
        const float top = ImGui::GetScrollY();
        Frame frame{m,           page,          g, {open.document, open.images}, selected, in.repaint, *in.text,
                    in.textures, in.touch_input};
        page_view(frame, out, top, top + ImGui::GetWindowHeight());
        // The toolkit clamps a scroll set before the content was sized; set
        // it again for the next frame, which then knows the page height.
        if (target && std::fabs(ImGui::GetScrollY() - std::max(*target, 0.0f)) > 0.5f) {
            ImGui::SetScrollY(std::max(*target, 0.0f));
            in.repaint();
        }
        state.scroll_offset = std::clamp(ImGui::GetScrollY(), 0.0f, std::max(ImGui::GetScrollMaxY(), 0.0f));
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

// What the page view asked for: a link to follow, a bookmark at a point or
// on the selection (labelled with its text), the selection copied.
void page_actions(ReadingAreaInputs& in, ReadingAreaInputs::Open& open, LaidOutPage& page, const PageViewOutput& out) {
    if (out.link_clicked && in.follow_link) in.follow_link(*out.link_clicked);
    if (const auto* b = std::get_if<PageViewOutput::BookmarkHere>(&out.menu_action); b && in.add_bookmark)
        in.add_bookmark(b->offset, std::nullopt);
    if (const auto* b = std::get_if<PageViewOutput::BookmarkSelection>(&out.menu_action); b && in.add_bookmark) {
        // The label is the selected text itself, cleaned into one short line.
        std::uint8_t code_page = 0;
        const auto unit = offset_unit_of(*open.document, code_page);
        if (unit != layout::OffsetUnit::Multibyte) code_page = 0;
        in.add_bookmark(b->offset, clean_label(export_::range_text(page.page.blocks, std::min(b->start, b->end),
                                                                   std::max(b->start, b->end), unit, code_page)));
    }
    if (std::holds_alternative<PageViewOutput::CopySelection>(out.menu_action) && in.run_command) in.run_command(4);
    if (out.read_on && in.read_on) in.read_on(*out.read_on);
}

void page_frame(ReadingAreaInputs& in, ReadingAreaInputs::Open& open, LaidOutPage& page, const LayoutStyle& style,
                bool new_page) {
    auto& state = page.view;
    if (new_page) state.selection.reset();
    const auto t0 = Clock::now();
    open.images->frame += 1;
    open.images->decode_time = {};
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The vertical scroll bar takes its own room, so text never runs under it.
    const float width = std::max(avail.x - 8 - ImGui::GetStyle().ScrollbarSize, 1.0f);
    const float viewport = avail.y;
    layout::LayoutContext lc{in.text->fonts(), words::TABLE_PLACEHOLDER};
    page.check_layout_key(style, width, lc.ppp(), in.atlas_generation, in.pass);
    const GeometryKey key = geometry_key(width, style.text_px, style.text_scale);
    SliceGeometry& g = page.geometry_for(key, style, width);
    MeasureContext m{t0 + page.measure_budget, lc, page.page, page.slices, style, page.table_layouts,
                     page.text_layouts,        0,  0,         width};
    follow_view_config(state, key, viewport);
    const auto request = std::exchange(state.scroll_request, std::nullopt);
    std::optional<float> target;
    bool keep = false;
    if (request) {
        target = apply_request(*request, m, page, g, viewport, keep);
    } else if (state.frames == 0) {
        // The toolkit keeps a child window's scroll by its name, which the
        // same page number of the document shown before shares: a page's
        // first frame without a request starts at its top.
        target = 0.0f;
    } else if (state.stable_frames >= 4 && page.slices.size() <= 512 && g.unmeasured > 0) {
        background_measure(m, page, g);
    }
    state.link_areas.clear();
    PageViewOutput out;
    page_child(in, open, page, g, m, target, out);
    if (request && keep) {
        state.saved_position = SavedPosition{*request, key, viewport};
        state.saved_age = 0;
    } else if (state.saved_position && ++state.saved_age >= 4) {
        state.saved_position.reset();
    }
    if (state.scroll_request || state.scroll_adjust != 0 || (!state.all_measured && page.slices.size() <= 512))
        in.repaint();
    ++state.frames;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    if (state.frames == 1 || ms > 50)
        logfile::log(fmt::format("page {}: frame {} in {} ms, {} items laid out ({} new), offset {:.0f} of {:.0f}",
                                 page.page.index, state.frames, ms, out.drawn, out.newly_measured, state.scroll_offset,
                                 out.content_height));
    page_actions(in, open, page, out);
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> word_around(std::span<const char32_t> chars, std::size_t index) {
    using unicode::is_word_char;
    std::size_t k = index;
    if (k >= chars.size() || !is_word_char(chars[k])) k = k == 0 ? chars.size() : k - 1;
    if (k >= chars.size() || !is_word_char(chars[k])) return std::nullopt;
    std::size_t a = k, b = k + 1;
    while (a > 0 && is_word_char(chars[a - 1])) --a;
    while (b < chars.size() && is_word_char(chars[b])) ++b;
    return std::pair{a, b};
}

void reading_area(ReadingAreaInputs& in) {
    if (in.text == nullptr) return;
    if (in.carrier != nullptr && !*in.carrier) {
        *in.carrier = image_carrier_probe(in.text->fonts());
        logfile::log(fmt::format("image carrier: {}, {:.3f} em per point",
                                 static_cast<std::uint32_t>((*in.carrier)->character), (*in.carrier)->ratio));
    }
    auto* open = std::get_if<ReadingAreaInputs::Open>(&in.state);
    LayoutStyle style = layout::default_style(in.text_scale);
    layout::apply_theme(style, in.dark);
    style.fonts = in.fonts;
    if (in.carrier != nullptr && *in.carrier) {
        style.image_carrier = (*in.carrier)->character;
        style.carrier_ratio = (*in.carrier)->ratio;
    }
    style.text_px = layout::text_size_px(12, in.text_scale.packed());
    style.offset_unit = layout::OffsetUnit::PerRun;
    if (open != nullptr && open->document != nullptr) {
        std::uint8_t mb = 0;
        style.offset_unit = offset_unit_of(*open->document, mb);
        style.multibyte = style.offset_unit == layout::OffsetUnit::Multibyte ? mb : 0;
    }
    if (const auto* failed = std::get_if<ReadingAreaInputs::Failed>(&in.state)) {
        cannot_open_state(failed->path, failed->message, in.text_colour, in.muted_colour);
        return;
    }
    if (const auto* opening = std::get_if<ReadingAreaInputs::Opening>(&in.state)) {
        opening_state(opening->name, opening->read, opening->size, in.muted_colour);
        return;
    }
    if (open == nullptr || open->document == nullptr || open->pages == nullptr || open->images == nullptr) {
        no_document_state(in.muted_colour);
        return;
    }
    if (open->page_count == 0) {
        no_page_state(in.muted_colour);
        return;
    }
    const std::uint32_t p = std::min(open->current_page, open->page_count - 1);
    const bool new_page = !open->shown_page->has_value() || **open->shown_page != p;
    *open->shown_page = p;
    auto& entry = open->pages->get(*open->document, p);
    if (const auto* error = std::get_if<read::FormatError>(&entry)) {
        message_state(words::fill(words::PAGE_UNREADABLE, p + 1, words::cause(*error)), in.text_colour);
        return;
    }
    auto& page = std::get<LaidOutPage>(entry);
    refresh_highlights(page.view.highlights, page.page, in.search, in.search_generation, in.current_hit);
    page_frame(in, *open, page, style, new_page);
}

void refresh_highlights(Highlights& highlights, const read::page::Page& page, const find::SearchState* search,
                        std::uint64_t generation, std::optional<find::SearchHit> current) {
    HighlightKey key{generation, search ? search->revision : 0, std::nullopt};
    if (current) key.current_start = current->start;
    if (highlights.key == key) return;
    highlights.hits.clear();
    highlights.current.reset();
    highlights.key = key;
    if (current) highlights.current = Range{current->start, current->end};
    if (search == nullptr) return;
    const auto by_start = [](const find::SearchHit& h, std::uint32_t v) { return h.start < v; };
    for (const auto& chunk : search->chunks) {
        // Chunk bounds are 64-bit; the page's offsets are 32-bit.
        const std::uint64_t end = chunk.end, start = chunk.start;
        if (end <= page.start || start >= page.end) continue;
        const auto first = std::lower_bound(chunk.hits.begin(), chunk.hits.end(), page.start, by_start);
        const auto last = std::lower_bound(first, chunk.hits.end(), page.end, by_start);
        for (auto it = first; it != last; ++it) highlights.hits.emplace_back(it->start, it->end);
    }
}

}  // namespace folivex::reader::view
