// ReaderApp: the parts started from the launch state, the framework's hooks
// and the per-frame update. The update runs its steps in a fixed order and
// hands each to the part whose job it is.
//
// Index of this file:
// [SECTION] Margins, colours and the panels cut from the window
// [SECTION] The screenshot step's window and the launch state
// [SECTION] Start-up: the renderer and the reader's state
// [SECTION] The framework's hooks, what the frame shows and where Escape goes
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
#include "reader/logsetup.hpp"
#include "reader/opening/shown.hpp"
#include "reader/status.hpp"

namespace folivex::reader {

//-----------------------------------------------------------------------------
// [SECTION] Margins, colours and the panels cut from the window
//-----------------------------------------------------------------------------

namespace {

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

ReaderApp::ReaderApp(const platform::CreationContext& context, LaunchState launch)
    : screenshot_(std::move(launch.screenshot)),
      places_(settings_, opening_.document(), status_),
      navigation_(
          opening_, settings_, places_, status_, [this] { search_.reset(); },
          screenshot_ ? screenshot_->start_failure : nullptr),
      reading_(settings_, opening_, navigation_, places_, screenshot_.has_value()),
      search_(opening_, navigation_, status_),
      help_windows_(settings_, status_) {
    // 1. Renderer.
    status_.set_renderer(renderer_description(context));
    logfile::log(fmt::format("renderer: {}", status_.renderer()));

    // The text layer and the sixteen reading faces of the page layout.
    reading_.set_up_text(context);

    // 2. Settings: anything wrong with the file gives the defaults. A
    // screenshot run never writes them.
    settings_ = settings::SettingsKeeper(launch.settings_path, launch.state_folder, launch.not_screenshot_run);

    // 3. Theme: --dark wins over the settings. 8. Full-screen reading at
    // start is entered in the first frame, which has the window to ask.
    reading_.start(launch.dark || settings_.values().theme != 0, settings_.values().text_scale, launch.fullscreen);

    // 4. No interface zoom of the toolkit's own (Ctrl+wheel scales windows otherwise).
    ImGui::GetIO().FontAllowUserScaling = false;

    // 5, 6. The toolkit has no animated transitions to switch off; the reading
    // faces are registered by the font set-up of the page layout, which joins here.

    // 7. Initial values.
    menu_to_open_ = launch.open_menu;
    opening_ = opening::Opening(launch.page.value_or(0), std::move(launch.early_load),
                                launch.find || launch.help_window || screenshot_ || launch.follow_link ||
                                    launch.follow || launch.path || launch.scroll != 0 || launch.page);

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
        navigation_.open_file(*launch.document, restore_saved);
        if (auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value);
            open && open->document && launch.scroll != 0 && open->document->page_count != 0) {
            auto& d = *open->document;
            if (auto* page = view::laid_out(open->pages.get(*d.document, d.current_page)))
                page->view.set_scroll_request({view::ScrollRequest::ToY{static_cast<float>(launch.scroll)}});
        }
        if (launch.path) navigation_.start_at_path(*launch.path);
        if (launch.follow_link) navigation_.follow_link(*launch.follow_link);
        if (launch.follow) navigation_.start_following(*launch.follow);
        search_.set_pending(launch.find);
    }

    // 11, 12. Dialogs asked for at start; the information window needs a document.
    help_windows_.open_help(launch.help_window, opening_.document().open());
    if (launch.open_options) reading_.open_options();
    // The association prompt opens only when the command line asks for it.
    if (launch.open_assoc) help_windows_.open_association();

    // 13. From now on only screenshot runs open documents on the UI thread.
    opening_.set_synchronous(screenshot_.has_value());

    // Settings that cannot be written are told now, not at the first save.
    status_.say_if_silent(settings_.start_checks());
}

//-----------------------------------------------------------------------------
// [SECTION] The framework's hooks, what the frame shows and where Escape goes
//-----------------------------------------------------------------------------

void ReaderApp::raw_input(std::vector<platform::InputEvent>& events) {
    if (!screenshot_) return;
    using Kind = platform::InputEvent::Kind;
    std::erase_if(events, [](const platform::InputEvent& e) {
        return e.kind == Kind::PointerButton || e.kind == Kind::PointerMove || e.kind == Kind::Wheel ||
               e.kind == Kind::Zoom;
    });
}

std::array<float, 4> ReaderApp::clear_color() const {
    const chrome::ClearColor c = chrome::clear_color(reading_.dark());
    return {c.r, c.g, c.b, c.a};
}

void ReaderApp::on_exit() {
    // The position left is saved even when no save was due. A running
    // opening is cancelled: dropping its job sets the flag the loader checks.
    if (places_.note_position() || settings_.save_pending() || settings_.save_deadline()) places_.save(reading_.look());
    settings_.keep_unsaved();
    opening_.drop_job();
}

namespace {

// What the panels show of the window's state, compared before they are
// drawn and at the end of the frame: a change made after them (a save that
// failed at its deadline, an opening that finished) asks for another frame,
// as no input may come to draw one.
struct ScreenMark {
    std::optional<std::string> status_text;
    std::size_t document_kind = 0;
    const void* document = nullptr;
    bool loading = false;
    bool dark = false;
    std::uint64_t search_generation = 0;
    std::optional<std::uint32_t> current_hit;
    bool operator==(const ScreenMark&) const = default;
};

ScreenMark screen_mark(const StatusLine& status, const opening::Opening& opening, const reading::Reading& reading,
                       const reading::Searching& search) {
    ScreenMark m;
    m.status_text = status.text();
    m.document_kind = opening.document().value.index();
    m.document = opening.document().open();
    m.loading = opening.job().has_value();
    m.dark = reading.dark();
    m.search_generation = search.generation();
    if (const auto hit = search.current_hit()) m.current_hit = hit->start;
    return m;
}

// The windows Escape may close, in the order it looks for them.
struct EscapeWindows {
    bool go_to_page = false;
    bool dialogs = false;
    bool opening = false;
    bool full_screen = false;
};

EscapeTarget escape_target(const EscapeWindows& open) {
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return EscapeTarget::Popup;
    if (open.go_to_page) return EscapeTarget::GoToPage;
    if (open.dialogs) return EscapeTarget::Dialogs;
    if (open.opening) return EscapeTarget::Opening;
    if (open.full_screen) return EscapeTarget::FullScreen;
    return EscapeTarget::Nothing;
}

// The rows of the side panel's shown tab, from the window's state.
panel::PanelList panel_list(const settings::Settings& settings, const reading::Places& places,
                            const opening::DocumentState& slot, const panel::SidePanel& panel) {
    panel::PanelInputs in;
    in.tab = settings.panel_tab;
    const auto marks = places.current_bookmarks();
    in.marks = marks;
    in.recent = settings.recent;
    in.probes = &panel.probe_answers();
    if (const auto* d = slot.open()) {
        in.document = d->document.get();
        in.document_path = d->path.empty() ? std::filesystem::path() : settings::recent_entry(d->path);
        in.page_count = d->page_count;
        if (d->page_count != 0)
            if (const auto position = places.current_position()) in.position = position->second;
    }
    return panel::panel_entries(in);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The per-frame update
//-----------------------------------------------------------------------------

std::optional<EscapeTarget> ReaderApp::frame_input(platform::Frame& frame) {
    reading_.full_screen_at_start(frame);

    // 2. Escape: decided once, taken out of the input before any widget sees it.
    const EscapeTarget escape_for =
        escape_target({navigation_.go_to_page().has_value(),
                       help_windows_.any_open() || reading_.options_open() ||
                           navigation_.pending_address().has_value() || settings_.unsaved_offer().has_value(),
                       opening_.job().has_value(), reading_.full_screen()});
    const bool escape = escape_for != EscapeTarget::Popup && escape_for != EscapeTarget::Nothing &&
                        frame.take_key_presses(SDL_SCANCODE_ESCAPE) > 0;
    if (escape && escape_for == EscapeTarget::FullScreen) reading_.toggle_full_screen(frame);

    // 3. Dropped files: the first one with a known extension is opened.
    navigation_.open_dropped_file(frame);

    // 4. Shortcuts and copy requests; their commands run at once.
    for (const auto c : command_input_.take_shortcuts(frame, ImGui::GetIO().WantTextInput, command_state()))
        run_command(frame, c);

    // 5. Zoom gestures (a pinch, Ctrl+wheel) step the text size.
    if (const auto c = command_input_.take_zoom(frame); c != chrome::Command::None) run_command(frame, c);

    // 6. Arrows and page keys scroll the page shown, or turn it.
    reading_.scroll_keys(frame);
    reading_.page_keys(frame);

    // 7. A --find search starts once the first frames are done.
    search_.pending_step(frame);

    // 8. Search results.
    search_.poll();

    // 9. Status texts from the worker threads.
    status_.drain();
    return escape ? std::optional<EscapeTarget>{escape_for} : std::nullopt;
}

void ReaderApp::draw_panels(platform::Frame& frame, const chrome::UiPalette& palette, const chrome::CommandState& state,
                            chrome::MenuChoice& choice, panel::PanelAction& panel_action) {
    const bool content_only = screenshot_ && screenshot_->content_only;
    const bool chrome = !reading_.full_screen() && !content_only;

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
                  [&] { chrome::toolbar_panel(ui, palette, state, search_.box(), choice); });
    }

    // 13. The search box's stop and restart requests.
    search_.box_requests();

    // 14. Status bar.
    if (chrome)
        bottom_panel("##status-bar", area, STATUS_BAR_MARGINS, palette,
                     [&] { status_bar_panel(opening_.document(), search_.state(), status_, settings_, palette); });

    // 15. Recent-file probes, while the Récents tab is shown.
    // A window too narrow for the panel beside 60 % of text folds it away
    // until it widens.
    const bool panel_visible = settings_.values().panel_shown && !reading_.full_screen() && !content_only &&
                               !panel::panel_folds(area.max.x - area.min.x);
    if (const auto next_pass = side_panel_.probe_recents(
            settings_.values().recent, panel_visible && settings_.values().panel_tab == settings::PanelTab::Recents,
            settings_.now()))
        frame.request_repaint_after(*next_pass);

    // 16. Side panel, within its width rules.
    const FreeArea panel_area = area;
    float panel_width = 0;
    if (panel_visible) {
        const panel::PanelList list = panel_list(settings_.values(), places_, opening_.document(), side_panel_);
        const bool can_add = state.open && state.page_count != 0;
        const auto* open = opening_.document().open();
        const settings::FileIdentity* identity = open && open->identity ? &*open->identity : nullptr;
        const float content_width = area.max.x - area.min.x;
        panel_width = side_panel_.geometry().begin(content_width, settings_.values().panel_width);
        left_panel(area, panel_width, palette, [&] {
            panel_action = side_panel_.draw(palette, settings_.values().panel_tab, list, can_add, identity);
        });
        const auto out = side_panel_.geometry().end(content_width, panel_width, settings_.values().panel_width);
        if (out.store) {
            settings_.values().panel_width = *out.store;
            settings_.schedule();
        }
        if (out.repaint) frame.request_repaint();
    }

    // 17. Reading area, in every frame; the page view of the layout draws in it.
    central_panel(area, palette, [&] {
        view::ReadingAreaInputs in;
        in.run_command = [this, &frame](std::uint32_t command) {
            run_command(frame, static_cast<chrome::Command>(command));
        };
        in.search = search_.state();
        in.search_generation = search_.generation();
        in.current_hit = search_.current_hit();
        reading_.draw_area(frame, palette, std::move(in));
    });
    // The panel's edge lies above both.
    if (panel_visible)
        if (const auto to = panel::edge_handle(panel_area.min, panel_width, panel_area.max.y - panel_area.min.y))
            if (side_panel_.geometry().drag_to(*to, panel_area.max.x - panel_area.min.x)) frame.request_repaint();

    // 18. The full-screen bar over the reading area; its command replaces
    // the frame's choice.
    if (reading_.full_screen() && !content_only) {
        const auto c = reading_.full_screen_bar(ui, palette, state);
        if (c != chrome::Command::None) choice = chrome::MenuChoice::of(c);
    }
}

void ReaderApp::closing_steps(platform::Frame& frame, const chrome::UiPalette& palette,
                              std::optional<EscapeTarget> escape) {
    // 21 to 25. The go-to-page dialog, then the other small windows.
    navigation_.go_to_page_step(palette, escape == EscapeTarget::GoToPage);
    const bool dialogs_escape = escape == EscapeTarget::Dialogs;
    help_windows_.help_step(opening_.document().open(), palette);
    reading_.options_step(palette, dialogs_escape);
    navigation_.address_step(palette, dialogs_escape, !screenshot_);
    help_windows_.association_step(palette, dialogs_escape);
    help_windows_.escape_step(dialogs_escape);
    places_.unsaved_step(palette, dialogs_escape);

    // 26. Font rebuilds join here with the page layout.

    // 27. Loading: the open dialog's answer, then the load poll with its
    // progress window.
    navigation_.poll_open_dialog();
    navigation_.poll_loading(frame, escape == EscapeTarget::Opening);
    if (auto title = opening_.take_title()) frame.set_title(*title);

    // 28. A moved reading position schedules a save.
    places_.track();

    // 29. The settings deadline.
    places_.deadline_step(frame, reading_.look());

    // 30. Screenshot run.
    if (screenshot_) {
        if (auto image = frame.take_screenshot()) deliver_screenshot(*screenshot_->image_slot, std::move(*image));
        FrameWindow window(frame);
        reader::screenshot_step(
            *screenshot_,
            ScreenshotBusy{opening::page_unsettled(opening_.document()) || side_panel_.probes_busy(), search_.busy()},
            window);
    }
}

void ReaderApp::update(platform::Frame& frame) {
    const auto frame_start = std::chrono::steady_clock::now();
    // 1 to 9. The input taken before any panel, and the workers' answers;
    // an Escape pressed comes back with the one it goes to.
    const std::optional<EscapeTarget> escape = frame_input(frame);

    const ScreenMark drawn = screen_mark(status_, opening_, reading_, search_);

    // 10. Palette, the second snapshot and empty slots for the frame's
    // choice and the side panel's action.
    const chrome::UiPalette palette = chrome::UiPalette::build(reading_.dark());
    const chrome::CommandState state = command_state();
    chrome::MenuChoice choice;
    panel::PanelAction panel_action;

    // 11. Full-screen reading ends when the window manager took the window
    // out of full screen; the chrome is hidden in full-screen reading and in
    // content-only captures.
    reading_.follow_window(frame);

    // 12 to 18. The bars, the side panel, the reading area and the
    // full-screen bar.
    draw_panels(frame, palette, state, choice, panel_action);

    // 19 and 20. The frame's choice and the side panel's action.
    apply_choices(frame, choice, panel_action);

    // 21 to 30. The small windows, loading, the position, the settings and
    // the screenshot run.
    closing_steps(frame, palette, escape);

    // 31. Frame statistics while a search runs.
    search_.count_frame(frame_start);

    if (screen_mark(status_, opening_, reading_, search_) != drawn) frame.request_repaint();
}

}  // namespace folivex::reader
