// The reading area, the page view and the hit tests.
#include "reader/view/view.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "format/read/doc.hpp"
#include "format/read/mbcs.hpp"
#include "platform/base/log.hpp"
#include "reader/layout/lines.hpp"
#include "reader/layout/queries.hpp"
#include "reader/layout/text_format.hpp"
#include "reader/view/labels.hpp"

namespace folivex::reader::view {

namespace {

using Clock = std::chrono::steady_clock;
constexpr float LEFT_MARGIN = 4;

ImU32 col(Color32 c) { return c.packed(); }
ImVec2 iv(Vec2 v) { return {v.x, v.y}; }

bool is_word_char(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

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
    const auto cs = read::mbcs::document_charset(h.encoding_flags, h.charset_number);
    multibyte = cs.index;
    return cs.offset_unit();
}

struct Frame {
    MeasureContext& measure;
    LaidOutPage& page;
    SliceGeometry& geometry;
    ImageSource images;
    std::optional<Range> selected;
    std::function<void()> repaint;
    platform::text::TextLayer& text;
    std::optional<bool> touch_input;
};

// Measures slices from `from` downward until `need` pixels are covered.
void measure_down(MeasureContext& m, SliceGeometry& g, std::size_t from, float need, bool deadline) {
    float sum = 0;
    for (std::size_t i = from; i < g.heights.size() && sum < need; ++i) {
        if (deadline && !g.measured[i] && Clock::now() >= m.deadline) break;
        sum += layout::slice_height(m, g, static_cast<std::uint32_t>(i)).height;
    }
}

std::size_t slice_at(const SliceGeometry& g, float y) {
    if (g.heights.empty()) return 0;
    const auto it = std::upper_bound(g.offsets.begin(), g.offsets.end() - 1, std::max(y, 0.0f));
    const std::size_t i = it == g.offsets.begin() ? 0 : static_cast<std::size_t>(it - g.offsets.begin() - 1);
    return std::min(i, g.heights.size() - 1);
}

}  // namespace

std::optional<float> wide_content_width(const LayoutBox& box) {
    if (box.table && box.table->overflow) return box.table->width + box.galley_pos.x;
    if (box.overflow) return *box.overflow;
    return std::nullopt;
}

float apply_request(const ScrollRequest& request, MeasureContext& m, LaidOutPage& page, SliceGeometry& g,
                    float viewport, bool& keep) {
    keep = true;
    const auto& slices = page.slices;
    if (const auto* to_y = std::get_if<ScrollRequest::ToY>(&request.value)) {
        float sum = 0;
        bool cut = false;
        for (std::size_t i = 0; i < slices.size() && sum < to_y->y + viewport; ++i) {
            if (!g.measured[i] && Clock::now() >= m.deadline) {
                cut = true;
                break;
            }
            sum += layout::slice_height(m, g, static_cast<std::uint32_t>(i)).height;
        }
        if (cut) {
            slice_offsets(g);
            measure_down(m, g, slice_at(g, to_y->y), viewport, false);
            slice_offsets(g);
            if (page.view.request_repeats < 3) {
                ++page.view.request_repeats;
                page.view.scroll_request = request;
                keep = false;
            }
        }
        return to_y->y;
    }
    auto to_offset = [&](std::uint32_t o) -> float {
        if (o <= page.page.start || slices.empty()) return 0;
        std::size_t target = 0;
        for (std::size_t i = 0; i < slices.size(); ++i)
            if (const auto s = slice_start_offset(page.page, slices[i]); s && *s <= o) target = i;
        const auto box = slice_layout(m, static_cast<std::uint32_t>(target));
        layout::slice_height(m, g, static_cast<std::uint32_t>(target));
        float line_y = 0;
        if (const auto top = layout::line_top_at_position(*box, o)) {
            line_y = *top;
        } else {
            for (const auto& line : layout::box_lines(*box))
                if (line.offset && *line.offset <= o) line_y = line.top;
        }
        const float first_line = slices[target].kind == PageSlice::Kind::Table ? 0.5f : box->galley_pos.y + 0.5f;
        if (target == 0 && line_y <= first_line) return 0;
        measure_down(m, g, target, viewport + line_y, false);
        slice_offsets(g);
        const float covered = g.offsets.back() - g.offsets[target];
        float shortfall = viewport + line_y - covered;
        for (std::size_t i = target; i-- > 0 && shortfall > 0;)
            shortfall -= layout::slice_height(m, g, static_cast<std::uint32_t>(i)).height;
        slice_offsets(g);
        return g.offsets[target] + line_y;
    };
    if (const auto* to = std::get_if<ScrollRequest::ToOffset>(&request.value)) return to_offset(to->offset);
    const float f = std::get<ScrollRequest::ToFraction>(request.value).f;
    if (f >= 1) {
        float sum = 0;
        for (std::size_t i = slices.size(); i-- > 0 && sum < viewport;)
            sum += layout::slice_height(m, g, static_cast<std::uint32_t>(i)).height;
        slice_offsets(g);
        return std::max(0.0f, g.offsets.back() - viewport);
    }
    if (g.unmeasured == 0) return f * std::max(0.0f, g.offsets.back() - viewport);
    const double span = static_cast<double>(page.page.end) - page.page.start;
    const double o =
        std::min<double>(page.page.start + std::max(0.0, std::floor(std::max(0.0f, f) * span)), page.page.end);
    return to_offset(static_cast<std::uint32_t>(o));
}

void background_measure(MeasureContext& m, LaidOutPage& page, SliceGeometry& g) {
    const float anchor_y = page.view.scroll_offset + page.view.scroll_adjust;
    const std::size_t anchor = slice_at(g, anchor_y);
    float sum = 0;
    bool first = true;
    for (std::size_t i = 0; i < g.heights.size(); ++i) {
        if (g.measured[i]) continue;
        if (!first && Clock::now() >= m.deadline) break;
        first = false;
        const auto r = layout::slice_height(m, g, static_cast<std::uint32_t>(i));
        if (i < anchor || (i == anchor && anchor_y > g.offsets[i])) sum += r.change;
    }
    slice_offsets(g);
    page.view.scroll_adjust += sum;
}

namespace {

// Draws a slice wider than the view in a horizontal scroll area of its own,
// identified by (page, slice): its offset lives in the toolkit's storage, the
// horizontal wheel (or shift + wheel) over the slice moves it, a thin bar at
// the slice's foot shows it. The page keeps the pointer's clicks and drags,
// so selecting inside a wide table works as elsewhere. Returns the x where
// the box was painted.
float slice_ui(Frame& f, ImGuiPainter& painter, const LayoutBox& box, float content_width, std::pair<float, float> view,
               float y, std::uint32_t slice, const PaintHits& hits) {
    const auto [left, right] = view;
    const float shown = std::max(right - left - LEFT_MARGIN, 1.0f);
    const float max_scroll = std::max(content_width - shown, 0.0f);
    ImGui::PushID(static_cast<int>(f.page.page.index));
    ImGui::PushID(static_cast<int>(slice));
    const ImGuiID id = ImGui::GetID("wide");
    ImGui::PopID();
    ImGui::PopID();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    float scroll = std::clamp(storage->GetFloat(id, 0.0f), 0.0f, max_scroll);
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const bool over =
        ImGui::IsWindowHovered() && mouse.x >= left && mouse.x < right && mouse.y >= y && mouse.y < y + box.height;
    if (over) {
        const float wheel = io.MouseWheelH != 0 ? io.MouseWheelH : io.KeyShift ? io.MouseWheel : 0.0f;
        if (wheel != 0) {
            scroll = std::clamp(scroll - wheel * 3 * ImGui::GetFontSize(), 0.0f, max_scroll);
            f.repaint();
        }
    }
    storage->SetFloat(id, scroll);
    const float x = left + LEFT_MARGIN - scroll;
    const Rect slot{{left, y}, {right, y + box.height}};
    const Rect old = painter.clip();
    painter.set_clip({{std::max(old.min.x, slot.min.x), std::max(old.min.y, slot.min.y)},
                      {std::min(old.max.x, slot.max.x), std::min(old.max.y, slot.max.y)}});
    paint_box(painter, box, f.measure.style, f.images, hits, f.selected, x, y, left);
    painter.set_clip(old);
    const std::size_t start = f.page.view.link_areas.size();
    collect_link_areas(box, f.page.view.link_areas, x, y);
    clip_link_areas(f.page.view.link_areas, start, slot);
    // The bar: the shown part of the slice's width, along its foot.
    if (max_scroll > 0 && box.height > 4) {
        const float track = right - left;
        const float thumb = std::max(track * shown / content_width, 16.0f);
        const float at = left + (track - thumb) * (scroll / max_scroll);
        Color32 c = f.measure.style.text;
        c.a = over ? 110 : 60;
        painter.fill_rect({{at, y + box.height - 2}, {at + thumb, y + box.height}}, c, 1.0f);
    }
    return x;
}

void page_view(Frame& f, PageViewOutput& out, float band_top, float band_bottom) {
    auto& state = f.page.view;
    auto& g = f.geometry;
    auto& m = f.measure;
    const auto& slices = f.page.slices;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 area = ImGui::GetCursorScreenPos();
    const float avail_w = ImGui::GetContentRegionAvail().x;
    const float page_h = g.offsets.empty() ? 0.0f : g.offsets.back();
    const int id = static_cast<int>(f.page.page.index);

    ImGui::PushID(id);
    // Touch mode: set by touches, cleared by other pointer input; kept with
    // the page in the toolkit's memory. Fingers scroll, the mouse selects.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID touch_id = ImGui::GetID("touch");
    if (f.touch_input) storage->SetBool(touch_id, *f.touch_input);
    const bool touch = storage->GetBool(touch_id, false);
    ImGui::SetCursorScreenPos(area);
    ImGui::InvisibleButton("select", {std::max(avail_w, 1.0f), std::max({page_h, band_bottom - band_top, 1.0f})});
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const bool pressed = ImGui::IsItemActivated();
    const bool double_click = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    const bool dragging = !touch && active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 3.0f);
    if (touch && active && ImGui::GetIO().MouseDelta.y != 0 && ImGui::GetIO().MouseDelta.y > -1e6f) {
        ImGui::SetScrollY(ImGui::GetScrollY() - ImGui::GetIO().MouseDelta.y);
        f.repaint();
    }
    const bool released_click =
        ImGui::IsItemDeactivated() && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left, 3.0f);
    ImGui::PopID();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    const bool need_placed =
        active || pressed || double_click || (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right));

    ImGuiPainter painter(*list, f.text, f.repaint);
    std::vector<PlacedSlice> placed;
    const std::size_t first = slices.empty() ? 0 : slice_at(g, band_top);
    std::size_t i = first;
    float top = slices.empty() ? 0.0f : g.offsets[first];
    const Highlights& hl = state.highlights;
    const PaintHits hits{hl.hits, hl.current};
    for (; i < slices.size() && top < band_bottom; ++i) {
        const bool was_measured = g.measured[i] != 0;
        const auto box = slice_layout(m, static_cast<std::uint32_t>(i));
        const auto r = layout::slice_height(m, g, static_cast<std::uint32_t>(i));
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
        }
        float x = area.x + LEFT_MARGIN;
        const float y = area.y + top;
        if (const auto wide = wide_content_width(*box)) {
            x = slice_ui(f, painter, *box, *wide, {area.x, area.x + avail_w}, y, static_cast<std::uint32_t>(i), hits);
        } else {
            paint_box(painter, *box, m.style, f.images, hits, f.selected, x, y, area.x);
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

    // Links: hover shows the hand, a click without a drag follows.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    std::optional<std::uint16_t> link_under;
    for (const auto& a : state.link_areas)
        if (mouse.x >= a.rect.min.x && mouse.x < a.rect.max.x && mouse.y >= a.rect.min.y && mouse.y < a.rect.max.y)
            link_under = a.link;
    if (link_under && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (link_under && released_click) out.link_clicked = *link_under;

    // Selection.
    const auto before = state.selection;
    if (released_click && !double_click) state.selection.reset();
    if (double_click && !placed.empty()) {
        std::size_t c = placed.size() - 1;
        for (std::size_t k = 0; k < placed.size(); ++k)
            if (placed[k].bottom > mouse.y) {
                c = k;
                break;
            }
        const auto& ps = placed[c];
        state.selection.reset();
        if (const auto hit = layout::galley_hit(*ps.box, mouse.x - ps.x, mouse.y - ps.y); hit && hit->galley) {
            const auto chars = galley_chars(*hit->galley);
            std::size_t k = hit->index;
            if (k >= chars.size() || !is_word_char(chars[k])) k = k == 0 ? chars.size() : k - 1;
            if (k < chars.size() && is_word_char(chars[k])) {
                std::size_t a = k, b = k + 1;
                while (a > 0 && is_word_char(chars[a - 1])) --a;
                while (b < chars.size() && is_word_char(chars[b])) ++b;
                const std::string_view text = hit->galley->job->text;
                const auto s = layout::document_offset_at(text, hit->runs, a);
                const auto e = layout::document_offset_at(text, hit->runs, b);
                if (s && e) state.selection = std::pair{*s, *e};
            }
        }
    } else if (dragging) {
        const ImVec2 origin = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
        if (!state.selection || ImGui::IsMouseClicked(ImGuiMouseButton_Left) || pressed) {
            const auto o = hit_test_slices(placed, origin.x, origin.y);
            state.selection = o ? std::optional{std::pair{*o, *o}} : std::nullopt;
        }
        if (state.selection)
            if (const auto o = hit_test_slices(placed, mouse.x, mouse.y)) state.selection->second = *o;
        const float win_top = ImGui::GetWindowPos().y, win_bottom = win_top + ImGui::GetWindowHeight();
        const float d = mouse.y < win_top ? mouse.y - win_top : mouse.y > win_bottom ? mouse.y - win_bottom : 0.0f;
        if (d != 0) {
            ImGui::SetScrollY(ImGui::GetScrollY() + std::clamp(d, -40.0f, 40.0f));
            f.repaint();
        }
    }
    if (before != state.selection) f.repaint();

    // Context menu: a secondary click on text opens it for that point, or for
    // the selection when the point lies inside it.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        state.menu_target.reset();
        if (const auto o = hit_test_slices(placed, mouse.x, mouse.y)) {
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
        if (ImGui::MenuItem("Cr\u00e9er un signet ici")) {
            if (const auto* at = std::get_if<MenuTarget::AtPoint>(&state.menu_target->value))
                out.menu_action = PageViewOutput::BookmarkHere{at->offset};
            else if (const auto* in = std::get_if<MenuTarget::InSelection>(&state.menu_target->value))
                out.menu_action = PageViewOutput::BookmarkSelection{in->start, in->end, in->offset};
        }
        if (state.selection && state.selection->first != state.selection->second &&
            ImGui::MenuItem("Copier la s\u00e9lection"))
            out.menu_action = PageViewOutput::CopySelection{};
        ImGui::EndPopup();
    } else {
        state.menu_target.reset();
    }

    slice_offsets(g);
    state.all_measured = g.unmeasured == 0;
    out.content_height = g.offsets.empty() ? 0.0f : g.offsets.back();
    state.max_offset = std::max(0.0f, out.content_height - (band_bottom - band_top));
    state.viewport_height = band_bottom - band_top;
    ImGui::SetCursorScreenPos(area);
    ImGui::Dummy({1.0f, std::max(out.content_height, 1.0f)});
}

void centred_label(const std::string& text, Color32 colour) {
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 pos = ImGui::GetCursorPos();
    ImGui::SetCursorPos(
        {pos.x + std::max(0.0f, (avail.x - size.x) / 2), pos.y + std::max(0.0f, (avail.y - size.y) / 2)});
    ImGui::PushStyleColor(ImGuiCol_Text, col(colour));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

template <class F>
void framed(F&& body) {
    ImGui::SetCursorPos({ImGui::GetCursorPos().x + 48, ImGui::GetCursorPos().y + 32});
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + std::max(ImGui::GetContentRegionAvail().x - 48, 1.0f));
    body();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

void coloured(const std::string& text, Color32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(colour));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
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
    layout::LayoutContext lc{in.text->fonts()};
    page.check_layout_key(style, width, lc.ppp(), in.atlas_generation, in.pass);
    const GeometryKey key = geometry_key(width, style.text_px, style.text_scale);
    SliceGeometry& g = page.geometry_for(key, style, width);
    MeasureContext m{t0 + page.measure_budget, lc, page.page, page.slices, style, page.table_layouts,
                     page.text_layouts,        0,  0,         width};
    if (!state.scroll_request && state.saved_position &&
        (!(state.saved_position->key == key) || std::fabs(state.saved_position->viewport_height - viewport) > 0.5f)) {
        state.scroll_request = state.saved_position->request;
        state.request_repeats = 0;
    }
    if (state.last_config && state.last_config->key == key &&
        std::fabs(state.last_config->viewport_height - viewport) <= 0.5f) {
        if (state.stable_frames < UINT32_MAX) ++state.stable_frames;
    } else {
        state.last_config = ViewConfig{key, viewport};
        state.stable_frames = 0;
    }
    const auto request = std::exchange(state.scroll_request, std::nullopt);
    std::optional<float> target;
    bool keep = false;
    if (request) {
        target = apply_request(*request, m, page, g, viewport, keep);
    } else if (state.stable_frames >= 4 && page.slices.size() <= 512 && g.unmeasured > 0) {
        background_measure(m, page, g);
    }
    state.link_areas.clear();
    PageViewOutput out;
    const std::optional<Range> selected =
        state.selection && state.selection->first != state.selection->second
            ? std::optional<Range>{std::minmax(state.selection->first, state.selection->second)}
            : std::nullopt;
    const std::string child = fmt::format("page{}", page.page.index);
    if (target) {
        ImGui::SetNextWindowScroll({-1.0f, std::max(*target, 0.0f)});
    } else if (state.scroll_adjust != 0) {
        ImGui::SetNextWindowScroll({-1.0f, std::max(state.scroll_offset + state.scroll_adjust, 0.0f)});
    }
    state.scroll_adjust = 0;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
    if (ImGui::BeginChild(child.c_str(), {0, 0}, false)) {
        const float top = ImGui::GetScrollY();
        Frame frame{m, page, g, {open.document, open.images}, selected, in.repaint, *in.text, in.touch_input};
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
    ImGui::PopStyleColor();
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
    if (out.link_clicked && in.follow_link) in.follow_link(*out.link_clicked);
    if (const auto* b = std::get_if<PageViewOutput::BookmarkHere>(&out.menu_action); b && in.add_bookmark)
        in.add_bookmark(b->offset, std::nullopt);
    if (const auto* b = std::get_if<PageViewOutput::BookmarkSelection>(&out.menu_action); b && in.add_bookmark) {
        std::string text;
        gather_text(page.page.blocks, b->start, text);
        in.add_bookmark(b->offset, clean_label(text));
    }
    if (std::holds_alternative<PageViewOutput::CopySelection>(out.menu_action) && in.run_command) in.run_command(4);
}

}  // namespace

ImGuiPainter::ImGuiPainter(ImDrawList& list, platform::text::TextLayer& text, std::function<void()> repaint)
    : list_(list), text_(text), repaint_(std::move(repaint)) {}
ImGuiPainter::~ImGuiPainter() {
    for (; pushed_ > 0; --pushed_) list_.PopClipRect();
}
float ImGuiPainter::pixels_per_point() const { return text_.fonts().pixels_per_point(); }
Rect ImGuiPainter::clip() const {
    const ImVec2 a = list_.GetClipRectMin(), b = list_.GetClipRectMax();
    return {{a.x, a.y}, {b.x, b.y}};
}
void ImGuiPainter::set_clip(Rect r) {
    if (pushed_ > 0) {
        list_.PopClipRect();
        --pushed_;
    }
    list_.PushClipRect(iv(r.min), iv(r.max), false);
    ++pushed_;
}
void ImGuiPainter::fill_rect(Rect r, Color32 c, float rounding) {
    list_.AddRectFilled(iv(r.min), iv(r.max), col(c), rounding);
}
void ImGuiPainter::stroke_rect_inside(Rect r, Color32 c, float rounding, float w) {
    list_.AddRect({r.min.x + w / 2, r.min.y + w / 2}, {r.max.x - w / 2, r.max.y - w / 2}, col(c), rounding, 0, w);
}
void ImGuiPainter::stroke_rect_outside(Rect r, Color32 c, float rounding, float w) {
    list_.AddRect({r.min.x - w / 2, r.min.y - w / 2}, {r.max.x + w / 2, r.max.y + w / 2}, col(c), rounding, 0, w);
}
void ImGuiPainter::fill_ellipse(Vec2 centre, Vec2 radii, Color32 c) {
    // ImGui 1.86 has circles only; an ellipse of equal radii is what bullets use.
    list_.AddCircleFilled(iv(centre), std::min(radii.x, radii.y), col(c));
}
void ImGuiPainter::line(Vec2 a, Vec2 b, float w, Color32 c) { list_.AddLine(iv(a), iv(b), col(c), w); }
void ImGuiPainter::dots(std::span<const std::pair<std::int32_t, std::int32_t>> pixels, Color32 c) {
    const float k = pixels_per_point();
    for (const auto& [x, y] : pixels)
        list_.AddRectFilled({static_cast<float>(x) / k, static_cast<float>(y) / k},
                            {static_cast<float>(x + 1) / k, static_cast<float>(y + 1) / k}, col(c));
}
void ImGuiPainter::galley(const layout::Galley& galley, Vec2 pos, Color32 fallback) {
    text_.paint(list_, galley, pos, fallback);
}
void ImGuiPainter::image(const platform::Texture& texture, Rect r) {
    list_.AddImage(texture.id(), iv(r.min), iv(r.max));
}
layout::GalleyPtr ImGuiPainter::text_galley(std::string_view text, std::string_view family, float size, Color32 colour,
                                            float wrap) {
    platform::text::LayoutJob job;
    platform::text::TextFormat format;
    format.family = std::string(family);
    format.size = size;
    format.color = colour;
    job.append(text, 0, format);
    job.wrap_width = wrap;
    return text_.layout(std::move(job));
}
std::shared_ptr<platform::Texture> ImGuiPainter::load_texture(std::uint32_t w, std::uint32_t h,
                                                              std::span<const std::uint8_t> rgba) {
    return platform::create_texture(static_cast<int>(w), static_cast<int>(h), rgba,
                                    platform::Sampling::NearestMagLinearMin);
}
std::uint32_t ImGuiPainter::max_texture_side() const {
    return static_cast<std::uint32_t>(std::max(platform::max_texture_side(), 1));
}
void ImGuiPainter::request_repaint() {
    if (repaint_) repaint_();
}

std::optional<std::uint32_t> hit_test_slice(std::span<const PlacedSlice> placed, std::size_t i, float x, float y) {
    const auto& p = placed[i];
    y = std::clamp(y, p.top - 1'000'000.0f, p.top + 1'000'000.0f);
    const auto hit = layout::galley_hit(*p.box, x - p.x, y - p.y);
    if (!hit || !hit->galley || !hit->galley->job) return std::nullopt;
    return layout::document_offset_at(hit->galley->job->text, hit->runs, hit->index);
}

std::optional<std::uint32_t> hit_test_slices(std::span<const PlacedSlice> placed, float x, float y) {
    if (placed.empty()) return std::nullopt;
    std::size_t c = placed.size() - 1;
    for (std::size_t k = 0; k < placed.size(); ++k)
        if (placed[k].bottom > y) {
            c = k;
            break;
        }
    if (auto o = hit_test_slice(placed, c, x, y)) return o;
    constexpr float INF = std::numeric_limits<float>::infinity();
    for (std::size_t k = c + 1; k < placed.size(); ++k)
        if (auto o = hit_test_slice(placed, k, x, -INF)) return o;
    for (std::size_t k = c; k-- > 0;)
        if (auto o = hit_test_slice(placed, k, x, INF)) return o;
    return std::nullopt;
}

std::optional<std::uint32_t> first_text_offset(const read::page::PageBlock& block) {
    if (!block.is_table()) return block.paragraph.start;
    if (!block.table) return std::nullopt;
    for (const auto& b : block.table->caption_blocks)
        if (auto o = first_text_offset(b)) return o;
    for (const auto& cell : block.table->cell_blocks)
        for (const auto& b : cell)
            if (auto o = first_text_offset(b)) return o;
    return std::nullopt;
}

std::optional<std::uint32_t> slice_start_offset(const read::page::Page& page, const PageSlice& slice) {
    if (slice.block >= page.blocks.size()) return std::nullopt;
    const auto& block = page.blocks[slice.block];
    if (slice.kind == PageSlice::Kind::Table) return first_text_offset(block);
    if (block.is_table()) return std::nullopt;
    if (slice.first) return block.paragraph.start;
    const auto& items = block.paragraph.items;
    for (std::size_t i = slice.start_item; i < items.size(); ++i)
        if (const auto* run = std::get_if<read::page::TextRun>(&items[i])) {
            std::uint64_t o = run->start;
            if (i == slice.start_item) o += slice.start_byte;
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(o, run->end));
        }
    return block.paragraph.start;
}

void no_document_state(Color32 muted) {
    centred_label("Ouvrez un document .pdb (Fichier \u25b8 Ouvrir) ou d\u00e9posez-le ici.", muted);
}

void cannot_open_state(const std::filesystem::path& path, const std::string& message, Color32 text, Color32 muted) {
    framed([&] {
        coloured("Impossible d\u2019ouvrir ce document", text);
        ImGui::Dummy({0, 8});
        coloured(path.string(), muted);
        ImGui::Dummy({0, 4});
        coloured(message, text);
    });
}

void no_page_state(Color32 muted) {
    framed([&] { coloured("Ce document n\u2019a aucune page.", muted); });
}

void message_state(const std::string& message, Color32 text) {
    framed([&] { coloured(message, text); });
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
        message_state(fmt::format("Page {} illisible : {}", p + 1, error->message()), in.text_colour);
        return;
    }
    page_frame(in, *open, std::get<LaidOutPage>(entry), style, new_page);
}

}  // namespace folivex::reader::view
