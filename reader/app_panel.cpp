// The side panel's action routed after the panel was drawn: a tab chosen
// and a renamed mark go to the settings, a row activated to the navigation,
// a mark added or removed to the places kept.
#include "reader/app.hpp"

namespace folivex::reader {

void ReaderApp::apply_panel_action(const sidebar::PanelAction& action) {
    using A = sidebar::PanelAction;
    using config::PanelTab;
    const PanelTab tab = settings_.values().panel_tab;
    if (const auto* select = std::get_if<A::SelectTab>(&action.value)) {
        settings_.values().panel_tab = select->tab;
        settings_.schedule();
    } else if (const auto* activate = std::get_if<A::Activate>(&action.value)) {
        // A row index from a list that has changed since is ignored.
        if (tab == PanelTab::Signets) {
            const auto marks = places_.current_bookmarks();
            if (activate->row < marks.size()) navigation_.jump_to_offset(marks[activate->row].offset);
        } else if (tab == PanelTab::Sommaire) {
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
        if (sidebar::rename_mark(settings_.values(), rename->document, rename->created, rename->offset,
                                 rename->label)) {
            settings_.note_changed(rename->document);
            settings_.schedule();
        }
    } else if (const auto* remove = std::get_if<A::Remove>(&action.value)) {
        if (tab == PanelTab::Signets) {
            places_.remove_bookmark(remove->row);
        } else if (tab == PanelTab::Recents && remove->row < settings_.values().recent.size()) {
            settings_.values().recent.erase(settings_.values().recent.begin() +
                                            static_cast<std::ptrdiff_t>(remove->row));
            settings_.schedule();
        }
    } else if (std::holds_alternative<A::AddBookmarkHere>(action.value)) {
        const auto* d = opening_.document().open();
        if (d != nullptr && d->page_count != 0) places_.add_bookmark_here();
    }
}

}  // namespace folivex::reader
