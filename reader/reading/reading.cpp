// The reading part: the look of the text, full-screen reading, the keys
// that read on, the options window and the reading area.
#include "reader/reading/reading.hpp"

#include <SDL_scancode.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <utility>

#include "format/read/page/page.hpp"
#include "platform/base/utf8.hpp"
#include "reader/dialogs/dialogs.hpp"
#include "reader/dialogs/options.hpp"
#include "reader/opening/shown.hpp"
#include "reader/words.hpp"

namespace folivex::reader::reading {

namespace {

// Slot a freshly opened options window starts on. While the window stays open, options_window_
// carries the slot instead.
constexpr std::uint8_t OPTIONS_FAMILY_SLOT = 2;

// Null unless the slot holds an Open value that really has a document, so a caller may dereference
// open->document without a second test.
opening::DocumentState::Open* open_slot(opening::DocumentState& d) {
    auto* open = std::get_if<opening::DocumentState::Open>(&d.value);
    return open && open->document ? open : nullptr;
}

}  // namespace

// The text layer has to exist before the faces are installed into it. This must run before
// options_step changes faces and before draw_area, as both use text_layer_ without a null test.
void Reading::set_up_text(const platform::CreationContext& context) {
    text_layer_ = std::make_unique<platform::text::TextLayer>(platform::text::gpu_texture_factory(context.textures));
    font_setup_ = layout::install_fonts(text_layer_->fonts());
}

// Sets the fields directly rather than through toggle_theme and set_text_scale, so taking over the
// look at start schedules no save.
void Reading::start(bool dark, const settings::TextScale& scale, bool full_screen) {
    dark_ = dark;
    chrome::apply_theme(dark_);
    text_scale_ = scale;
    full_screen_at_start_ = full_screen;
}

void Reading::toggle_theme() {
    dark_ = !dark_;
    chrome::apply_theme(dark_);
    settings_.schedule();
}

void Reading::set_text_scale(settings::TextScale scale) {
    // options_step passes the scale in on each frame its window is open. Without this return each
    // of those frames would schedule a save and replace the view's scroll request.
    if (scale.absolute == text_scale_.absolute && scale.step == text_scale_.step &&
        scale.magnification == text_scale_.magnification)
        return;
    text_scale_ = scale;
    settings_.schedule();
    // The page, laid out again at the new size, opens at the same text.
    if (auto* page = opening::cached_current_page(opening_.document()))
        page->view.set_scroll_request({view::ScrollRequest::ToOffset{opening::position_in(*page)}});
}

void Reading::reset_page_cache() {
    auto* open = open_slot(opening_.document());
    if (!open) return;
    // The position is read before the cache is cleared, because the page it comes from goes with
    // the cache. If the current page was not cached there is no position, and nothing is laid out
    // again here.
    std::optional<std::uint32_t> position;
    if (const auto* page = opening::cached_current_page(opening_.document())) position = opening::position_in(*page);
    open->pages.clear();
    auto& d = *open->document;
    if (d.page_count != 0 && position)
        if (auto* page = view::laid_out(open->pages.get(*d.document, d.current_page)))
            page->view.set_scroll_request({view::ScrollRequest::ToOffset{*position}});
}

void Reading::toggle_full_screen(platform::Frame& frame) {
    // Empties the state and yields what it held: nothing means full screen is being entered, a
    // value means it is being left and tells whether to maximize again.
    const std::optional<bool> was = std::exchange(full_screen_, std::nullopt);
    if (!was) {
        // Asked before set_fullscreen, while the window still has the state to return to.
        full_screen_ = frame.maximized();
        full_screen_bar_.last_activity = ImGui::GetTime();
        full_screen_bar_.rect.reset();
        // Until the window has reported full screen once, follow_window must not take its absence
        // for an exit.
        seen_full_screen_ = false;
        if (!screenshot_run_) frame.set_fullscreen(true);
    } else if (!screenshot_run_) {
        frame.set_fullscreen(false);
        frame.set_maximized(*was);
    }
    frame.request_repaint();
}

void Reading::full_screen_at_start(platform::Frame& frame) {
    // The flag is cleared as it is read, so calling this on each frame toggles once at most.
    if (std::exchange(full_screen_at_start_, false)) toggle_full_screen(frame);
}

void Reading::follow_window(const platform::Frame& frame) {
    // In a screenshot run the window is never put in full screen, so its state says nothing about
    // the mode.
    if (!screenshot_run_ && full_screen_) {
        if (frame.fullscreen()) {
            seen_full_screen_ = true;
        } else if (seen_full_screen_) {
            // Ends the mode only after full screen was seen. If the window needs two frames to
            // switch, those two leave the mode on; a later frame without full screen ends it. The
            // window has already changed by itself, so no maximized state is restored.
            full_screen_.reset();
        }
    }
}

chrome::Command Reading::full_screen_bar(chrome::Ui& ui, const chrome::UiPalette& palette,
                                         const chrome::CommandState& state) {
    return chrome::fullscreen_overlay(ui, palette, state, full_screen_bar_, screenshot_run_);
}

void Reading::scroll_keys(platform::Frame& frame) {
    if (ImGui::GetIO().WantTextInput) return;
    // The line step: the sans-serif face's line height with its gap, at the
    // reading text size, in points.
    constexpr std::array<std::uint32_t, 8> ABSOLUTE_PT = {18, 14, 12, 10, 8, 7, 6, 5};
    constexpr std::array<std::uint32_t, 8> RELATIVE_PT = {17, 15, 12, 10, 8, 6, 5, 4};
    // The mask keeps the index within the eight entries: a step of 9 reads entry 1.
    const std::uint32_t pt = (text_scale_.absolute ? ABSOLUTE_PT : RELATIVE_PT)[text_scale_.step & 7u];
    const std::uint32_t m =
        std::clamp<std::uint32_t>(text_scale_.magnification == 0 ? 1 : text_scale_.magnification, 1, 4);
    // Points to pixels at 96 per inch, rounded to the nearest: 10 pt gives (960 + 32) / 72 = 13,
    // 14 pt gives (1344 + 32) / 72 = 19.
    const std::uint32_t px = std::max<std::uint32_t>(1, (pt * m * 96 + 32) / 72);
    const layout::LineMetrics lm = layout::face_metrics(2, false, false, px);
    const std::int32_t g = lm.gap;
    // For a gap of zero or more the two halves add up to g even when it is odd: with g = 3 the
    // additions are 3 + 1 + 2 = 6.
    const float line_px = static_cast<float>(lm.height + g + g / 2 + (g + 1) / 2);
    // Scroll offsets are in GUI points, so the pixel height is divided by the scale; the lower
    // bound prevents a division by zero.
    const float line = line_px / std::max(frame.pixels_per_point(), 1e-3f);

    // The presses are taken before the page is looked up, so those made while no page is laid out
    // are used up and do not scroll a later one.
    const int up = frame.take_key_presses(SDL_SCANCODE_UP);
    const int down = frame.take_key_presses(SDL_SCANCODE_DOWN);
    // Space and Shift+Space read a screen on, as the page keys do.
    const int page_up =
        frame.take_key_presses(SDL_SCANCODE_PAGEUP) + frame.take_key_presses(SDL_SCANCODE_SPACE, platform::MOD_SHIFT);
    const int page_down = frame.take_key_presses(SDL_SCANCODE_PAGEDOWN) + frame.take_key_presses(SDL_SCANCODE_SPACE);
    const int home = frame.take_key_presses(SDL_SCANCODE_HOME);
    const int end = frame.take_key_presses(SDL_SCANCODE_END);
    view::LaidOutPage* page = opening::cached_current_page(opening_.document());
    if (page == nullptr) return;
    auto& v = page->view;
    // The target the view is heading for: a pending vertical request, else
    // where it stands.
    auto base = [&] {
        // Only a ToY request gives a position to add to. With a ToOffset or ToFraction pending,
        // the present offset is the base.
        if (v.scroll_request)
            if (const auto* y = std::get_if<view::ScrollRequest::ToY>(&v.scroll_request->value)) return y->y;
        return v.scroll_offset;
    };
    // A screen or a line on from the bottom of a page is the top of the next
    // one, back from the top the end of the previous one: a paged document
    // reads on without Ctrl.
    const bool no_request = !v.scroll_request.has_value();
    // A pending request means the offset is about to change, and a view with no frames yet has no
    // settled offsets, so neither may turn the page. Half a point of tolerance absorbs rounding:
    // 599.6 of 600 counts as the bottom. One page is turned however many presses came in.
    if ((page_down > page_up || down > up) && no_request && v.frames > 0 && v.scroll_offset >= v.max_offset - 0.5f) {
        turn_page(frame, true);
        return;
    }
    // A page that fits the view is at its top and bottom at once, so this test and the one above
    // both apply to it and the direction of the keys decides.
    if ((page_up > page_down || up > down) && no_request && v.frames > 0 && v.scroll_offset <= 0.5f) {
        turn_page(frame, false);
        return;
    }
    const float visible = v.viewport_height;
    // base() is read again for each amount, so keys pressed in the same frame add up: from offset
    // 100, with a 20-point line and a 500-point view, two Downs and one Page Down lead to 140 and
    // then 590.
    for (const float amount :
         {-static_cast<float>(up) * line, static_cast<float>(down) * line,
          -static_cast<float>(page_up) * 0.9f * visible, static_cast<float>(page_down) * 0.9f * visible}) {
        if (amount == 0) continue;
        v.set_scroll_request({view::ScrollRequest::ToY{std::max(0.0f, base() + amount)}});
        frame.request_repaint();
    }
    // Home and End: the top and the bottom of the page shown.
    if (home > 0 || end > 0) {
        // Comes after the loop, so Home or End replaces a scroll requested there. Equal counts go
        // to the top.
        v.set_scroll_request(end > home ? view::ScrollRequest{view::ScrollRequest::ToFraction{1.0f}}
                                        : view::ScrollRequest{view::ScrollRequest::ToY{0.0f}});
        frame.request_repaint();
    }
}

void Reading::turn_page(platform::Frame& frame, bool forward) {
    const auto* d = opening_.document().open();
    if (d == nullptr) return;
    // Pages count from 0, so with five pages page 4 has no next one (4 + 1 >= 5). The test on page
    // 0 also keeps the unsigned subtraction below from wrapping.
    if (forward ? d->current_page + 1 >= d->page_count : d->current_page == 0) return;
    // Reading on is no jump: the history keeps the places the reader jumped from.
    show_page(frame, forward ? d->current_page + 1 : d->current_page - 1, !forward, false);
}

// `record` decides whether the move enters the jump history: reading on passes false, Ctrl+Home
// and Ctrl+End pass true.
void Reading::show_page(platform::Frame& frame, std::uint32_t to, bool at_end, bool record) {
    navigation_.show_page(to, at_end, record);
    frame.request_repaint();
}

void Reading::page_keys(platform::Frame& frame) {
    if (ImGui::GetIO().WantTextInput) return;
    const int first = frame.take_key_presses(SDL_SCANCODE_HOME, platform::MOD_CTRL);
    const int last = frame.take_key_presses(SDL_SCANCODE_END, platform::MOD_CTRL);
    const int left = frame.take_key_presses(SDL_SCANCODE_LEFT);
    const int right = frame.take_key_presses(SDL_SCANCODE_RIGHT);
    const auto* d = opening_.document().open();
    if (d == nullptr || d->page_count == 0) return;
    // Ctrl+Home and Ctrl+End: the document's first words and its last.
    if (first > 0 || last > 0) {
        // The subtraction is safe because an empty document returned above. Equal counts go to the
        // first page.
        show_page(frame, last > first ? d->page_count - 1 : 0, last > first, true);
        return;
    }
    // Covers no press at all as well as presses that cancel out.
    if (left == right) return;
    // The arrows sideways belong to a slice wider than the view when one is
    // shown; otherwise they turn to the top of the neighbouring page.
    const view::LaidOutPage* page = opening::cached_current_page(opening_.document());
    if (page != nullptr && page->view.wide_shown) return;
    if (right > left ? d->current_page + 1 >= d->page_count : d->current_page == 0) return;
    // Unlike turn_page, going back lands at the top of the previous page, not at its end.
    show_page(frame, right > left ? d->current_page + 1 : d->current_page - 1, false, false);
}

void Reading::open_options() {
    // A window already open keeps the slot it shows.
    if (!options_window_) options_window_ = OPTIONS_FAMILY_SLOT;
}

void Reading::options_step(const chrome::UiPalette& palette, bool escape) {
    if (!options_window_) return;
    // The dialog edits this copy. The differences from the current look are applied after it is
    // drawn, so a change takes effect in the same frame, even one in which the window closes.
    dialogs::OptionsValues values{font_setup_.slot_names, static_cast<std::uint8_t>(text_scale_.absolute ? 1 : 0),
                                  text_scale_.step, text_scale_.magnification, dark_};
    std::uint8_t slot = *options_window_;
    bool keep_open = true;
    dialogs::begin_dialog(words::OPTIONS_TITLE, {});
    dialogs::window(palette, values, slot, {}, keep_open);
    dialogs::end_dialog();
    if (!keep_open || escape)
        options_window_.reset();
    else
        options_window_ = slot;

    const settings::TextScale scale{values.absolute_sizes != 0, values.size_step, values.magnification};
    set_text_scale(scale);
    // toggle_theme flips the theme, so it may run only when the choice differs.
    if (values.dark != dark_) toggle_theme();
    if (values.faces != font_setup_.slot_names) {
        // The cache is reset last because it asks for the current page again at once, which has to
        // happen with the new faces installed.
        settings_.values().fonts = values.faces;
        font_setup_ = layout::install_fonts(text_layer_->fonts());
        // The image carrier is measured again with the new faces.
        image_carrier_.reset();
        reset_page_cache();
        settings_.schedule();
    }
}

void Reading::draw_area(platform::Frame& frame, const chrome::UiPalette& palette, view::ReadingAreaInputs in) {
    // Each true result moves the number on to one not used before: 0, -1, -2. The view receives it
    // below as atlas_generation.
    if (text_layer_->begin_frame(frame.pixels_per_point())) atlas_generation_ -= 1;
    // The order sets what is shown: an open document stays visible while another is being opened,
    // and a running opening hides an earlier failure. If none applies, the state the caller put in
    // `in` stands.
    if (auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value); open && open->document) {
        auto& d = *open->document;
        in.state = view::ReadingAreaInputs::Open{d.document.get(), &open->pages,   &open->images,
                                                 d.page_count,     d.current_page, &d.shown_page};
    } else if (const auto& job = opening_.job()) {
        // The path may yield no plain file name; the view then gets an empty one.
        const auto name = opening::plain_file_name(job->path);
        in.state = view::ReadingAreaInputs::Opening{name ? utf8::lossy(*name) : std::string(),
                                                    job->progress->bytes_read.load(std::memory_order_relaxed),
                                                    job->progress->file_size.load(std::memory_order_relaxed)};
    } else if (const auto* failed = opening_.document().failed()) {
        in.state = view::ReadingAreaInputs::Failed{failed->path, failed->message};
    }
    in.dark = dark_;
    in.text_scale = text_scale_;
    in.fonts = font_setup_;
    // Passed by address so that the carrier outlives the frame; options_step empties it when the
    // faces change.
    in.carrier = &image_carrier_;
    in.text = text_layer_.get();
    in.textures = frame.textures();
    in.atlas_generation = atlas_generation_;
    in.pass = frame.frame_number();
    in.text_colour = platform::text::Color32::rgb(palette.text.r, palette.text.g, palette.text.b);
    in.muted_colour =
        platform::text::Color32::rgb(palette.text_secondary.r, palette.text_secondary.g, palette.text_secondary.b);
    // This callback and read_on hold a reference to `frame`, so they must not be kept beyond this
    // call.
    in.repaint = [&frame] { frame.request_repaint(); };
    // The last pointer event of the frame decides: a touch followed by a mouse move gives false.
    // Without one, the caller's value remains.
    for (const auto& e : frame.events())
        if (e.kind == platform::InputEvent::Kind::PointerButton || e.kind == platform::InputEvent::Kind::PointerMove)
            in.touch_input = e.touch;
    in.follow_link = [this](std::uint16_t n) { navigation_.follow_link(n); };
    in.add_bookmark = [this](std::uint32_t offset, std::optional<std::string> label) {
        places_.add_bookmark(offset, std::move(label));
    };
    // Goes through turn_page like the scroll keys, so reading on from inside the view respects the
    // same page bounds and leaves the history alone.
    in.read_on = [this, &frame](bool forward) { turn_page(frame, forward); };
    view::reading_area(in);
}

}  // namespace folivex::reader::reading
