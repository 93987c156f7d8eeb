// The status bar at the bottom of the window, and the French byte-size texts
// it shares with the copy message and the document information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace folivex::reader {

namespace find {
struct SearchState;
}

// A number with `decimals` digits after a decimal comma ("8,5"): every
// fractional number the window shows is written through it.
std::string decimal_text(double value, int decimals);

// "999 o", "1,5 Ko", "10 Ko", "1,0 Mo"…: decimal units, comma decimals.
std::string format_size(std::uint64_t bytes);

// "1 234 567": digits in groups of three, for counts. The groups are
// separated by a narrow no-break space (U+202F), as French writes numbers,
// so that a number is never cut at the end of a line.
std::string group_digits(std::uint64_t value);

// The opening's progress: "1,6 / 8,4 Mo", the bytes read and the file's size
// in the unit and the style format_size gives the size in.
std::string progress_text(std::uint64_t read, std::uint64_t size);

// The search item: "Recherche : aucune" without a search, else its count
// and state ("Recherche : 3 résultats, terminée").
std::string search_status_text(const find::SearchState* search);

// The page-anomalies item: "1 anomalie dans la page", "{} anomalies dans la
// page"; empty without anomalies.
std::string anomalies_text(std::size_t anomalies);

// The status text after a conversion with warnings, in French and short: "2
// éléments laissés de côté (voir le journal)"; the warnings themselves, in
// English and whole, go to the log. Empty without warnings.
std::string warnings_status_text(std::span<const std::string> warnings);

}  // namespace folivex::reader
