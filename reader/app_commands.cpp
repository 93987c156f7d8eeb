// The command executor of the application, with what the commands need of
// it: the snapshot, the copies, the text size, full-screen reading, the
// reading position and the bookmarks kept in the settings.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>

#include "format/charset/mbcs.hpp"
#include "platform/base/utf8.hpp"
#include "reader/app.hpp"
#include "reader/export.hpp"
#include "reader/status.hpp"
#include "reader/view/labels.hpp"
#include "reader/words.hpp"

namespace folivex::reader {

namespace {

using chrome::Command;
using C = Command;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t OPTIONS_FAMILY_SLOT = 2;

opening::DocumentState::Open* open_slot(opening::DocumentState& d) {
    auto* open = std::get_if<opening::DocumentState::Open>(&d.value);
    return open && open->document ? open : nullptr;
}

// The reading percent within the page: by scroll offset, or by text where
// the heights below are still estimates.
float page_percent(const view::LaidOutPage& page) {
    const auto& v = page.view;
    const float range = std::max(0.0f, v.max_offset);
    if (!(range > 0)) return 0;
    const float o = v.scroll_offset;
    const float p = std::clamp(o / range * 100.0f, 0.0f, 100.0f);
    const std::uint32_t start = page.page.start, end = page.page.end;
    if (o <= 0 || v.all_measured != 0 || o >= range - 0.5f || end <= start) return p;
    const std::uint32_t t = v.reading_offset.value_or(start);
    const double done = t > start ? t - start : 0;
    return static_cast<float>(std::min(done / (end - start) * 100.0, 100.0));
}

bool selection_of(const view::LaidOutPage& page) {
    const auto& s = page.view.selection;
    return s && s->first != s->second;
}

export_::OffsetUnit unit_of(const read::Document& document, std::uint8_t& code_page) {
    const auto& h = document.header();
    const auto cs = charset::document_charset(h.encoding_flags, h.charset_number);
    code_page = cs.kind == charset::Charset::Kind::Multibyte ? cs.index : 0;
    return cs.offset_unit();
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
    if (c == C::DocumentInfo) return launch::HelpWindow::Info;
    return c == C::KeyboardShortcuts ? launch::HelpWindow::Shortcuts : launch::HelpWindow::About;
}

// The text scale after Larger (a step down the scale, to 0), Smaller (a step
// up, to 7) or Normal (the relative middle step).
settings::TextScale stepped_scale(settings::TextScale scale, Command c) {
    if (c == C::TextLarger) scale.step = static_cast<std::uint8_t>(scale.step > 0 ? scale.step - 1 : 0);
    if (c == C::TextSmaller) scale.step = static_cast<std::uint8_t>(std::min(scale.step + 1, 7));
    if (c == C::TextNormal) scale = settings::TextScale{false, 2, 1};
    return scale;
}

}  // namespace

view::LaidOutPage* ReaderApp::cached_current_page() const {
    const auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value);
    if (!open || !open->document || open->document->page_count == 0) return nullptr;
    view::CachedPage* entry = open->pages.find(open->document->current_page);
    return entry ? view::laid_out(*entry) : nullptr;
}

std::uint32_t ReaderApp::position_in(const view::LaidOutPage& page) {
    const auto& v = page.view;
    if (v.scroll_request) {
        if (const auto* to = std::get_if<view::ScrollRequest::ToOffset>(&v.scroll_request->value)) return to->offset;
        if (const auto* y = std::get_if<view::ScrollRequest::ToY>(&v.scroll_request->value); y && y->y <= 0)
            return page.page.start;
    }
    return v.reading_offset.value_or(page.page.start);
}

chrome::CommandState ReaderApp::command_state() const {
    chrome::CommandState s;
    s.absolute_sizes = text_scale_.absolute ? 1 : 0;
    s.size_step = text_scale_.step;
    s.magnification = text_scale_.magnification;
    s.dark = dark_;
    s.can_go_back = navigator_.can_step(nav::NavKind::Back, opening_.move_in_flight());
    s.can_go_forward = navigator_.can_step(nav::NavKind::Forward, opening_.move_in_flight());
    s.has_search_text = !search_box_.text.empty();
    s.slot_used = !std::holds_alternative<opening::DocumentState::None>(opening_.document().value);
    s.opening = opening_.job().has_value();
    if (const auto* d = opening_.document().open()) {
        s.open = true;
        s.page = d->current_page;
        s.page_count = d->page_count;
        if (const auto* page = cached_current_page()) {
            s.percent = page_percent(*page);
            s.has_selection = selection_of(*page);
        }
    }
    return s;
}

void ReaderApp::run_command(platform::Frame& frame, Command c) {
    const auto started = Clock::now();
    if (c == C::CopyScreen && copy_selection(started)) {
        frame.request_repaint();
        return;
    }
    // Enter in the search field while a document opens: the search runs
    // once it is open.
    if (c == C::FindNext && opening_.job() && !opening_.document().open() && !search_box_.text.empty()) {
        pending_find_ = search_box_.text;
        return;
    }
    if (!chrome::is_enabled(c, command_state())) return;
    switch (c) {
        case C::Open:
            show_open_dialog();
            break;
        case C::Close:
            close_document();
            break;
        case C::Quit:
            frame.close();
            break;
        case C::CopyScreen:
        case C::CopyPage:
            copy_blocks(c == C::CopyScreen, started);
            break;
        case C::Find:
            if (full_screen_) toggle_full_screen(frame);
            search_box_.focus_request = true;
            break;
        case C::FindNext:
        case C::FindPrevious:
            start_search(c == C::FindNext ? 0 : 1);
            break;
        case C::DocumentInfo:
        case C::KeyboardShortcuts:
        case C::About:
            help_window_ = help_window_of(c);
            break;
        case C::AddBookmark:
            add_bookmark_here();
            break;
        case C::ManageBookmarks:
        case C::DocumentBookmarks:
            settings_.values().panel_shown = true;
            settings_.values().panel_tab =
                c == C::ManageBookmarks ? settings::PanelTab::Signets : settings::PanelTab::Sommaire;
            settings_.schedule();
            break;
        case C::FullScreen:
            toggle_full_screen(frame);
            break;
        case C::SidePanel:
            settings_.values().panel_shown = !settings_.values().panel_shown;
            settings_.schedule();
            break;
        case C::TextLarger:
        case C::TextSmaller:
        case C::TextNormal:
            set_text_scale(stepped_scale(text_scale_, c));
            break;
        case C::ToggleTheme:
            toggle_theme();
            break;
        case C::Back:
        case C::Forward:
        case C::Home:
        case C::PreviousPage:
        case C::NextPage:
        case C::GoTo:
            navigate(*navigation_of(c));
            break;
        case C::Options:
            if (!options_window_) options_window_ = OPTIONS_FAMILY_SLOT;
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

bool ReaderApp::copy_selection(Clock::time_point started) {
    const auto* open = open_slot(opening_.document());
    const view::LaidOutPage* page = cached_current_page();
    if (!open || !page || !selection_of(*page)) return false;
    const auto [a, b] = *page->view.selection;
    std::uint8_t code_page = 0;
    const auto unit = unit_of(*open->document->document, code_page);
    std::string text = export_::range_text(page->page.blocks, std::min(a, b), std::max(a, b), unit, code_page);
    copy_to_clipboard(export_::kind_word(export_::ExportKind::Selection), std::move(text), started);
    return true;
}

void ReaderApp::copy_blocks(bool screen, Clock::time_point started) {
    auto* open = open_slot(opening_.document());
    if (!open || open->document->page_count == 0) return;
    auto& d = *open->document;
    const auto kind = screen ? export_::ExportKind::Screen : export_::ExportKind::Page;
    std::string text;
    view::CachedPage& entry = open->pages.get(*d.document, d.current_page);
    if (const auto* page = view::laid_out(entry)) {
        const auto& blocks = page->page.blocks;
        std::size_t first = 0, last = blocks.size();
        // The page view records the slices it drew; the blocks holding them
        // are copied whole. Before the first draw, the whole page.
        if (screen && page->view.frames != 0) {
            const auto [a, b] = page->view.visible;
            if (a >= b || b > page->slices.size()) {
                first = last = 0;
            } else {
                first = page->slices[a].block;
                last = std::min<std::size_t>(page->slices[b - 1].block + 1, blocks.size());
            }
        }
        for (std::size_t i = first; i < last; ++i) export_::append_block_text(text, blocks[i]);
    } else if (auto decoded = read::page::decode_page(*d.document, d.current_page)) {
        for (const auto& block : decoded->blocks) export_::append_block_text(text, block);
    } else {
        text =
            words::fill(words::PAGE_UNREADABLE_COPY, std::uint64_t{d.current_page} + 1, words::cause(decoded.error()));
    }
    copy_to_clipboard(export_::kind_word(kind), std::move(text), started);
}

void ReaderApp::toggle_full_screen(platform::Frame& frame) {
    const std::optional<bool> was = std::exchange(full_screen_, std::nullopt);
    if (!was) {
        full_screen_ = frame.maximized();
        full_screen_bar_.last_activity = ImGui::GetTime();
        full_screen_bar_.rect.reset();
        seen_full_screen_ = false;
        if (!screenshot_) frame.set_fullscreen(true);
    } else if (!screenshot_) {
        frame.set_fullscreen(false);
        frame.set_maximized(*was);
    }
    frame.request_repaint();
}

void ReaderApp::set_text_scale(settings::TextScale scale) {
    if (scale.absolute == text_scale_.absolute && scale.step == text_scale_.step &&
        scale.magnification == text_scale_.magnification)
        return;
    text_scale_ = scale;
    settings_.schedule();
    // The page, laid out again at the new size, opens at the same text.
    if (auto* page = cached_current_page())
        page->view.set_scroll_request({view::ScrollRequest::ToOffset{position_in(*page)}});
}

void ReaderApp::reset_page_cache() {
    auto* open = open_slot(opening_.document());
    if (!open) return;
    std::optional<std::uint32_t> position;
    if (const auto* page = cached_current_page()) position = position_in(*page);
    open->pages.clear();
    auto& d = *open->document;
    if (d.page_count != 0 && position)
        if (auto* page = view::laid_out(open->pages.get(*d.document, d.current_page)))
            page->view.set_scroll_request({view::ScrollRequest::ToOffset{*position}});
}

std::optional<std::pair<std::filesystem::path, std::uint32_t>> ReaderApp::current_position() {
    const auto* d = opening_.document().open();
    if (!d || d->page_count == 0) return std::nullopt;
    if (const auto* page = cached_current_page()) return std::pair{d->path, position_in(*page)};
    const auto range = read::page::page_range(*d->document, d->current_page);
    return std::pair{d->path, range ? range->first : 0u};
}

void ReaderApp::add_bookmark(std::uint32_t offset, std::optional<std::string> label) {
    auto* open = open_slot(opening_.document());
    if (!open) return;
    auto& d = *open->document;
    if (d.page_count != 0) open->pages.get(*d.document, d.current_page);
    if (!d.identity) {
        status_text_ = std::string(words::MARK_FILE_MISSING);
        return;
    }
    if (!utf8::is_valid(d.identity->path.native())) {
        status_text_ = std::string(words::MARK_PATH_NOT_UTF8);
        return;
    }
    std::string text;
    if (label) {
        text = std::move(*label);
    } else if (const auto* page = cached_current_page()) {
        text = view::bookmark_label(page->page.blocks, offset);
    }
    if (text.empty()) text = words::fill(words::PAGE_NUMBER, group_digits(std::uint64_t{d.current_page} + 1));
    settings::DocRecord& record = settings_.values().document_record(*d.identity);
    if (record.marks.size() > settings::MAX_MARKS - 1) {
        status_text_ = words::fill(words::MARK_LIMIT, settings::MAX_MARKS);
        return;
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t created =
        since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    while (std::any_of(record.marks.begin(), record.marks.end(),
                       [&](const settings::MarkRecord& m) { return m.offset == offset && m.created == created; }))
        ++created;
    settings::insert_mark(record.marks, settings::MarkRecord{text, created, offset});
    settings_.note_changed(*d.identity);
    settings_.values().panel_tab = settings::PanelTab::Signets;
    status_text_ = words::fill(words::MARK_ADDED, text);
    settings_.schedule();
}

void ReaderApp::add_bookmark_here() {
    auto* open = open_slot(opening_.document());
    if (!open || open->document->page_count == 0) return;
    auto& d = *open->document;
    open->pages.get(*d.document, d.current_page);
    const auto position = current_position();
    if (!position) return;
    // A place marked already keeps its one mark.
    const auto marks = current_bookmarks();
    const auto there = std::find_if(marks.begin(), marks.end(),
                                    [&](const settings::MarkRecord& m) { return m.offset == position->second; });
    if (there != marks.end()) {
        status_text_ = words::fill(words::MARK_ALREADY_HERE, there->label);
        return;
    }
    add_bookmark(position->second, std::nullopt);
}

}  // namespace folivex::reader
