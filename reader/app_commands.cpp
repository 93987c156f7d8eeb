// The router of the application: the snapshot of what is enabled, and each
// enabled command, menu or tool-bar choice and side-panel action handed to
// the part whose job it is.
#include <algorithm>
#include <chrono>

#include "reader/app.hpp"
#include "reader/opening/shown.hpp"
#include "reader/reading/copy.hpp"

namespace folivex::reader {

namespace {

using chrome::Command;
using C = Command;
using Clock = std::chrono::steady_clock;

// The reading percent within the page: by scroll offset, or by text where
// the heights below are still estimates.
float page_percent(const view::LaidOutPage& page) {
    // A page that fits its window has no scroll range and reports 0, which also keeps the division
    // below from dividing by zero.
    const auto& v = page.view;
    const float range = std::max(0.0f, v.max_offset);
    if (!(range > 0)) return 0;
    const float o = v.scroll_offset;
    const float p = std::clamp(o / range * 100.0f, 0.0f, 100.0f);
    const std::uint32_t start = page.page.start, end = page.page.end;
    // The scroll percent stands at the top, once all heights are measured, within half a unit of
    // the end, and for a page with no text span. Testing the end here lets a page scrolled right
    // down show about 100 even while heights are estimates.
    if (o <= 0 || v.all_measured != 0 || o >= range - 0.5f || end <= start) return p;
    const std::uint32_t t = v.reading_offset.value_or(start);
    // Offsets are unsigned, so a reading offset before the page start must count as 0 instead of
    // wrapping to a huge number. With start 1000, end 3000 and a reading offset of 1500, 500 of
    // 2000 are done, giving 25 percent.
    const double done = t > start ? t - start : 0;
    return static_cast<float>(std::min(done / (end - start) * 100.0, 100.0));
}

// The navigation a command asks for; nothing for the other commands.
std::optional<nav::NavKind> navigation_of(Command c) {
    switch (c) {
        case C::Back:
            return nav::NavKind::Back;
        case C::Forward:
            return nav::NavKind::Forward;
        case C::Home:
            return nav::NavKind::Home;
        case C::PreviousPage:
            return nav::NavKind::PreviousPage;
        case C::NextPage:
            return nav::NavKind::NextPage;
        case C::GoTo:
            return nav::NavKind::GoTo;
        default:
            return std::nullopt;
    }
}

// The help window a command opens: the document's information, the
// keyboard shortcuts or the about window.
launch::HelpWindow help_window_of(Command c) {
    // Every command other than the two tested here yields the about window, so callers must pass
    // only help commands.
    if (c == C::DocumentInfo) return launch::HelpWindow::Info;
    return c == C::KeyboardShortcuts ? launch::HelpWindow::Shortcuts : launch::HelpWindow::About;
}

// The text scale after Larger (a step down the scale, to 0), Smaller (a step
// up, to 7) or Normal (the relative middle step).
settings::TextScale stepped_scale(settings::TextScale scale, Command c) {
    // The step is tested before subtracting because 0 minus 1 would wrap to 255 in the eight-bit
    // field. Larger at step 0 and Smaller at step 7 return the scale unchanged.
    if (c == C::TextLarger) scale.step = static_cast<std::uint8_t>(scale.step > 0 ? scale.step - 1 : 0);
    if (c == C::TextSmaller) scale.step = static_cast<std::uint8_t>(std::min(scale.step + 1, 7));
    // Normal replaces the whole value, so an absolute scale and its magnification are dropped
    // along with the step.
    if (c == C::TextNormal) scale = settings::TextScale{false, 2, 1};
    return scale;
}

}  // namespace

// Builds the snapshot afresh from the parts on each call. Page, percent and selection are filled
// in only for an open document, and the last two only when its current page is already cached;
// otherwise they keep their defaults.
chrome::CommandState ReaderApp::command_state() const {
    chrome::CommandState s;
    const settings::TextScale& scale = reading_.text_scale();
    s.absolute_sizes = scale.absolute ? 1 : 0;
    s.size_step = scale.step;
    s.magnification = scale.magnification;
    s.dark = reading_.dark();
    s.can_go_back = navigation_.can_step(nav::NavKind::Back);
    s.can_go_forward = navigation_.can_step(nav::NavKind::Forward);
    s.has_search_text = !search_.box().text.empty();
    // True for any document state but None, so it can be set while the open flag below stays
    // false.
    s.slot_used = !std::holds_alternative<opening::DocumentState::None>(opening_.document().value);
    s.opening = opening_.job().has_value();
    if (const auto* d = opening_.document().open()) {
        s.open = true;
        s.page = d->current_page;
        s.page_count = d->page_count;
        if (const auto* page = opening::cached_current_page(opening_.document())) {
            s.percent = page_percent(*page);
            s.has_selection = reading::has_selection(*page);
        }
    }
    return s;
}

void ReaderApp::run_command(platform::Frame& frame, Command c) {
    const auto started = Clock::now();
    // A text selection takes precedence over the visible blocks. When nothing was copied from a
    // selection, the command goes on through the availability check to the block copy below.
    if (c == C::CopyScreen && reading::copy_selection(opening_.document(), status_, started)) {
        frame.request_repaint();
        return;
    }
    // Enter in the search field while a document opens: the search runs
    // once it is open.
    if (c == C::FindNext && search_.defer_while_opening()) return;
    // The state is taken now, not when the menu was drawn, so a command that has since become
    // unavailable is dropped.
    if (!chrome::is_enabled(c, command_state())) return;
    switch (c) {
        case C::Open:
            navigation_.show_open_dialog();
            break;
        case C::Close:
            navigation_.close_document();
            break;
        case C::Quit:
            frame.close();
            break;
        case C::CopyScreen:
        case C::CopyPage:
            reading::copy_blocks(opening_.document(), status_, c == C::CopyScreen, started);
            break;
        case C::Find:
            // Full screen is left before the focus request is set; the search box gets only a flag
            // here, not the focus itself.
            if (reading_.full_screen()) reading_.toggle_full_screen(frame);
            search_.box().focus_request = true;
            break;
        case C::FindNext:
        case C::FindPrevious:
            search_.start(c == C::FindNext ? 0 : 1);
            break;
        case C::DocumentInfo:
        case C::KeyboardShortcuts:
        case C::About:
            help_windows_.open_help(help_window_of(c), opening_.document().open());
            break;
        case C::AddBookmark:
            places_.add_bookmark_here();
            break;
        case C::ManageBookmarks:
        case C::DocumentBookmarks:
            // Both bookmark commands force the panel open, so choosing one twice leaves it shown,
            // unlike the SidePanel command, which flips it.
            settings_.values().panel_shown = true;
            settings_.values().panel_tab =
                c == C::ManageBookmarks ? settings::PanelTab::Signets : settings::PanelTab::Sommaire;
            settings_.schedule();
            break;
        case C::FullScreen:
            reading_.toggle_full_screen(frame);
            break;
        case C::SidePanel:
            settings_.values().panel_shown = !settings_.values().panel_shown;
            settings_.schedule();
            break;
        case C::TextLarger:
        case C::TextSmaller:
        case C::TextNormal:
            reading_.set_text_scale(stepped_scale(reading_.text_scale(), c));
            break;
        case C::ToggleTheme:
            reading_.toggle_theme();
            break;
        case C::Back:
        case C::Forward:
        case C::Home:
        case C::PreviousPage:
        case C::NextPage:
        case C::GoTo:
            // The result is dereferenced unchecked: each case label above must have its own case
            // in navigation_of, or an empty optional would be read.
            navigation_.navigate(*navigation_of(c));
            break;
        case C::Options:
            reading_.open_options();
            break;
        case C::PrintPage:
        case C::AssociateFiles:
        case C::RemoveAssociation:
        case C::NewWindow:
        case C::Guide:
        case C::None:
            break;
    }
    frame.request_repaint();
}

void ReaderApp::apply_choices(platform::Frame& frame, const chrome::MenuChoice& choice,
                              const panel::PanelAction& panel_action) {
    // 19. The one menu or tool-bar choice of the frame.
    if (choice.tag == chrome::MenuChoice::Tag::Command) {
        // Commands pass the availability check in run_command; a recent file goes straight to
        // navigation.
        run_command(frame, choice.command);
    } else if (choice.tag == chrome::MenuChoice::Tag::RecentFile) {
        navigation_.open_recent(choice.recent);
    }

    // 20. The side panel's action.
    if (!std::holds_alternative<std::monostate>(panel_action.value)) {
        // Runs after the menu choice, so it acts on the document and settings as that choice left
        // them. The repaint is requested here because apply_panel_action has no frame to ask.
        apply_panel_action(panel_action);
        frame.request_repaint();
    }
}

void ReaderApp::apply_panel_action(const panel::PanelAction& action) {
    using A = panel::PanelAction;
    using settings::PanelTab;
    // The tab decides what a row index means in Activate and Remove: a reader's bookmark, an entry
    // of the document's own bookmarks, or a recent file.
    const PanelTab tab = settings_.values().panel_tab;
    if (const auto* select = std::get_if<A::SelectTab>(&action.value)) {
        settings_.values().panel_tab = select->tab;
        settings_.schedule();
    } else if (const auto* activate = std::get_if<A::Activate>(&action.value)) {
        // A row index from a list that has changed since is ignored.
        if (tab == PanelTab::Signets) {
            const auto marks = places_.current_bookmarks();
            // With three marks, rows 0 to 2 jump and row 3 does nothing.
            if (activate->row < marks.size()) navigation_.jump_to_offset(marks[activate->row].offset);
        } else if (tab == PanelTab::Sommaire) {
            // Nothing happens without an open document, when it yields no bookmarks, or when the
            // entry's position is 0xFFFFFFFF.
            if (const auto* d = opening_.document().open())
                if (const auto bookmarks = d->document->bookmarks();
                    bookmarks && activate->row < bookmarks->size() &&
                    (*bookmarks)[activate->row].position != 0xFFFFFFFFu)
                    navigation_.jump_to_offset((*bookmarks)[activate->row].position);
        } else if (activate->row < settings_.values().recent.size()) {
            navigation_.open_recent(activate->row);
        }
    } else if (const auto* rename = std::get_if<A::Rename>(&action.value)) {
        // A record or bookmark that vanished meanwhile leaves nothing to rename.
        if (panel::rename_mark(settings_.values(), rename->document, rename->created, rename->offset, rename->label)) {
            // The mark is found by document, creation value and offset, not by row, so a reordered
            // list cannot misdirect the rename. Settings are scheduled only if a mark was really
            // renamed.
            settings_.note_changed(rename->document);
            settings_.schedule();
        }
    } else if (const auto* remove = std::get_if<A::Remove>(&action.value)) {
        if (tab == PanelTab::Signets) {
            places_.remove_bookmark(remove->row);
        } else if (tab == PanelTab::Recents && remove->row < settings_.values().recent.size()) {
            // The bounds test above must come first, since erasing at or past the end of the list
            // is undefined behaviour.
            settings_.values().recent.erase(settings_.values().recent.begin() +
                                            static_cast<std::ptrdiff_t>(remove->row));
            settings_.schedule();
        }
    } else if (std::holds_alternative<A::AddBookmarkHere>(action.value)) {
        const auto* d = opening_.document().open();
        // This path does not pass through run_command's availability check, so it tests for itself
        // that a document with at least one page is open.
        if (d != nullptr && d->page_count != 0) places_.add_bookmark_here();
    }
}

}  // namespace folivex::reader
