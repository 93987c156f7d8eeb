// The help windows and the association prompt while they are open.
#include "reader/dialogs/windows.hpp"

namespace folivex::reader::dialogs {

void HelpWindows::open_help(std::optional<launch::HelpWindow> kind, const opening::OpenDocument* document) {
    help_ = kind == launch::HelpWindow::Info && document == nullptr ? std::nullopt : kind;
}

void HelpWindows::help_step(const opening::OpenDocument* document, const chrome::UiPalette& palette) {
    if (help_ == launch::HelpWindow::Info && document == nullptr) help_.reset();
    if (help_ && !help_window(*help_, document, palette)) help_.reset();
}

void HelpWindows::association_step(const chrome::UiPalette& palette, bool escape) {
    if (!association_) return;
    const auto answer = escape ? AssocAnswer::Later : association(palette);
    if (answer != AssocAnswer::None) association_ = false;
    // Nothing can be associated from here on this system: say so rather
    // than claim it was done.
    if (answer == AssocAnswer::Associate) status_.say(std::string(words::ASSOCIATION_UNAVAILABLE));
    if (answer == AssocAnswer::Never) {
        settings_.values().assoc = 1;
        settings_.schedule();
    }
}

}  // namespace folivex::reader::dialogs
