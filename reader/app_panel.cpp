// The side panel on the application's side: the rows of the shown tab from
// the window's state, the panel's action carried out after the panel was
// drawn, and its width kept in the settings.
#include <fmt/format.h>

#include <algorithm>

#include "format/read/page/page.hpp"
#include "reader/app.hpp"

namespace folivex::reader {

namespace {

namespace fs = std::filesystem;

}  // namespace

panel::PanelList ReaderApp::panel_list() {
    panel::PanelInputs in;
    in.tab = settings_.values().panel_tab;
    const auto marks = current_bookmarks();
    in.marks = marks;
    in.recent = settings_.values().recent;
    in.probes = &side_panel_.probe_answers();
    if (const auto* d = opening_.document().open()) {
        in.document = d->document.get();
        in.document_path = d->path.empty() ? fs::path() : settings::recent_entry(d->path);
        in.page_count = d->page_count;
        if (d->page_count != 0)
            if (const auto position = current_position()) in.position = position->second;
    }
    return panel::panel_entries(in);
}

void ReaderApp::jump_to_offset(std::uint32_t offset) {
    if (const auto* d = opening_.document().open()) open_target(nav::Position{d->path, offset}, true);
}

void ReaderApp::apply_panel_action(const panel::PanelAction& action) {
    using A = panel::PanelAction;
    using settings::PanelTab;
    const PanelTab tab = settings_.values().panel_tab;
    if (const auto* select = std::get_if<A::SelectTab>(&action.value)) {
        settings_.values().panel_tab = select->tab;
        settings_.schedule();
    } else if (const auto* activate = std::get_if<A::Activate>(&action.value)) {
        // A row index from a list that has changed since is ignored.
        if (tab == PanelTab::Signets) {
            const auto marks = current_bookmarks();
            if (activate->row < marks.size()) jump_to_offset(marks[activate->row].offset);
        } else if (tab == PanelTab::Sommaire) {
            if (const auto* d = opening_.document().open())
                if (const auto bookmarks = d->document->bookmarks();
                    bookmarks && activate->row < bookmarks->size() &&
                    (*bookmarks)[activate->row].position != 0xFFFFFFFFu)
                    jump_to_offset((*bookmarks)[activate->row].position);
        } else if (activate->row < settings_.values().recent.size()) {
            open_recent(activate->row);
        }
    } else if (const auto* rename = std::get_if<A::Rename>(&action.value)) {
        // A record or bookmark that vanished meanwhile leaves nothing to rename.
        if (panel::rename_mark(settings_.values(), rename->document, rename->created, rename->offset, rename->label)) {
            settings_.note_changed(rename->document);
            settings_.schedule();
        }
    } else if (const auto* remove = std::get_if<A::Remove>(&action.value)) {
        if (tab == PanelTab::Signets) {
            const auto* d = opening_.document().open();
            if (d == nullptr || !d->identity) return;
            settings_.note_changed(*d->identity);
            auto& record = settings_.values().document_record(*d->identity);
            if (remove->row < record.marks.size()) remove_bookmark(record, remove->row);
            settings_.schedule();
        } else if (tab == PanelTab::Recents && remove->row < settings_.values().recent.size()) {
            settings_.values().recent.erase(settings_.values().recent.begin() +
                                            static_cast<std::ptrdiff_t>(remove->row));
            settings_.schedule();
        }
    } else if (std::holds_alternative<A::AddBookmarkHere>(action.value)) {
        const auto* d = opening_.document().open();
        if (d != nullptr && d->page_count != 0) add_bookmark_here();
    }
}

void ReaderApp::panel_width_step(platform::Frame& frame, float content_width, float shown) {
    const auto out = side_panel_.geometry().end(content_width, shown, settings_.values().panel_width);
    if (out.store) {
        settings_.values().panel_width = *out.store;
        settings_.schedule();
    }
    if (out.repaint) frame.request_repaint();
}

}  // namespace folivex::reader
