// The reading position and the bookmarks kept in the document records, and
// the saves that store them.
#include "reader/reading/places.hpp"

#include <algorithm>

#include "platform/base/utf8.hpp"
#include "reader/dialogs/dialogs.hpp"
#include "reader/opening/shown.hpp"
#include "reader/settings/merge.hpp"
#include "reader/settings/recovery.hpp"
#include "reader/status.hpp"
#include "reader/view/labels.hpp"
#include "reader/words.hpp"

namespace folivex::reader::reading {

namespace {

// Null covers both another state and an open state whose document pointer is empty, so a caller
// that gets a slot may dereference its document without a further test.
opening::DocumentState::Open* open_slot(opening::DocumentState& d) {
    auto* open = std::get_if<opening::DocumentState::Open>(&d.value);
    return open && open->document ? open : nullptr;
}

}  // namespace

std::optional<std::pair<std::filesystem::path, std::uint32_t>> Places::current_position() const {
    return opening::current_position(slot_);
}

// Hands the offset now shown to the settings, filed under the document's identity. False when
// there is no open document, no page, no identity or no position; otherwise the answer is the
// settings' own.
bool Places::note_position() {
    const auto* d = slot_.open();
    if (d == nullptr || d->page_count == 0 || !d->identity) return false;
    const auto position = current_position();
    if (!position) return false;
    return settings_.note_position(*d->identity, position->second);
}

// A record matches only when size, modification time and path components all agree, so a file
// changed on disk since then yields nullopt rather than an old offset.
std::optional<std::uint32_t> Places::place_left(const settings::FileIdentity& id) const {
    const auto& documents = settings_.values().documents;
    const auto record = std::find_if(documents.begin(), documents.end(), [&](const auto& r) {
        return r.size == id.size && r.mtime == id.mtime && settings::components_equal(r.path, id.path);
    });
    if (record == documents.end()) return std::nullopt;
    return record->last;
}

// The position, theme and scale are put into the values before the write. With saving disabled the
// values stay untouched, yet save() still runs and its answer reaches the status line.
void Places::save(const Look& look) {
    if (settings_.save_enabled()) {
        note_position();
        settings_.values().theme = look.dark ? 1 : 0;
        settings_.values().text_scale = look.text_scale;
    }
    status_.say(settings_.save());
}

void Places::deadline_step(platform::Frame& frame, const Look& look) {
    const auto left = settings_.until_deadline();
    if (!left) return;
    if (left->count() <= 0) {
        save(look);
        // A failed save is retried at its new deadline whether or not
        // anything else asks for a frame by then.
        if (const auto retry = settings_.until_deadline())
            frame.request_repaint_after(std::max(0.0, std::chrono::duration<double>(*retry).count()));
    } else {
        // Asks for a frame when the deadline falls due, in seconds: 1500 ms left is passed as 1.5.
        frame.request_repaint_after(std::chrono::duration<double>(*left).count());
    }
}

void Places::track() {
    const auto* d = slot_.open();
    if (d == nullptr || d->page_count == 0) {
        settings_.track(std::nullopt);
        return;
    }
    // Page first, then offset. An unknown position is tracked as offset 0 of the current page.
    const auto position = current_position();
    settings_.track(std::pair<std::uint32_t, std::uint32_t>{d->current_page, position ? position->second : 0});
}

void Places::unsaved_step(const chrome::UiPalette& palette, bool escape) {
    const auto file = settings_.offered_file();
    if (!file) return;
    // Escape counts as Later, and the prompt is then not drawn at all.
    const auto answer =
        escape ? settings::UnsavedAnswer::Later : dialogs::unsaved_prompt(palette, *settings_.unsaved_offer(), *file);
    status_.say(settings_.answer_offer(answer));
}

// Returns a copy, so the caller's list does not follow later edits to the record. It is empty
// without a document or an identity.
std::vector<settings::MarkRecord> Places::current_bookmarks() const {
    const auto* d = slot_.open();
    if (d == nullptr || !d->identity) return {};
    for (const auto& r : settings_.values().documents)
        if (settings::same_identity(r, *d->identity)) return r.marks;
    return {};
}

void Places::add_bookmark(std::uint32_t offset, std::optional<std::string> label) {
    auto* open = open_slot(slot_);
    if (!open) return;
    auto& d = *open->document;
    // Fetches the current page so that the cached lookup below can take a label from its blocks.
    if (d.page_count != 0) open->pages.get(*d.document, d.current_page);
    if (!d.identity) {
        status_.say(std::string(words::MARK_FILE_MISSING));
        return;
    }
    if (!utf8::is_valid(d.identity->path.native())) {
        status_.say(std::string(words::MARK_PATH_NOT_UTF8));
        return;
    }
    std::string text;
    if (label) {
        text = std::move(*label);
    } else if (const auto* page = opening::cached_current_page(slot_)) {
        text = view::bookmark_label(page->page.blocks, offset);
    }
    // Reached with no usable label, including an empty one passed in. Pages count from zero, so
    // current_page 4 is named as 5; widening to 64 bits first keeps the addition from wrapping.
    if (text.empty()) text = words::fill(words::PAGE_NUMBER, group_digits(std::uint64_t{d.current_page} + 1));
    settings::DocRecord& record = settings_.values().document_record(*d.identity);
    if (record.marks.size() > settings::MAX_MARKS - 1) {
        status_.say(words::fill(words::MARK_LIMIT, settings::MAX_MARKS));
        return;
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
    std::uint64_t created =
        since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // Keeps the pair of offset and creation time unique within the record: if this offset already
    // has marks at 100 and 101, a new one made at 100 gets 102.
    while (std::any_of(record.marks.begin(), record.marks.end(),
                       [&](const settings::MarkRecord& m) { return m.offset == offset && m.created == created; }))
        ++created;
    settings::insert_mark(record.marks, settings::MarkRecord{text, created, offset});
    settings_.note_changed(*d.identity);
    settings_.values().panel_tab = settings::PanelTab::Signets;
    status_.say(words::fill(words::MARK_ADDED, text));
    settings_.schedule();
}

void Places::add_bookmark_here() {
    auto* open = open_slot(slot_);
    if (!open || open->document->page_count == 0) return;
    auto& d = *open->document;
    open->pages.get(*d.document, d.current_page);
    const auto position = current_position();
    if (!position) return;
    // A place marked already keeps its one mark.
    const auto marks = current_bookmarks();
    // Compares offsets only, whatever the label or time. This check belongs to this command;
    // add_bookmark itself accepts a second mark at the same offset.
    const auto there = std::find_if(marks.begin(), marks.end(),
                                    [&](const settings::MarkRecord& m) { return m.offset == position->second; });
    if (there != marks.end()) {
        status_.say(words::fill(words::MARK_ALREADY_HERE, there->label));
        return;
    }
    add_bookmark(position->second, std::nullopt);
}

void Places::remove_bookmark(std::size_t row) {
    const auto* d = slot_.open();
    if (d == nullptr || !d->identity) return;
    settings_.note_changed(*d->identity);
    auto& record = settings_.values().document_record(*d->identity);
    // `row` indexes the record's marks in stored order, the order current_bookmarks returns. A row
    // past the end erases nothing.
    if (row < record.marks.size()) record.marks.erase(record.marks.begin() + static_cast<std::ptrdiff_t>(row));
    settings_.schedule();
}

}  // namespace folivex::reader::reading
