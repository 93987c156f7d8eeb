// The frame steps of the small windows: each is drawn while its state says
// it is open, then its answer is applied.
#include <fmt/format.h>
#include <imgui.h>

#include "format/read/page/page.hpp"
#include "reader/app.hpp"
#include "reader/dialogs/options.hpp"
#include "reader/layout/fonts.hpp"
#include "reader/opening/desktop_open.hpp"
#include "reader/words.hpp"

namespace folivex::reader {

// Each window lives in a member whose empty or false state means closed; its step draws it, reads
// the answer and clears the member. The page prompt passes an accepted answer to apply_go_to,
// which scrolls inside the current page or opens another through open_target. The options step
// edits a copy of the live values, then applies them. dialog_steps runs the options, help, address
// and association windows in turn and gives them the same Escape press, so one press closes
// whichever are open.
void ReaderApp::go_to_page_step(const chrome::UiPalette& palette, bool escape) {
    if (!go_to_page_) return;
    const auto* d = opening_.document().open();
    const auto buttons = dialogs::go_to_page(*go_to_page_, d ? d->page_count : 0, palette);
    if (escape || buttons.cancel) {
        go_to_page_.reset();
        return;
    }
    if (!buttons.go) return;
    const auto answer = dialogs::parse_go_to(go_to_page_->entry, d ? d->page_count : 0);
    if (std::holds_alternative<dialogs::GoToRefused>(answer)) {
        go_to_page_->error = std::string(dialogs::GO_TO_ERROR);
        go_to_page_->focus_taken = false;
        return;
    }
    go_to_page_.reset();
    apply_go_to(answer);
}

void ReaderApp::apply_go_to(const dialogs::GoToAnswer& answer) {
    // The place left is read before anything moves, because it is what the history records.
    const auto from = position_left();
    auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value);
    if (!from || !open || !open->document) return;
    auto& d = *open->document;
    if (const auto* f = std::get_if<dialogs::GoToFraction>(&answer)) {
        // The fraction is clamped, so 1.3 asks for the end of the page, 1.0.
        if (auto* page = view::laid_out(open->pages.get(*d.document, d.current_page)))
            page->view.set_scroll_request({view::ScrollRequest::ToFraction{std::clamp(f->fraction, 0.0f, 1.0f)}});
        // This scroll does not pass through jump_to, so the history entry and the repaint are made
        // here; the page branch gets both from open_target.
        navigator_.record(*from);
        platform::request_repaint();
    } else if (const auto* p = std::get_if<dialogs::GoToPage>(&answer)) {
        // Pages count from zero: of 12 pages, an answer of 40 becomes page 11. A page without a
        // range opens at offset 0.
        const auto range = read::page::page_range(*d.document, std::min(p->page, d.page_count - 1));
        open_target({d.path, range ? range->first : 0u}, true);
    }
}

void ReaderApp::options_step(const chrome::UiPalette& palette, bool escape) {
    // The window edits this copy; comparing it with the members afterwards shows what changed.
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

    // The values are applied on the closing frame too, so an edit made in that frame is kept.
    const settings::TextScale scale{values.absolute_sizes != 0, values.size_step, values.magnification};
    set_text_scale(scale);
    if (values.dark != dark_) toggle_theme();
    if (values.faces != font_setup_.slot_names) {
        settings_.values().fonts = values.faces;
        font_setup_ = layout::install_fonts(text_layer_->fonts());
        // The image carrier is measured again with the new faces.
        image_carrier_.reset();
        // The cached pages were laid out with the old faces and have to be laid out again.
        reset_page_cache();
        settings_.schedule();
    }
}

void ReaderApp::dialog_steps(const chrome::UiPalette& palette, bool escape) {
    // The information window cannot outlive its document.
    if (help_window_ == launch::HelpWindow::Info && opening_.document().open() == nullptr) help_window_.reset();
    if (help_window_ && !dialogs::help_window(*help_window_, opening_.document().open(), palette)) help_window_.reset();

    if (options_window_) options_step(palette, escape);

    if (pending_address_) {
        const auto answer = escape ? dialogs::LinkAnswer::Close
                                   : dialogs::link_dialog(pending_address_->text, pending_address_->kind, palette);
        if (answer != dialogs::LinkAnswer::None) {
            // The text is moved out first, since the reset destroys the object that holds it.
            const std::string address = std::move(pending_address_->text);
            pending_address_.reset();
            if (answer == dialogs::LinkAnswer::Open)
                if (auto refused = opening::hand_over(address, links_allowed_, status_sender()))
                    status_text_ = std::move(refused);
        }
    }

    if (assoc_window_) {
        // Escape answers Later without drawing the window: it closes and no setting is written,
        // whereas Never stores 1.
        const auto answer = escape ? dialogs::AssocAnswer::Later : dialogs::association(palette);
        if (answer != dialogs::AssocAnswer::None) assoc_window_ = false;
        // Nothing can be associated from here on this system: say so rather
        // than claim it was done.
        if (answer == dialogs::AssocAnswer::Associate) status_text_ = std::string(words::ASSOCIATION_UNAVAILABLE);
        if (answer == dialogs::AssocAnswer::Never) {
            settings_.values().assoc = 1;
            settings_.schedule();
        }
    }

    if (escape) help_window_.reset();
}

}  // namespace folivex::reader
