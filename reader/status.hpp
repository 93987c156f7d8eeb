// The status bar at the bottom of the window, and the French byte-size texts
// it shares with the copy message and the document information.
#pragma once

#include <cstdint>
#include <string>

namespace folivex::reader {

class ReaderApp;
struct UiPalette;

// "999 o", "1,5 Ko", "10 Ko", "1,0 Mo"…: decimal units, comma decimals.
std::string format_size(std::uint64_t bytes);

// "1 234 567": digits in groups of three separated by a space, for counts.
std::string group_digits(std::uint64_t value);

// The bottom panel's content: one row as tall as the toolkit's interaction height.
void status_bar_panel(const ReaderApp& app, const UiPalette& palette);

}  // namespace folivex::reader
