// Settings saving: the merge with the file as another window may have left
// it, the retry delays, the copy of an unreadable file, and the window's save,
// reading-position and bookmark operations.
#include "reader/settings_save.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "format/read/page.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "reader/app.hpp"

namespace folivex::reader::settings_save {

namespace {

// Saving here starts with a position change or a direct call and ends in one merged write.
// track_position sets a deadline, settings_deadline watches it, and save_settings reads the file
// afresh, merges the window's changes into it and hands the result to the writer.
// written_settings_ and changed_documents_ tell the merge what the window changed; they are
// renewed only after a successful write, so a failed save loses nothing and is tried again after a
// growing delay. A file that cannot be read is copied aside before it is replaced.
bool in_identities(const config::DocRecord& r, const std::vector<config::FileIdentity>& ids) {
    return std::any_of(ids.begin(), ids.end(), [&](const config::FileIdentity& id) { return same_identity(r, id); });
}

bool has_path(const std::vector<std::filesystem::path>& list, const std::filesystem::path& p) {
    return std::any_of(list.begin(), list.end(), [&](const auto& q) { return config::components_equal(q, p); });
}

// The four-iterator form of std::equal also compares lengths, so an added or removed path makes
// the lists differ, as does a new order.
bool same_list(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return config::components_equal(x, y); });
}

bool same_scale(const config::TextScale& a, const config::TextScale& b) { return a == b; }

}  // namespace

bool same_identity(const config::DocRecord& r, const config::FileIdentity& id) {
    return r.size == id.size && r.mtime == id.mtime && config::components_equal(r.path, id.path);
}

config::Settings merge(const config::Settings& base, const config::Settings& window, const config::Settings& written,
                       const std::vector<config::FileIdentity>& changed) {
    // The file's values are the default; a window value replaces one only when it differs from
    // what the window last wrote, so changes by other windows survive.
    config::Settings out = base;
    if (window.theme != written.theme) out.theme = window.theme;
    if (!same_scale(window.text_scale, written.text_scale)) out.text_scale = window.text_scale;
    if (window.fonts != written.fonts) out.fonts = window.fonts;
    if (window.panel_shown != written.panel_shown) out.panel_shown = window.panel_shown;
    if (window.panel_width != written.panel_width) out.panel_width = window.panel_width;
    if (window.panel_tab != written.panel_tab) out.panel_tab = window.panel_tab;
    if (window.assoc != written.assoc) out.assoc = window.assoc;

    // A window that did not touch its list lets the file's order lead.
    std::vector<std::filesystem::path> removed;
    // Without this list, a path the window removed would come back from the file's list below.
    for (const auto& p : written.recent)
        if (!has_path(window.recent, p)) removed.push_back(p);
    const bool untouched = same_list(window.recent, written.recent);
    const auto& first = untouched ? base.recent : window.recent;
    const auto& second = untouched ? window.recent : base.recent;
    out.recent.clear();
    for (const auto* list : {&first, &second})
        for (const auto& p : *list) {
            if (out.recent.size() >= config::MAX_RECENT) break;
            // A path found in both lists keeps the place it has in the leading one.
            if (has_path(removed, p) || has_path(out.recent, p)) continue;
            out.recent.push_back(p);
        }

    // Records are taken whole, not mark by mark. With A changed, a window holding A and B and a
    // file holding A, B and C give the window's A and the file's B and C. A changed identity
    // without a window record drops out.
    out.documents.clear();
    for (const auto& r : window.documents)
        if (in_identities(r, changed)) out.documents.push_back(r);
    for (const auto& r : base.documents)
        if (!in_identities(r, changed)) out.documents.push_back(r);
    out.trim_documents();
    return out;
}

// The view values stay the window's even where the file now differs. Once they are also the new
// written state, the next merge sees no change in them and leaves the file's values alone.
config::Settings adopt_written(const config::Settings& window, config::Settings record) {
    record.theme = window.theme;
    record.text_scale = window.text_scale;
    record.fonts = window.fonts;
    record.panel_shown = window.panel_shown;
    record.panel_width = window.panel_width;
    record.panel_tab = window.panel_tab;
    return record;
}

std::chrono::seconds retry_delay(std::uint32_t failures) {
    const std::uint32_t k = std::max<std::uint32_t>(failures, 1);
    // 1 failure gives 2 s, 5 give 32 s, and 6 would give 64 s, cut to 60. The inner minimum keeps
    // the shift small however high the count climbs; 0 failures count as 1.
    return std::chrono::seconds(std::min<std::uint64_t>(2ull << std::min<std::uint32_t>(k - 1, 6), 60));
}

std::expected<std::filesystem::path, std::error_code> keep_copy(const std::filesystem::path& path) {
    if (!atomic_file::is_system_path(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::ifstream in(path, std::ios::binary);
    // The stream may fail without setting errno, and a zero code would read as success, hence EIO.
    if (!in) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
    std::filesystem::path copy = path;
    copy += ".bak";
    if (auto written = atomic_file::write_file_atomically(copy, bytes.view()); !written)
        return std::unexpected(written.error());
    return copy;
}

}  // namespace folivex::reader::settings_save

namespace folivex::reader {

namespace {

std::string shown(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

}  // namespace

// Returns true only when the stored position changed. An equal position returns early, so an
// unmoved document is not marked as changed and its record in the file is left alone.
bool ReaderApp::note_position() {
    const auto* d = document_.open();
    if (d == nullptr || d->page_count == 0 || !d->identity) return false;
    const auto position = current_position();
    if (!position) return false;
    const auto& id = *d->identity;
    const auto it = std::find_if(settings_.documents.begin(), settings_.documents.end(),
                                 [&](const config::DocRecord& r) { return settings_save::same_identity(r, id); });
    if (it != settings_.documents.end() && it->last == position->second) return false;
    settings_.document_record(id).last = position->second;
    note_changed(id);
    return true;
}

void ReaderApp::save_settings() {
    // Cleared first, so that only a failure further down sets a new deadline.
    save_deadline_.reset();
    if (!save_enabled_) return;
    // The position, theme and text scale must be in settings_ before the merge, which compares
    // settings_ with the last written state. Without a settings path they are still updated in
    // memory.
    note_position();
    settings_.theme = dark_ ? 1 : 0;
    settings_.text_scale = text_scale_;
    if (!settings_path_) return;
    const auto& path = *settings_path_;

    config::Settings record;
    const auto read = config::read_settings(path);
    // Shared by both failure exits. The count stops at its maximum instead of wrapping to 0, which
    // would restart the short delays, and the status text is set on the first failure only, so
    // retries do not repeat it.
    const auto fail = [&](const std::string& error) {
        logfile::log(fmt::format("settings not written to {}: {}", shown(path), error));
        save_pending_ = true;
        if (save_failures_ != UINT32_MAX) ++save_failures_;
        const auto delay = settings_save::retry_delay(save_failures_);
        save_deadline_ = clock_() + delay;
        if (save_failures_ == 1)
            status_text_ =
                fmt::format("r\u00e9glages non enregistr\u00e9s : {} (nouvel essai dans {} s)", error, delay.count());
    };
    if (!read) {
        logfile::log(fmt::format("settings at {} unreadable ({}): written from this window only", shown(path),
                                 read.error().message()));
        // What this version cannot read may be another version's settings:
        // keep a copy before this window's own replace it.
        const auto copy = settings_save::keep_copy(path);
        // No copy, no write: the unreadable file stays in place until a retry can save its bytes.
        if (!copy) {
            fail(copy.error().message());
            return;
        }
        logfile::log(fmt::format("settings: {} kept as {}", shown(path), shown(*copy)));
        record = settings_;
    } else {
        const config::Settings base = read->value_or(config::Settings{});
        record = settings_save::merge(base, settings_, written_settings_, changed_documents_);
    }

    if (auto written = settings_writer_(path, record); !written) {
        fail(written.error().message());
        return;
    }
    save_pending_ = false;
    save_failures_ = 0;
    // Order matters: the adopted settings become the new written state, and the change list is
    // emptied last, after the merge has used it. The written documents are cleared because this
    // merge never reads them.
    settings_ = settings_save::adopt_written(settings_, std::move(record));
    written_settings_ = settings_;
    written_settings_.documents.clear();
    changed_documents_.clear();
}

std::vector<config::MarkRecord> ReaderApp::current_bookmarks() const {
    const auto* d = document_.open();
    if (d == nullptr || !d->identity) return {};
    for (const auto& r : settings_.documents)
        if (settings_save::same_identity(r, *d->identity)) return r.marks;
    return {};
}

// The index must be below marks.size(). The mark is moved out before erase closes the gap, and the
// caller has to note the document as changed, or the merge will keep the file's record.
config::MarkRecord ReaderApp::remove_bookmark(config::DocRecord& record, std::size_t index) {
    config::MarkRecord removed = std::move(record.marks[index]);
    record.marks.erase(record.marks.begin() + static_cast<std::ptrdiff_t>(index));
    return removed;
}

void ReaderApp::track_position() {
    const auto* d = document_.open();
    if (d == nullptr || d->page_count == 0) {
        tracked_position_.reset();
        return;
    }
    const auto position = current_position();
    const std::pair<std::uint32_t, std::uint32_t> now{d->current_page, position ? position->second : 0};
    if (tracked_position_ == now) return;
    // The first position seen after opening only sets the starting point. Each later move pushes
    // the deadline to 1.5 s from now, so steady scrolling is saved once it pauses; a move also
    // replaces a pending retry's deadline.
    if (tracked_position_ && save_enabled_) {
        save_deadline_ = clock_() + std::chrono::milliseconds(1500);
        save_pending_ = true;
    }
    tracked_position_ = now;
}

void ReaderApp::settings_deadline(platform::Frame& frame) {
    if (!save_deadline_) return;
    const auto now = clock_();
    if (now >= *save_deadline_) {
        save_settings();
    } else {
        // Asks for a frame when the remaining time is up, so that the save also happens in a
        // window that gets no input.
        frame.request_repaint_after(std::chrono::duration<double>(*save_deadline_ - now).count());
    }
}

}  // namespace folivex::reader
