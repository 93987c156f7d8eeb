// The help windows (the document's information, the keyboard shortcuts,
// the about window) and the file-association prompt, while they are open:
// each is drawn by its frame step, then its answer is applied.
#pragma once

#include <optional>

#include "reader/dialogs/dialogs.hpp"
#include "reader/settings/keeper.hpp"
#include "reader/status_line.hpp"

namespace folivex::reader::dialogs {

class HelpWindows {
public:
    HelpWindows(settings::SettingsKeeper& settings, StatusLine& status) : settings_(settings), status_(status) {}

    // Opens a help window; the information window needs a document.
    void open_help(std::optional<launch::HelpWindow> kind, const opening::OpenDocument* document);
    // Opens the association prompt (only the command line asks for it).
    void open_association() { association_ = true; }
    bool any_open() const { return help_.has_value() || association_; }

    // Frame steps: the help window (which cannot outlive its document), the
    // association prompt, and Escape closing the help window last.
    void help_step(const opening::OpenDocument* document, const chrome::UiPalette& palette);
    void association_step(const chrome::UiPalette& palette, bool escape);
    void escape_step(bool escape) {
        if (escape) help_.reset();
    }

private:
    settings::SettingsKeeper& settings_;
    StatusLine& status_;
    std::optional<launch::HelpWindow> help_;
    bool association_ = false;
};

}  // namespace folivex::reader::dialogs
