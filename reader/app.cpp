// ReaderApp: start-up from the launch state, the framework's hooks and the
// per-frame update. The update runs its steps in a fixed order; steps that
// need documents, commands, menus, search or the side panel are marked where
// they join.
//
// Index of this file:
// [SECTION] Margins, colours and the panels cut from the window
// [SECTION] The screenshot step's window and the launch state
// [SECTION] Start-up: the renderer and the reader's state
// [SECTION] The reading area and the framework's hooks
// [SECTION] Frame helpers: theme, Escape, scroll and page keys
// [SECTION] The per-frame update
#include "reader/app.hpp"

#include <SDL_scancode.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "format/read/page/page.hpp"
#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "reader/chrome/menus.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/layout/fonts.hpp"
#include "reader/logsetup.hpp"
#include "reader/status.hpp"

namespace folivex::reader {

//-----------------------------------------------------------------------------
// [SECTION] Margins, colours and the panels cut from the window
//-----------------------------------------------------------------------------

namespace {

constexpr std::uint8_t OPTIONS_FAMILY_SLOT = 2;

struct Margins {
    float horizontal, vertical;
};
constexpr Margins STATUS_BAR_MARGINS{16, 8};
constexpr Margins MENU_BAR_MARGINS{8, 4};
constexpr Margins TOOL_BAR_MARGINS{16, 10};
// The menu bar's title row: 13-point titles with this padding above and below.
constexpr float MENU_BAR_PADDING = 7;

ImU32 u32(chrome::Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }
ImVec4 v4(chrome::Rgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

// The area not yet taken by panels; panels cut their strip from it.
struct FreeArea {
    ImVec2 min, max;
};

constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// A bottom panel one interaction height tall plus its margins, filled with
// the surface colour, with a border line along its top edge.
template <typename Body>
void bottom_panel(const char* id, FreeArea& area, Margins margins, const chrome::UiPalette& palette, Body&& body) {
    // Whole points, so that the border line falls on one row of pixels.
    const float height = std::round(ImGui::GetFrameHeight() + 2 * margins.vertical);
    const ImVec2 pos{area.min.x, std::max(area.min.y, area.max.y - height)};
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize({area.max.x - area.min.x, area.max.y - pos.y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {margins.horizontal, margins.vertical});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(palette.surface));
    if (ImGui::Begin(id, nullptr, PANEL_FLAGS)) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->PushClipRect(pos, {area.max.x, area.max.y}, false);
        draw->AddLine(pos, {area.max.x, pos.y}, u32(palette.border), 1.0f);  // the toolkit centres it on the row
        draw->PopClipRect();
        body();
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    area.max.y = pos.y;
}

// A top panel of a given height (margins included), filled with the surface
// colour, with a border line along its bottom edge.
template <typename Body>
void top_panel(const char* id, FreeArea& area, float height, Margins margins, ImGuiWindowFlags extra,
               const chrome::UiPalette& palette, Body&& body) {
    height = std::round(height);
    const ImVec2 pos = area.min;
    const float bottom = std::min(area.max.y, pos.y + height);
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize({area.max.x - area.min.x, bottom - pos.y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {margins.horizontal, margins.vertical});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(palette.surface));
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, v4(palette.surface));
    if (ImGui::Begin(id, nullptr, PANEL_FLAGS | extra)) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->PushClipRect(pos, {area.max.x, bottom}, false);
        draw->AddLine({pos.x, bottom - 1}, {area.max.x, bottom - 1}, u32(palette.border), 1.0f);
        draw->PopClipRect();
        body();
    }
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    area.min.y = bottom;
}

// The side panel at the left of what is left of the window, `w` wide (the
// width rules give it), edged on its right.
template <typename Body>
void left_panel(FreeArea& area, float w, const chrome::UiPalette& palette, Body&& body) {
    const float height = std::max(0.0f, area.max.y - area.min.y);
    ImGui::SetNextWindowPos(area.min);
    ImGui::SetNextWindowSize({w, height});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(palette.surface));
    if (ImGui::Begin("##side-panel", nullptr, PANEL_FLAGS)) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->PushClipRect(area.min, {area.min.x + w, area.max.y}, false);
        draw->AddLine({area.min.x + w - 1, area.min.y}, {area.min.x + w - 1, area.max.y}, u32(palette.border), 1.0f);
        draw->PopClipRect();
        body();
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    area.min.x += w;
}

// The central panel: what is left of the window, filled with the background.
template <typename Body>
void central_panel(const FreeArea& area, const chrome::UiPalette& palette, Body&& body) {
    ImGui::SetNextWindowPos(area.min);
    ImGui::SetNextWindowSize({area.max.x - area.min.x, std::max(0.0f, area.max.y - area.min.y)});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(palette.background));
    if (ImGui::Begin("##reading-area", nullptr, PANEL_FLAGS)) body();
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
}

//-----------------------------------------------------------------------------
// [SECTION] The screenshot step's window and the launch state
//-----------------------------------------------------------------------------

// The screenshot step's window requests, carried out by the frame.
class FrameWindow final : public ScreenshotWindow {
public:
    explicit FrameWindow(platform::Frame& frame) : frame_(frame) {}
    float pixels_per_point() const override { return frame_.pixels_per_point(); }
    void use_one_point_per_pixel() override { frame_.set_pixels_per_point(1.0f); }
    void set_inner_size(float width, float height) override { frame_.set_inner_size(width, height); }
    void request_capture() override { frame_.request_screenshot(); }
    void close() override { frame_.close(); }
    void repaint() override { frame_.request_repaint_after(0); }

private:
    platform::Frame& frame_;
};

}  // namespace

LaunchState make_launch_state(const launch::LaunchOptions& o, std::shared_ptr<launch::OutcomeSlot> outcome,
                              std::shared_ptr<launch::StartFailureSlot> start_failure,
                              std::shared_ptr<opening::EarlyLoadSlot> early_load) {
    LaunchState s;
    s.early_load = std::move(early_load);
    s.follow_link = o.follow_link;
    s.document = o.document;
    s.find = o.find;
    s.follow = o.follow;
    s.path = o.path;
    s.page = o.page;
    s.scroll = o.scroll;
    s.dark = o.dark;
    s.fullscreen = o.fullscreen;
    s.help_window = o.help_window;
    s.open_options = o.open_options;
    s.open_assoc = o.open_assoc;
    s.panel = o.panel;
    s.open_menu = o.open_menu;
    s.not_screenshot_run = !o.screenshot_run();
    if (o.settings) {
        s.settings_path = o.settings;
    } else if (s.not_screenshot_run) {
        s.settings_path = settings::settings_path();
    }
    if (s.not_screenshot_run) s.state_folder = launch::log_folder();
    if (o.screenshot) {
        ScreenshotRun run;
        run.output = *o.screenshot;
        run.image_slot = std::make_shared<ImageSlot>();
        run.outcome = std::move(outcome);
        run.start_failure = std::move(start_failure);
        if (o.window_size) {
            run.capture_width = o.window_size->width;
            run.capture_height = o.window_size->height;
        }
        run.one_point_per_pixel = o.window_size.has_value() || o.content_only;
        run.content_only = o.content_only;
        s.screenshot = std::move(run);
    }
    return s;
}

//-----------------------------------------------------------------------------
// [SECTION] Start-up: the renderer and the reader's state
//-----------------------------------------------------------------------------

std::string renderer_description(const platform::CreationContext& context) {
    const std::string_view kind =
        context.renderer == platform::Renderer::Gpu ? "GPU renderer (Vulkan)" : "OpenGL renderer";
    if (context.renderer_name.empty()) return std::string(kind);
    return fmt::format("{}: {}", kind, context.renderer_name);
}

ReaderApp::ReaderApp(const platform::CreationContext& context, LaunchState launch) {
    // 1. Renderer.
    renderer_text_ = renderer_description(context);
    logfile::log(fmt::format("renderer: {}", renderer_text_));

    // The text layer and the sixteen reading faces of the page layout.
    text_layer_ = std::make_unique<platform::text::TextLayer>(platform::text::gpu_texture_factory(context.textures));
    font_setup_ = layout::install_fonts(text_layer_->fonts());

    // 2. Settings: anything wrong with the file gives the defaults. A
    // screenshot run never writes them.
    settings_ = settings::SettingsKeeper(launch.settings_path, launch.state_folder, launch.not_screenshot_run);

    // 3. Theme: --dark wins over the settings.
    dark_ = launch.dark || settings_.values().theme != 0;
    chrome::apply_theme(dark_);

    // 4. No interface zoom of the toolkit's own (Ctrl+wheel scales windows otherwise).
    ImGui::GetIO().FontAllowUserScaling = false;

    // 5, 6. The toolkit has no animated transitions to switch off; the reading
    // faces are registered by the font set-up of the page layout, which joins here.

    // 7. Initial values.
    text_scale_ = settings_.values().text_scale;
    links_allowed_ = launch.not_screenshot_run;
    menu_to_open_ = launch.open_menu;
    screenshot_ = std::move(launch.screenshot);
    opening_ = opening::Opening(launch.page.value_or(0), std::move(launch.early_load),
                                launch.find || launch.help_window || screenshot_ || launch.follow_link ||
                                    launch.follow || launch.path || launch.scroll != 0 || launch.page);

    // 8. Full-screen reading at start: entered in the first frame, which has
    // the window to ask.
    full_screen_at_start_ = launch.fullscreen;

    // 9. --panel shows the side panel on that tab (not a change to save).
    if (launch.panel) {
        settings_.values().panel_shown = true;
        settings_.values().panel_tab = *launch.panel;
    }

    // 10. The start document. Anything else asked of the command line makes
    // this opening synchronous (step 7), so the navigation after it finds the
    // document open. --find joins here with the search.
    if (launch.document) {
        const bool restore_saved =
            !launch.page && launch.scroll == 0 && !launch.path && !launch.follow && !launch.follow_link;
        open_file(*launch.document, restore_saved);
        if (auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value);
            open && open->document && launch.scroll != 0 && open->document->page_count != 0) {
            auto& d = *open->document;
            if (auto* page = view::laid_out(open->pages.get(*d.document, d.current_page)))
                page->view.set_scroll_request({view::ScrollRequest::ToY{static_cast<float>(launch.scroll)}});
        }
        if (launch.path) start_at_path(*launch.path);
        if (launch.follow_link) follow_link(*launch.follow_link);
        if (launch.follow) start_following(*launch.follow);
        pending_find_ = launch.find;
    }

    // 11, 12. Dialogs asked for at start; the information window needs a document.
    help_window_ = launch.help_window == launch::HelpWindow::Info && opening_.document().open() == nullptr
                       ? std::nullopt
                       : launch.help_window;
    if (launch.open_options) options_window_ = OPTIONS_FAMILY_SLOT;
    // The association prompt opens only when the command line asks for it.
    assoc_window_ = launch.open_assoc;

    // 13. From now on only screenshot runs open documents on the UI thread.
    opening_.set_synchronous(screenshot_.has_value());

    // Settings that cannot be written are told now, not at the first save.
    if (auto warning = settings_.start_checks(); warning && !status_text_) status_text_ = std::move(warning);
}

//-----------------------------------------------------------------------------
// [SECTION] The reading area and the framework's hooks
//-----------------------------------------------------------------------------

void ReaderApp::reading_area(platform::Frame& frame, const chrome::UiPalette& palette) {
    if (text_layer_->begin_frame(frame.pixels_per_point())) atlas_generation_ -= 1;
    view::ReadingAreaInputs in;
    if (auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value); open && open->document) {
        auto& d = *open->document;
        in.state = view::ReadingAreaInputs::Open{d.document.get(), &open->pages,   &open->images,
                                                 d.page_count,     d.current_page, &d.shown_page};
    } else if (const auto& job = opening_.job()) {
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
    in.carrier = &image_carrier_;
    in.text = text_layer_.get();
    in.textures = frame.textures();
    in.atlas_generation = atlas_generation_;
    in.pass = frame.frame_number();
    in.text_colour = platform::text::Color32::rgb(palette.text.r, palette.text.g, palette.text.b);
    in.muted_colour =
        platform::text::Color32::rgb(palette.text_secondary.r, palette.text_secondary.g, palette.text_secondary.b);
    in.repaint = [&frame] { frame.request_repaint(); };
    for (const auto& e : frame.events())
        if (e.kind == platform::InputEvent::Kind::PointerButton || e.kind == platform::InputEvent::Kind::PointerMove)
            in.touch_input = e.touch;
    in.follow_link = [this](std::uint16_t n) { follow_link(n); };
    in.add_bookmark = [this](std::uint32_t offset, std::optional<std::string> label) {
        add_bookmark(offset, std::move(label));
    };
    in.run_command = [this, &frame](std::uint32_t command) {
        run_command(frame, static_cast<chrome::Command>(command));
    };
    in.read_on = [this, &frame](bool forward) { turn_page(frame, forward); };
    in.search = search();
    in.search_generation = search_session_.generation();
    in.current_hit = search_session_.current_hit();
    view::reading_area(in);
}

void ReaderApp::raw_input(std::vector<platform::InputEvent>& events) {
    if (!screenshot_) return;
    using Kind = platform::InputEvent::Kind;
    std::erase_if(events, [](const platform::InputEvent& e) {
        return e.kind == Kind::PointerButton || e.kind == Kind::PointerMove || e.kind == Kind::Wheel ||
               e.kind == Kind::Zoom;
    });
}

std::array<float, 4> ReaderApp::clear_color() const {
    const chrome::ClearColor c = reader::chrome::clear_color(dark_);
    return {c.r, c.g, c.b, c.a};
}

void ReaderApp::on_exit() {
    // The position left is saved even when no save was due. A running
    // opening is cancelled: dropping its job sets the flag the loader checks.
    if (note_position() || settings_.save_pending() || settings_.save_deadline()) save_settings();
    settings_.keep_unsaved();
    opening_.drop_job();
}

//-----------------------------------------------------------------------------
// [SECTION] Frame helpers: theme, Escape, scroll and page keys
//-----------------------------------------------------------------------------

void ReaderApp::toggle_theme() {
    dark_ = !dark_;
    chrome::apply_theme(dark_);
    settings_.schedule();
}

void ReaderApp::drain_status_texts() {
    while (auto text = status_channel_.second.try_recv()) status_text_ = std::move(*text);
}

ReaderApp::ScreenMark ReaderApp::screen_mark() const {
    ScreenMark m;
    m.status_text = status_text_;
    m.document_kind = opening_.document().value.index();
    m.document = opening_.document().open();
    m.loading = opening_.job().has_value();
    m.dark = dark_;
    m.search_generation = search_session_.generation();
    if (const auto hit = search_session_.current_hit()) m.current_hit = hit->start;
    return m;
}

EscapeTarget ReaderApp::escape_target() const {
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return EscapeTarget::Popup;
    if (go_to_page_) return EscapeTarget::GoToPage;
    if (help_window_ || options_window_ || assoc_window_ || pending_address_ || settings_.unsaved_offer())
        return EscapeTarget::Dialogs;
    if (opening_.job()) return EscapeTarget::Opening;
    if (full_screen_.has_value()) return EscapeTarget::FullScreen;
    return EscapeTarget::Nothing;
}

void ReaderApp::scroll_keys(platform::Frame& frame) {
    if (ImGui::GetIO().WantTextInput) return;
    // The line step: the sans-serif face's line height with its gap, at the
    // reading text size, in points.
    constexpr std::array<std::uint32_t, 8> ABSOLUTE_PT = {18, 14, 12, 10, 8, 7, 6, 5};
    constexpr std::array<std::uint32_t, 8> RELATIVE_PT = {17, 15, 12, 10, 8, 6, 5, 4};
    const std::uint32_t pt = (text_scale_.absolute ? ABSOLUTE_PT : RELATIVE_PT)[text_scale_.step & 7u];
    const std::uint32_t m =
        std::clamp<std::uint32_t>(text_scale_.magnification == 0 ? 1 : text_scale_.magnification, 1, 4);
    const std::uint32_t px = std::max<std::uint32_t>(1, (pt * m * 96 + 32) / 72);
    const layout::LineMetrics lm = layout::face_metrics(2, false, false, px);
    const std::int32_t g = lm.gap;
    const float line_px = static_cast<float>(lm.height + g + g / 2 + (g + 1) / 2);
    const float line = line_px / std::max(frame.pixels_per_point(), 1e-3f);

    const int up = frame.take_key_presses(SDL_SCANCODE_UP);
    const int down = frame.take_key_presses(SDL_SCANCODE_DOWN);
    // Space and Shift+Space read a screen on, as the page keys do.
    const int page_up =
        frame.take_key_presses(SDL_SCANCODE_PAGEUP) + frame.take_key_presses(SDL_SCANCODE_SPACE, platform::MOD_SHIFT);
    const int page_down = frame.take_key_presses(SDL_SCANCODE_PAGEDOWN) + frame.take_key_presses(SDL_SCANCODE_SPACE);
    const int home = frame.take_key_presses(SDL_SCANCODE_HOME);
    const int end = frame.take_key_presses(SDL_SCANCODE_END);
    view::LaidOutPage* page = cached_current_page();
    if (page == nullptr) return;
    auto& v = page->view;
    // The target the view is heading for: a pending vertical request, else
    // where it stands.
    auto base = [&] {
        if (v.scroll_request)
            if (const auto* y = std::get_if<view::ScrollRequest::ToY>(&v.scroll_request->value)) return y->y;
        return v.scroll_offset;
    };
    // A screen or a line on from the bottom of a page is the top of the next
    // one, back from the top the end of the previous one: a paged document
    // reads on without Ctrl.
    const bool no_request = !v.scroll_request.has_value();
    if ((page_down > page_up || down > up) && no_request && v.frames > 0 && v.scroll_offset >= v.max_offset - 0.5f) {
        turn_page(frame, true);
        return;
    }
    if ((page_up > page_down || up > down) && no_request && v.frames > 0 && v.scroll_offset <= 0.5f) {
        turn_page(frame, false);
        return;
    }
    const float visible = v.viewport_height;
    for (const float amount :
         {-static_cast<float>(up) * line, static_cast<float>(down) * line,
          -static_cast<float>(page_up) * 0.9f * visible, static_cast<float>(page_down) * 0.9f * visible}) {
        if (amount == 0) continue;
        v.set_scroll_request({view::ScrollRequest::ToY{std::max(0.0f, base() + amount)}});
        frame.request_repaint();
    }
    // Home and End: the top and the bottom of the page shown.
    if (home > 0 || end > 0) {
        v.set_scroll_request(end > home ? view::ScrollRequest{view::ScrollRequest::ToFraction{1.0f}}
                                        : view::ScrollRequest{view::ScrollRequest::ToY{0.0f}});
        frame.request_repaint();
    }
}

void ReaderApp::turn_page(platform::Frame& frame, bool forward) {
    const auto* d = opening_.document().open();
    if (d == nullptr) return;
    if (forward ? d->current_page + 1 >= d->page_count : d->current_page == 0) return;
    // Reading on is no jump: the history keeps the places the reader jumped from.
    show_page(frame, forward ? d->current_page + 1 : d->current_page - 1, !forward, false);
}

void ReaderApp::show_page(platform::Frame& frame, std::uint32_t to, bool at_end, bool record) {
    const auto* d = opening_.document().open();
    const auto from = position_left();
    if (d == nullptr || !from || to >= d->page_count) return;
    const auto range = read::page::page_range(*d->document, to);
    open_target({from->path, range ? range->first : 0u}, record);
    if (at_end)
        if (view::LaidOutPage* page = cached_current_page())
            page->view.set_scroll_request({view::ScrollRequest::ToFraction{1.0f}});
    frame.request_repaint();
}

void ReaderApp::page_keys(platform::Frame& frame) {
    if (ImGui::GetIO().WantTextInput) return;
    const int first = frame.take_key_presses(SDL_SCANCODE_HOME, platform::MOD_CTRL);
    const int last = frame.take_key_presses(SDL_SCANCODE_END, platform::MOD_CTRL);
    const int left = frame.take_key_presses(SDL_SCANCODE_LEFT);
    const int right = frame.take_key_presses(SDL_SCANCODE_RIGHT);
    const auto* d = opening_.document().open();
    if (d == nullptr || d->page_count == 0) return;
    // Ctrl+Home and Ctrl+End: the document's first words and its last.
    if (first > 0 || last > 0) {
        show_page(frame, last > first ? d->page_count - 1 : 0, last > first, true);
        return;
    }
    if (left == right) return;
    // The arrows sideways belong to a slice wider than the view when one is
    // shown; otherwise they turn to the top of the neighbouring page.
    const view::LaidOutPage* page = cached_current_page();
    if (page != nullptr && page->view.wide_shown) return;
    if (right > left ? d->current_page + 1 >= d->page_count : d->current_page == 0) return;
    show_page(frame, right > left ? d->current_page + 1 : d->current_page - 1, false, false);
}

//-----------------------------------------------------------------------------
// [SECTION] The per-frame update
//-----------------------------------------------------------------------------

std::optional<EscapeTarget> ReaderApp::frame_input(platform::Frame& frame) {
    if (std::exchange(full_screen_at_start_, false)) toggle_full_screen(frame);

    // 2. Escape: decided once, taken out of the input before any widget sees it.
    const EscapeTarget escape_for = escape_target();
    const bool escape = escape_for != EscapeTarget::Popup && escape_for != EscapeTarget::Nothing &&
                        frame.take_key_presses(SDL_SCANCODE_ESCAPE) > 0;
    if (escape && escape_for == EscapeTarget::FullScreen) toggle_full_screen(frame);

    // 3. Dropped files: the first one with a known extension is opened.
    open_dropped_file(frame);

    // 4. Shortcuts and copy requests; their commands run at once.
    for (const auto c : command_input_.take_shortcuts(frame, ImGui::GetIO().WantTextInput, command_state()))
        run_command(frame, c);

    // 5. Zoom gestures (a pinch, Ctrl+wheel) step the text size.
    if (const auto c = command_input_.take_zoom(frame); c != chrome::Command::None) run_command(frame, c);

    // 6. Arrows and page keys scroll the page shown, or turn it.
    scroll_keys(frame);
    page_keys(frame);

    // 7. A --find search starts once the first frames are done.
    pending_find_step(frame);

    // 8. Search results.
    poll_results();

    // 9. Status texts from the worker threads.
    drain_status_texts();
    return escape ? std::optional<EscapeTarget>{escape_for} : std::nullopt;
}

void ReaderApp::follow_window_full_screen(const platform::Frame& frame) {
    if (!screenshot_ && full_screen_) {
        if (frame.fullscreen()) {
            seen_full_screen_ = true;
        } else if (seen_full_screen_) {
            full_screen_.reset();
        }
    }
}

void ReaderApp::draw_panels(platform::Frame& frame, const chrome::UiPalette& palette, const chrome::CommandState& state,
                            chrome::MenuChoice& choice, panel::PanelAction& panel_action) {
    const bool content_only = screenshot_ && screenshot_->content_only;
    const bool chrome = !full_screen_ && !content_only;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    FreeArea area{viewport->WorkPos,
                  {viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y}};

    // 12. Menu bar and tool bar.
    chrome::Ui ui{frame};
    if (chrome) {
        const float menu_height = 13 + 2 * MENU_BAR_PADDING;
        top_panel("##menu-bar", area, menu_height, MENU_BAR_MARGINS, ImGuiWindowFlags_MenuBar, palette, [&] {
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {ImGui::GetStyle().FramePadding.x, MENU_BAR_PADDING});
            chrome::top_panel(choice, palette, state, settings_.values().recent, menu_to_open_);
            ImGui::PopStyleVar();
        });
        const float inner = area.max.x - area.min.x - 2 * TOOL_BAR_MARGINS.horizontal;
        const float rows =
            chrome::needs_second_row(inner, state) ? 2 * chrome::ROW_HEIGHT + chrome::ROW_GAP : chrome::ROW_HEIGHT;
        top_panel("##tool-bar", area, rows + 2 * TOOL_BAR_MARGINS.vertical, TOOL_BAR_MARGINS, 0, palette,
                  [&] { chrome::toolbar_panel(ui, palette, state, search_box_, choice); });
    }

    // 13. The search box's stop and restart requests.
    search_box_requests();

    // 14. Status bar.
    if (chrome)
        bottom_panel("##status-bar", area, STATUS_BAR_MARGINS, palette, [&] { status_bar_panel(*this, palette); });

    // 15. Recent-file probes, while the Récents tab is shown.
    // A window too narrow for the panel beside 60 % of text folds it away
    // until it widens.
    const bool panel_visible = settings_.values().panel_shown && !full_screen_ && !content_only &&
                               !panel::panel_folds(area.max.x - area.min.x);
    if (const auto next_pass = side_panel_.probe_recents(
            settings_.values().recent, panel_visible && settings_.values().panel_tab == settings::PanelTab::Recents,
            settings_.now()))
        frame.request_repaint_after(*next_pass);

    // 16. Side panel, within its width rules.
    const FreeArea panel_area = area;
    float panel_width = 0;
    if (panel_visible) {
        const panel::PanelList list = panel_list();
        const bool can_add = state.open && state.page_count != 0;
        const auto* open = opening_.document().open();
        const settings::FileIdentity* identity = open && open->identity ? &*open->identity : nullptr;
        const float content_width = area.max.x - area.min.x;
        panel_width = side_panel_.geometry().begin(content_width, settings_.values().panel_width);
        left_panel(area, panel_width, palette, [&] {
            panel_action = side_panel_.draw(palette, settings_.values().panel_tab, list, can_add, identity);
        });
        panel_width_step(frame, content_width, panel_width);
    }

    // 17. Reading area, in every frame; the page view of the layout draws in it.
    central_panel(area, palette, [&] { reading_area(frame, palette); });
    // The panel's edge lies above both.
    if (panel_visible)
        if (const auto to = panel::edge_handle(panel_area.min, panel_width, panel_area.max.y - panel_area.min.y))
            if (side_panel_.geometry().drag_to(*to, panel_area.max.x - panel_area.min.x)) frame.request_repaint();

    // 18. The full-screen bar over the reading area; its command replaces
    // the frame's choice.
    if (full_screen_ && !content_only) {
        const auto c = chrome::fullscreen_overlay(ui, palette, state, full_screen_bar_, screenshot_.has_value());
        if (c != chrome::Command::None) choice = chrome::MenuChoice::of(c);
    }
}

void ReaderApp::apply_choices(platform::Frame& frame, const chrome::MenuChoice& choice,
                              const panel::PanelAction& panel_action) {
    // 19. The one menu or tool-bar choice of the frame.
    if (choice.tag == chrome::MenuChoice::Tag::Command) {
        run_command(frame, choice.command);
    } else if (choice.tag == chrome::MenuChoice::Tag::RecentFile) {
        open_recent(choice.recent);
    }

    // 20. The side panel's action.
    if (!std::holds_alternative<std::monostate>(panel_action.value)) {
        apply_panel_action(panel_action);
        frame.request_repaint();
    }
}

void ReaderApp::closing_steps(platform::Frame& frame, const chrome::UiPalette& palette,
                              std::optional<EscapeTarget> escape) {
    // 21 to 25. The go-to-page dialog, then the other small windows.
    go_to_page_step(palette, escape == EscapeTarget::GoToPage);
    dialog_steps(palette, escape == EscapeTarget::Dialogs);
    unsaved_step(palette, escape == EscapeTarget::Dialogs);

    // 26. Font rebuilds join here with the page layout.

    // 27. Loading: the open dialog's answer, then the load poll with its
    // progress window.
    poll_open_dialog();
    poll_loading(frame, escape == EscapeTarget::Opening);
    if (auto title = opening_.take_title()) frame.set_title(*title);

    // 28. A moved reading position schedules a save.
    track_position();

    // 29. The settings deadline.
    settings_deadline(frame);

    // 30. Screenshot run.
    if (screenshot_) {
        if (auto image = frame.take_screenshot()) deliver_screenshot(*screenshot_->image_slot, std::move(*image));
        FrameWindow window(frame);
        reader::screenshot_step(*screenshot_,
                                ScreenshotBusy{page_unsettled() || side_panel_.probes_busy(), search_busy()}, window);
    }
}

void ReaderApp::update(platform::Frame& frame) {
    const auto frame_start = std::chrono::steady_clock::now();
    // 1 to 9. The input taken before any panel, and the workers' answers;
    // an Escape pressed comes back with the one it goes to.
    const std::optional<EscapeTarget> escape = frame_input(frame);

    const ScreenMark drawn = screen_mark();

    // 10. Palette, the second snapshot and empty slots for the frame's
    // choice and the side panel's action.
    const chrome::UiPalette palette = chrome::UiPalette::build(dark_);
    const chrome::CommandState state = command_state();
    chrome::MenuChoice choice;
    panel::PanelAction panel_action;

    // 11. Full-screen reading ends when the window manager took the window
    // out of full screen; the chrome is hidden in full-screen reading and in
    // content-only captures.
    follow_window_full_screen(frame);

    // 12 to 18. The bars, the side panel, the reading area and the
    // full-screen bar.
    draw_panels(frame, palette, state, choice, panel_action);

    // 19 and 20. The frame's choice and the side panel's action.
    apply_choices(frame, choice, panel_action);

    // 21 to 30. The small windows, loading, the position, the settings and
    // the screenshot run.
    closing_steps(frame, palette, escape);

    // 31. Frame statistics while a search runs.
    count_search_frame(frame_start);

    if (screen_mark() != drawn) frame.request_repaint();
}

}  // namespace folivex::reader
