// The copy commands: the selection, the blocks on screen or the whole page
// shown, put on the clipboard as text in the document's offset unit; the
// status line says what was copied.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "reader/opening/opening.hpp"
#include "reader/status_line.hpp"

namespace folivex::reader::reading {

// Whether the page has a selection that is not empty.
bool has_selection(const view::LaidOutPage& page);

// Copies the selection of the page shown; false when there is none.
bool copy_selection(const opening::DocumentState& slot, StatusLine& status,
                    std::chrono::steady_clock::time_point started);
// Copies the blocks on screen (`screen`) or the whole current page.
void copy_blocks(opening::DocumentState& slot, StatusLine& status, bool screen,
                 std::chrono::steady_clock::time_point started);
// Puts the text on the clipboard (unless it is blank) and says so; `what`
// names the copy ("de la page"), `started` is when the copy command began.
void copy_to_clipboard(StatusLine& status, std::string_view what, std::string text,
                       std::chrono::steady_clock::time_point started);

}  // namespace folivex::reader::reading
