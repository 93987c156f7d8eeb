// The side panel's rows per tab.
#include "reader/panel/entries.hpp"

#include <fmt/format.h>

#include <ctime>
#include <limits>

#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "platform/base/utf8.hpp"
#include "reader/opening/load_thread.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader::panel {

namespace {

// Turns marks, contents or recent files into display rows for the chosen tab. panel_entries builds
// each row, and for marks and contents also a parallel list of text offsets, from which
// mark_current picks the row the reader is in. Page numbers and dates are formatted here as well,
// so rows carry finished text. An empty-list text goes out beside the rows.
std::string page_text(const read::Document& d, std::uint32_t offset) {
    // page_of_offset counts from 0, so the first page reads as 1. Widening before the addition
    // keeps it from wrapping.
    return words::fill(words::PAGE_NUMBER, group_digits(std::uint64_t{read::page::page_of_offset(d, offset)} + 1));
}

// Marks the entry of the greatest offset at most the position, the last of
// equal ones.
void mark_current(std::vector<PanelEntry>& entries, const std::vector<std::optional<std::uint32_t>>& offsets,
                  std::optional<std::uint32_t> position) {
    // Both vectors must run in step, since an index into offsets is used on entries. With offsets
    // 10, 40, 40 and position 50 the third row is marked; with position 5 none is.
    if (!position) return;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        if (offsets[i] && *offsets[i] <= *position && (!best || *offsets[i] >= *offsets[*best])) best = i;
    if (best) entries[*best].current = true;
}

std::string shown(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

}  // namespace

std::string date_text(std::uint64_t seconds) {
    // Days to a civil date (Howard Hinnant's algorithm) in 64-bit signed
    // arithmetic: u64 seconds / 86400 stays far below its range.
    const std::int64_t z = static_cast<std::int64_t>(seconds / 86400) + 719468;
    // z counts days from 1 March of year 0 and cannot be negative here, so plain division finds
    // the 400-year era of 146097 days.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out leap days so that dividing by 365 gives the year of the era, 0 to
    // 399. For 29/02/2000, z is 730484, era 4 and doe 146096, which gives yoe 399 and doy 365.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, so the leap day comes last in the year. A doy of 365 gives mp 11,
    // day 29 and month 2.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year begun in March, hence the added 1: 399 + 1600 + 1 = 2000.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const std::uint64_t in_day = seconds % 86400;
    return words::fill(words::DATE_TIME, day, month, year, in_day / 3600, in_day / 60 % 60);
}

std::string local_date_text(std::uint64_t seconds) {
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max() / 2)) return date_text(seconds);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return date_text(seconds);
    // Shifting by the zone's offset lets the UTC formatter print local time. West of UTC, a time
    // just after the epoch would go negative and wrap as unsigned, so it is held at 0.
    const std::int64_t shifted = static_cast<std::int64_t>(seconds) + local.tm_gmtoff;
    return date_text(shifted < 0 ? 0 : static_cast<std::uint64_t>(shifted));
}

PanelList panel_entries(const PanelInputs& in) {
    using settings::PanelTab;
    PanelList out;
    // Recents is the one tab that works without a document; past this check the other two may
    // dereference it.
    if (in.document == nullptr && in.tab != PanelTab::Recents) {
        out.empty_text = words::PANEL_NO_DOCUMENT;
        return out;
    }
    std::optional<std::uint32_t> position;
    if (in.page_count != 0 && in.position) position = *in.position;
    std::vector<std::optional<std::uint32_t>> offsets;
    switch (in.tab) {
        case PanelTab::Signets:
            for (const auto& m : in.marks) {
                PanelEntry e;
                e.mark = std::pair{m.created, m.offset};
                e.label = m.label;
                e.detail = fmt::format("{} \u00b7 {}", page_text(*in.document, m.offset), local_date_text(m.created));
                out.entries.push_back(std::move(e));
                offsets.push_back(m.offset);
            }
            mark_current(out.entries, offsets, position);
            out.empty_text = words::PANEL_NO_MARK;
            break;
        case PanelTab::Sommaire: {
            const auto bookmarks = in.document->bookmarks();
            if (!bookmarks) {
                out.empty_text = words::fill(words::CONTENTS_UNREADABLE, words::cause(bookmarks.error()));
                break;
            }
            for (const auto& b : *bookmarks) {
                PanelEntry e;
                e.label = b.name;
                // This value marks an entry without a target. Its row is disabled but still pushes
                // an empty offset, which keeps later offsets aligned with their rows.
                if (b.position == 0xFFFFFFFFu) {
                    e.detail = words::UNRESOLVED;
                    e.tooltip = words::UNRESOLVED_MARK_TIP;
                    e.enabled = false;
                    offsets.push_back(std::nullopt);
                } else {
                    e.detail = page_text(*in.document, b.position);
                    offsets.push_back(b.position);
                }
                out.entries.push_back(std::move(e));
            }
            mark_current(out.entries, offsets, position);
            out.empty_text = words::NO_CONTENTS;
            break;
        }
        case PanelTab::Recents:
            for (const auto& p : in.recent) {
                PanelEntry e;
                const auto name = opening::plain_file_name(p);
                e.label = name ? utf8::lossy(*name) : shown(p);
                const std::string folder = p.has_parent_path() ? shown(p.parent_path()) : std::string();
                e.tooltip = shown(p);
                e.detail = folder;
                // A path with no probe answer yet keeps its folder as detail and stays enabled;
                // only an answer without a size disables the row.
                if (in.probes != nullptr)
                    if (const auto it = in.probes->find(p); it != in.probes->end()) {
                        if (it->second) {
                            e.detail = fmt::format("{} \u00b7 {}", format_size(*it->second), folder);
                        } else {
                            e.detail = words::MISSING_FILE;
                            e.enabled = false;
                        }
                    }
                e.current = in.document != nullptr && !in.document_path.empty() &&
                            settings::components_equal(p, in.document_path);
                out.entries.push_back(std::move(e));
            }
            out.empty_text = words::PANEL_NO_RECENT_FILE;
            break;
    }
    return out;
}

}  // namespace folivex::reader::panel
