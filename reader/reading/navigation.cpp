// Moves between reading positions and the openings that carry them: the
// two primitives every move goes through (`jump_to` inside the open
// document, `open_target` into any document), links and addresses, the
// command line's start-up navigation, and what a finished opening does.
//
// Index of this file:
// [SECTION] The history commands and the jumps
// [SECTION] Links, addresses and the start-up navigation
// [SECTION] Openings: starting, finishing, cancelling, closing
// [SECTION] The small windows of navigation
#include "reader/reading/navigation.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "format/read/name_lookup.hpp"
#include "format/read/page/page.hpp"
#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "platform/file_dialog.hpp"
#include "reader/opening/desktop_open.hpp"
#include "reader/opening/shown.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader::reading {

namespace {

namespace fs = std::filesystem;
using opening::PendingNavigation;

constexpr float PROGRESS_BAR_WIDTH = 320;
// How far the centre of the progress window lies above the centre of the main viewport.
constexpr float PROGRESS_WINDOW_RAISE = 90;
// While a file loads, frames are asked for at this interval, so the bar moves on without any
// input.
constexpr double PROGRESS_REPAINT_SECONDS = 0.1;

// For messages and the log only: bytes that are not valid UTF-8 are replaced, so the result may no
// longer name the file.
std::string shown_path(const fs::path& path) { return utf8::lossy(path.native()); }

std::string shown_name(const fs::path& path) {
    auto name = opening::plain_file_name(path);
    return name ? utf8::lossy(*name) : std::string();
}

// Null when the opening was started by a jump or a page name; such openings have no
// `closed_previous` or `restore_saved`.
const PendingNavigation::Plain* plain(const PendingNavigation& pending) {
    return std::get_if<PendingNavigation::Plain>(&pending.kind);
}

// The document's exported-names record (04 0f) in its name section; the
// section's last record counts like any other, up to the end of the file.
bool exports_names(const read::Document& document) {
    const auto& section = document.header().section(read::Section::Names);
    for (std::uint32_t k = section.first_record; k < std::uint32_t{section.first_record} + section.record_count; ++k) {
        // A section may claim records past the end of the file or records that are absent; these
        // are skipped before document.record is called on them.
        if (k >= document.record_count() || !document.has_record(k)) continue;
        if (read::is_record(document.record(k), read::RecordKind::ExportedNames)) return true;
    }
    return false;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The history commands and the jumps
//-----------------------------------------------------------------------------

std::optional<nav::Position> Navigation::position_left() const {
    // Every move that goes into the history takes its starting point from here. None means that
    // there is no place to come back to.
    const auto p = opening::current_position(opening_.document());
    if (!p) return std::nullopt;
    return nav::Position{p->first, p->second};
}

// Without a current position no command does anything. Home and the page turns are recorded moves
// through open_target, so Back undoes them, while Back and Forward take their move from the
// navigator.
void Navigation::navigate(nav::NavKind kind) {
    const auto from = position_left();
    if (!from) return;
    const auto* d = opening_.document().open();
    using K = nav::NavKind;
    switch (kind) {
        case K::Back:
        case K::Forward: {
            // An opening in progress is dropped first, even if it turns out that there is no step
            // to make; otherwise it could still finish and land after the step.
            opening_.drop_job();
            // The planned move travels with the target, and the navigator is told of it through
            // `landed` only once jump_to has a document open. A step whose file cannot be opened
            // therefore never reaches `landed`.
            if (auto step = navigator_.plan_step(kind, *from)) open_move(step->target, std::move(step->move));
            return;
        }
        case K::Home:
            open_target({from->path, nav::home_offset(*d->document)}, true);
            return;
        case K::PreviousPage: {
            if (d->current_page == 0) return;
            // A page whose range cannot be found is replaced by offset 0, the start of the
            // document.
            const auto range = read::page::page_range(*d->document, d->current_page - 1);
            open_target({from->path, range ? range->first : 0u}, true);
            return;
        }
        case K::NextPage: {
            // The sum is on the left because `page_count - 1` would wrap around in a document
            // without pages.
            if (d->current_page + 1 >= d->page_count) return;
            const auto range = read::page::page_range(*d->document, d->current_page + 1);
            open_target({from->path, range ? range->first : 0u}, true);
            return;
        }
        case K::GoTo:
            // This only opens the dialog, with a fresh state; go_to_page_step draws it and handles
            // the answer.
            go_to_page_ = dialogs::GoToState{};
            return;
    }
}

// Every move ends here. `opened` is a document just loaded, which replaces the one shown; null
// means that the move stays in the open document. Callers with a message to show must set it
// afterwards, since remember_document clears the status line.
void Navigation::jump_to(nav::Move move, std::unique_ptr<opening::OpenDocument> opened, std::uint32_t offset) {
    if (opened) {
        logfile::log(fmt::format("opened {} by a jump", nav::log_safe(shown_path(opened->path))));
        remember_document(std::move(opened));
    }
    auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value);
    // The navigator hears of the landing even when the document has no pages, but not when no
    // document is open.
    if (open && open->document) navigator_.landed(move, open->document->path);
    if (open && open->document && open->document->page_count != 0) {
        auto& d = *open->document;
        // An offset that maps past the last page is held to the last page. The subtraction relies
        // on the test for zero pages just above.
        const std::uint32_t page = std::min(read::page::page_of_offset(*d.document, offset), d.page_count - 1);
        d.current_page = page;
        if (auto* laid = view::laid_out(open->pages.get(*d.document, page)))
            laid->view.set_scroll_request({view::ScrollRequest::ToOffset{offset}});
    }
    platform::request_repaint();
}

// The place left is taken now, before any loading starts. With `record` true, finish_jump may
// later replace it by the place shown when the file is ready.
void Navigation::open_target(const nav::Position& target, bool record) {
    open_move(target, nav::Move{position_left(), record, std::nullopt});
}

// Within the open document the move is immediate. For another file the move and the offset wait in
// a Jump while it loads, and finish_jump completes them; until then the current document stays
// shown.
void Navigation::open_move(const nav::Position& target, nav::Move move) {
    if (const auto* d = opening_.document().open(); d && settings::same_path(d->path, target.path)) {
        jump_to(std::move(move), nullptr, target.offset);
        return;
    }
    start_loading(target.path, 0, PendingNavigation{PendingNavigation::Jump{std::move(move), target.offset}});
}

void Navigation::jump_to_offset(std::uint32_t offset) {
    if (const auto* d = opening_.document().open()) open_target(nav::Position{d->path, offset}, true);
}

void Navigation::show_hit(std::uint32_t start) {
    // Recorded in the history, so Back returns to where the search started.
    if (const auto* d = opening_.document().open()) open_target(nav::Position{d->path, start}, true);
    // The hit is brought into view whole, below a line of context.
    if (view::LaidOutPage* page = opening::cached_current_page(opening_.document()))
        page->view.set_scroll_request({view::ScrollRequest::ToOffset{start, true}});
}

// Shows page `to`, counted from 0, from its start or, with `at_end`, from its bottom. A page past
// the last is ignored and not clamped.
void Navigation::show_page(std::uint32_t to, bool at_end, bool record) {
    const auto* d = opening_.document().open();
    const auto from = position_left();
    if (d == nullptr || !from || to >= d->page_count) return;
    const auto range = read::page::page_range(*d->document, to);
    open_target({from->path, range ? range->first : 0u}, record);
    // jump_to has just asked for the start of the page; the request for the bottom has to follow
    // it.
    if (at_end)
        if (view::LaidOutPage* page = opening::cached_current_page(opening_.document()))
            page->view.set_scroll_request({view::ScrollRequest::ToFraction{1.0f}});
}

//-----------------------------------------------------------------------------
// [SECTION] Links, addresses and the start-up navigation
//-----------------------------------------------------------------------------

bool Navigation::follow_link(std::uint64_t n) {
    const auto* d = opening_.document().open();
    if (!d) return false;
    const view::LaidOutPage* page = opening::cached_current_page(opening_.document());
    if (!page) return false;
    const auto& links = page->page.links;
    // `n` may come from outside the page's own list, so it is checked before it is used as an
    // index.
    if (n >= links.size()) {
        status_.say(words::fill(words::NO_SUCH_LINK, n));
        return false;
    }
    const auto& link = links[n];
    const auto special = nav::special_link_of(page->page, n);
    const std::string description = nav::describe_link(*d->document, link, special);
    // The description can hold text taken from the document, so it goes through log_safe before it
    // is logged.
    logfile::log(fmt::format("link {} of page {}: {}", n, d->current_page, nav::log_safe(description)));
    const nav::LinkTarget target = nav::resolve_link(link, special);
    if (const auto* i = std::get_if<nav::LinkTarget::Internal>(&target.value)) {
        open_target({d->path, i->offset}, true);
        return true;
    }
    if (const auto* o = std::get_if<nav::LinkTarget::OtherDocument>(&target.value)) {
        // The other document is looked for by name, starting from the folder of the open one.
        const auto found = nav::find_linked_document(nav::folder_of(d->path), o->document);
        if (!found) {
            status_.say(words::fill(words::EXTERNAL_MISSING, o->document));
            return false;
        }
        const auto from = position_left();
        // A link may name the very document that is open. Its names are then resolved in place,
        // without loading the file again or losing its laid-out pages.
        if (settings::same_path(*found, d->path)) {
            auto resolved = nav::resolve_name(*d->document, nav::bytes_of(o->page_name), nav::bytes_of(o->anchor_name));
            jump_to(nav::Move{from, true, std::nullopt}, nullptr, resolved.offset);
            // Set after the jump, so that the outcome of the name lookup is what the status line
            // ends with.
            status_.replace(std::move(resolved.message));
        } else {
            // The names can be resolved only once the other document is loaded, so they travel
            // with the opening. The true returned below then means that the opening was started,
            // not that it succeeded.
            start_loading(*found, 0, PendingNavigation{PendingNavigation::Name{o->page_name, o->anchor_name, from}});
        }
        return true;
    }
    if (const auto* a = std::get_if<nav::LinkTarget::Address>(&target.value)) {
        // Nothing is opened here: the address is put aside and address_step asks the user first.
        offer_address(a->text);
        return true;
    }
    // A target of no other kind leads nowhere; its description is shown in place of a move.
    status_.say(description);
    return false;
}

// Only text that address_kind recognises becomes a pending address, replacing one still waiting.
// Other text is reported as a missing target.
void Navigation::offer_address(std::string_view text) {
    if (const auto kind = nav::address_kind(text)) {
        pending_address_ = PendingAddress{std::string(text), *kind};
        return;
    }
    status_.say(words::fill(words::EXTERNAL_MISSING, text));
}

void Navigation::start_at_path(const std::string& path) {
    std::optional<std::string> failure;
    const auto* d = opening_.document().open();
    const auto hash = path.find('#');
    // The text is split at its first "#": "a/b#c" gives the page "a/b" and the anchor "c". Without
    // a "#", substr takes the whole text and the anchor stays empty.
    const std::string page_part = path.substr(0, hash);
    const std::string anchor = hash == std::string::npos ? std::string() : path.substr(hash + 1);
    const std::string name = nav::normalise_page_name(page_part);
    if (d == nullptr) {
        failure = words::NO_DOCUMENT_OPEN;
    } else if (!exports_names(*d->document)) {
        failure = words::NO_PAGE_NAMES;
    } else {
        auto found = read::names::find_name(*d->document, nav::bytes_of(name), nav::bytes_of(anchor));
        // The lookup has three outcomes: an error when the names cannot be read, an empty result
        // when the name is absent, and otherwise the offset, hence the double dereference below.
        if (!found) {
            failure = words::fill(words::PAGE_NAMES_UNREADABLE, words::cause(found.error()));
        } else if (*found) {
            jump_to(nav::Move{position_left(), true, std::nullopt}, nullptr, **found);
        } else {
            // Before giving up, the page is looked for without its anchor. If it exists it is
            // shown, but the missing anchor is still reported as a failure.
            auto page = read::names::find_name(*d->document, nav::bytes_of(name), {});
            if (page && *page && !anchor.empty()) {
                jump_to(nav::Move{position_left(), true, std::nullopt}, nullptr, **page);
                failure = words::fill(words::ANCHOR_MISSING, utf8::lossy(anchor), utf8::lossy(name));
            } else {
                failure = words::fill(words::PAGE_NAME_MISSING, utf8::lossy(name));
            }
        }
    }
    if (!failure) return;
    const std::string line = fmt::format("--path {} : {}", utf8::lossy(path), *failure);
    logfile::log(nav::log_safe(line));
    // `start_failure_` may be null; the failure then goes to the log and the status line alone.
    if (start_failure_) launch::record_start_failure(true, *start_failure_, line);
    status_.say(line);
}

void Navigation::start_following(const std::string& follow) {
    const auto* d = opening_.document().open();
    if (d == nullptr) return;
    // Logs and records a failure but leaves the status line to the caller, since one of the two
    // uses takes its text from there.
    auto fail = [&](const std::string& log_line, const std::string& recorded) {
        logfile::log(nav::log_safe(log_line));
        if (start_failure_) launch::record_start_failure(true, *start_failure_, recorded);
    };
    if (const view::LaidOutPage* page = opening::cached_current_page(opening_.document())) {
        const fs::path folder = nav::folder_of(d->path);
        const auto& links = page->page.links;
        // The page name with its anchor, as the usage text writes it, is
        // looked for first; then the document name with the anchor.
        for (const bool by_page : {true, false})
            for (std::size_t i = 0; i < links.size(); ++i) {
                const auto target = nav::resolve_link(links[i], nav::special_link_of(page->page, i));
                const auto* o = std::get_if<nav::LinkTarget::OtherDocument>(&target.value);
                if (o == nullptr) continue;
                const std::string& head = by_page ? o->page_name : o->document;
                // The text to match is built as the user would type it: the page "intro" with the
                // anchor "a2" gives "intro#a2", and without an anchor just "intro".
                const std::string reference = o->anchor_name.empty() ? head : head + "#" + o->anchor_name;
                if (follow != reference) continue;
                const auto found = nav::find_linked_document(folder, o->document);
                // A link whose document cannot be found is passed over, as a later link may match
                // the same text and have its file present.
                if (!found) continue;
                logfile::log(nav::log_safe(fmt::format("--follow {}: link {} of the page shown", follow, i)));
                const bool followed = follow_link(i);
                // The document is fetched again because following the link may already have
                // replaced it, and `d` would then point to the old one.
                const auto* now = opening_.document().open();
                // Success is either an opening still running or the wanted document already shown.
                // An opening that failed at once meets neither condition and is reported below.
                if (followed && (opening_.job() || (now && settings::same_path(now->path, *found)))) return;
                // The reason is read back from the status line, where follow_link or the failed
                // opening left it; the general message stands in when the line is empty.
                const std::string text = status_.text() ? *status_.text() : words::fill(words::LINK_LEADS_NOWHERE, i);
                const std::string line = fmt::format("--follow {} : {}", follow, text);
                fail(line, line);
                return;
            }
    }
    const std::string text = words::fill(words::NO_LINK_TO, follow);
    fail(fmt::format("--follow {}: {}", follow, text), text);
    status_.say(text);
}

//-----------------------------------------------------------------------------
// [SECTION] Openings: starting, finishing, cancelling, closing
//-----------------------------------------------------------------------------

bool opening_progress_window(std::string_view file_name, const opening::LoadProgress& progress) {
    // Drawn anew in each frame while the opening runs; true in the frame in which Cancel is
    // clicked.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 centre = viewport->GetCenter();
    ImGui::SetNextWindowPos({centre.x, centre.y - PROGRESS_WINDOW_RAISE}, ImGuiCond_Always, {0.5f, 0.5f});
    bool cancel = false;
    // The window does not take the keyboard when it appears: what is typed
    // meanwhile (the search field) keeps it.
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing;
    if (ImGui::Begin(words::OPENING.data(), nullptr, flags)) {
        const std::string label = words::fill(words::OPENING_FILE, file_name);
        ImGui::TextUnformatted(label.c_str());
        // Relaxed loads are enough: the two numbers only feed the display, and no other data is
        // read on the strength of them.
        const std::uint64_t read = progress.bytes_read.load(std::memory_order_relaxed);
        const std::uint64_t size = progress.file_size.load(std::memory_order_relaxed);
        // A size of 0 would divide by zero, so the bar stays empty then. The ratio is capped at 1:
        // 3 MB read of 12 MB gives 0.25, and reading more than the stated size still gives 1.
        const float fraction =
            size == 0 ? 0.0f : static_cast<float>(std::min(1.0, static_cast<double>(read) / static_cast<double>(size)));
        const std::string text = progress_text(read, size);
        ImGui::ProgressBar(fraction, {PROGRESS_BAR_WIDTH, 0}, text.c_str());
        cancel = ImGui::Button(words::CANCEL.data());
    }
    // The toolkit requires End after each Begin, even one that returned false, so this stays
    // outside the `if`.
    ImGui::End();
    return cancel;
}

// `start` may hand back a finished result at once, and the document can then be replaced before
// this returns. Callers must not go on using a document pointer they fetched earlier.
void Navigation::start_loading(const fs::path& path, std::uint32_t start_page, PendingNavigation pending) {
    if (auto finished = opening_.start(path, start_page, std::move(pending)))
        finish_opening(finished->path, std::move(finished->pending), std::move(finished->result), finished->elapsed_ms);
}

void Navigation::open_file(const fs::path& path, bool restore_saved) {
    // The reading position has to be noted while the old document is still there; a few lines
    // further on it is gone.
    places_.note_position();
    bool closed_previous = opening_.document().open() != nullptr;
    if (!closed_previous && opening_.job()) {
        // An opening that replaces another inherits its flag. If A is closed to open B, and C is
        // asked for before B is ready, nothing is open any more, yet cancelling C must still say
        // that a document was closed.
        if (const auto* p = plain(opening_.job()->pending)) closed_previous = p->closed_previous;
    }
    forget_search_();
    // Unlike a jump, a plain opening lets go of the shown document before the new one is loaded,
    // so a failure or a cancel does not bring it back.
    opening_.document().value = opening::DocumentState::None{};
    start_loading(path, opening_.start_page(),
                  PendingNavigation{PendingNavigation::Plain{restore_saved, closed_previous}});
}

void Navigation::finish_opening(const fs::path& path, PendingNavigation pending, opening::LoadResult result,
                                std::uint64_t elapsed) {
    // Jumps and names have their own ending: their failure leaves the shown document alone, while
    // a plain opening puts the failure in the document's place.
    if (std::holds_alternative<PendingNavigation::Jump>(pending.kind) ||
        std::holds_alternative<PendingNavigation::Name>(pending.kind)) {
        finish_jump(path, std::move(pending), std::move(result), elapsed);
        return;
    }
    // Not null from here on, as the two other kinds have returned above.
    const auto* how = plain(pending);

    if (!result) {
        const std::string text = fmt::format("cannot open {}: {}", shown_path(path), result.error().message());
        logfile::log(text);
        if (start_failure_) {
            // The latest opening is the one the run's capture shows.
            std::lock_guard lock(start_failure_->mutex);
            start_failure_->value = text;
        }
        opening_.fail(path, opening::cause(result.error()));
        return;
    }

    auto document = std::make_unique<opening::OpenDocument>(std::move(*result));
    logfile::log(fmt::format("opened {} ({} pages) in {} ms", shown_path(path), document->page_count, elapsed));

    // Reopen where the document was left: only the first record of the same
    // file (canonical path, size and time) counts.
    std::optional<view::ScrollRequest> restore;
    // The saved place is used only if the opening asked for it, the file's identity is known and
    // there are pages; the last test also protects the subtraction below.
    if (how->restore_saved && document->identity && document->page_count != 0)
        if (const auto last = places_.place_left(*document->identity)) {
            document->current_page =
                std::min(read::page::page_of_offset(*document->document, *last), document->page_count - 1);
            opening::lay_out_current_page(*document);
            // Bring the offset itself into view on the first frame.
            restore = view::ScrollRequest{view::ScrollRequest::ToOffset{*last}};
        }

    // The warnings are taken out first because the document is moved away before they are counted
    // for the status bar.
    std::vector<std::string> warnings = std::move(document->warnings);
    document->warnings.clear();
    for (const auto& w : warnings) logfile::log(w);

    remember_document(std::move(document));
    // The scroll request belongs to the page's view among the installed pages, so it can be set
    // only after remember_document has put the document in place.
    if (auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value); open && restore) {
        const auto& d = *open->document;
        if (auto* page = view::laid_out(open->pages.get(*d.document, d.current_page)))
            page->view.set_scroll_request(*restore);
    }

    // The warnings stay whole in the log; the status bar counts them.
    if (!warnings.empty()) status_.say(warnings_status_text(warnings));
}

// Makes `document` the one shown. The order matters: the old position is noted and the search
// forgotten while the old document is still installed, and the status line is cleared last so that
// callers can then set their own message.
void Navigation::remember_document(std::unique_ptr<opening::OpenDocument> document) {
    places_.note_position();

    const fs::path entry = settings::recent_entry(document->path);
    // Earlier entries for the same file are removed before the new one goes to the front, so a
    // file is listed once: with a, b, c listed, opening b gives b, a, c.
    std::erase_if(settings_.values().recent, [&](const fs::path& p) { return settings::same_path(p, entry); });
    settings_.values().recent.insert(settings_.values().recent.begin(), entry);
    if (settings_.values().recent.size() > settings::MAX_RECENT) settings_.values().recent.resize(settings::MAX_RECENT);

    forget_search_();
    opening_.install(std::move(document));
    status_.clear();
    settings_.forget_position();
    settings_.schedule();
}

void Navigation::close_document() {
    // Comes before the close, which takes away the document whose position is noted.
    places_.note_position();
    settings_.schedule();
    forget_search_();
    opening_.close();
}

// Only asks for the dialog; the chosen file arrives later through poll_open_dialog.
void Navigation::show_open_dialog() {
    platform::OpenFileRequest request;
    request.title = words::OPEN_DIALOG_TITLE;
    std::vector<std::string> text_patterns;
    for (auto ext : opening::TEXT_EXTENSIONS) text_patterns.push_back(fmt::format("*.{}", ext));
    // The first filter, the one shown, is every kind of file the reader opens.
    std::vector<std::string> readable = {"*.pdb", "*.PDB", "*.prc", "*.PRC"};
    // The patterns are copied here because the text filter below takes the originals by move.
    readable.insert(readable.end(), text_patterns.begin(), text_patterns.end());
    request.filters = {{std::string(words::FILTER_READABLE), std::move(readable)},
                       {std::string(words::FILTER_ISILO), {"*.pdb", "*.PDB", "*.prc", "*.PRC"}},
                       {std::string(words::FILTER_TEXT), std::move(text_patterns)},
                       {std::string(words::FILTER_ALL), {"*"}}};
    // It starts in the folder of the document shown, else in the working folder.
    std::error_code ec;
    if (const auto* open = opening_.document().open()) {
        // The path is made absolute first, since the parent of a bare "book.pdb" would be empty.
        // The error code keeps a failure from throwing, and the working folder then serves
        // instead.
        const fs::path folder = fs::absolute(open->path, ec).parent_path();
        if (!ec) request.folder = folder;
    }
    if (request.folder.empty()) request.folder = fs::current_path(ec);
    opening_.ask_for_file(std::move(request));
}

void Navigation::poll_open_dialog() {
    if (auto answer = opening_.dialog_answer()) {
        // open_file passes on the stored start page, so one left from an earlier opening must be
        // reset first.
        opening_.set_start_page(0);
        open_file(*answer, true);
    }
}

void Navigation::open_recent(std::size_t index) {
    if (index >= settings_.values().recent.size()) return;
    opening_.set_start_page(0);
    // A copy of the path is passed: finishing the opening rearranges the recent list, and a
    // reference into it could be left dangling.
    open_file(fs::path(settings_.values().recent[index]), true);
}

void Navigation::open_dropped_file(platform::Frame& frame) {
    bool opened = false;
    for (auto& event : frame.events()) {
        if (event.kind != platform::InputEvent::Kind::DroppedFile || event.consumed) continue;
        const fs::path path(event.text);
        // Every dropped file is consumed, including those not opened, so that no later handler
        // takes them. The path was copied out of the event before this.
        frame.consume(event);
        // Of several files dropped together, the first with an openable extension is opened and
        // the rest are ignored.
        if (opened || !opening::has_openable_extension(path)) continue;
        opened = true;
        opening_.set_start_page(0);
        open_file(path, true);
    }
}

// Called once a frame. A finished opening is completed at once; otherwise the progress window is
// drawn, and its button or Escape cancels.
void Navigation::poll_loading(platform::Frame& frame, bool escape) {
    if (!opening_.job()) return;
    if (auto finished = opening_.poll()) {
        finish_opening(finished->path, std::move(finished->pending), std::move(finished->result), finished->elapsed_ms);
        return;
    }
    const auto& job = *opening_.job();
    // `job` refers to the job held by `opening_`, so it must not be used after cancel_opening,
    // which takes that job away.
    const bool clicked = opening_progress_window(shown_name(job.path), *job.progress);
    if (clicked || escape) {
        cancel_opening();
        frame.request_repaint();
    } else {
        frame.request_repaint_after(PROGRESS_REPAINT_SECONDS);
    }
}

void Navigation::finish_jump(const fs::path& path, PendingNavigation pending, opening::LoadResult result,
                             std::uint64_t elapsed) {
    auto* jump = std::get_if<PendingNavigation::Jump>(&pending.kind);
    auto* name = std::get_if<PendingNavigation::Name>(&pending.kind);
    // The document shown and the history stay as they were, because neither remember_document nor
    // `landed` has been called yet.
    if (!result) {
        logfile::log(fmt::format("cannot open {}: {}", shown_path(path), result.error().message()));
        status_.say(words::fill(words::CANNOT_OPEN, shown_path(path), opening::cause(result.error())));
        return;
    }
    auto document = std::make_unique<opening::OpenDocument>(std::move(*result));
    logfile::log(fmt::format("opened {} ({} pages) in {} ms", shown_path(path), document->page_count, elapsed));
    for (const auto& w : document->warnings) logfile::log(w);
    document->warnings.clear();
    // Taken before jump_to installs the new document, after which the place in the old one could
    // no longer be asked for.
    const auto left = position_left();
    if (jump) {
        // A jump keeps the place shown when it lands; a step gives back the
        // place it was asked from.
        nav::Move move = std::move(jump->move);
        // If a link was followed at offset 1000 and the reader scrolled on to 1500 during the
        // loading, Back returns to 1500. A move with `record` false keeps its own starting point.
        if (move.record && left) move.from = left;
        jump_to(std::move(move), std::move(document), jump->offset);
        return;
    }
    // The names are resolved in the new document while it is still held here; the next call moves
    // it away.
    auto resolved =
        nav::resolve_name(*document->document, nav::bytes_of(name->page_name), nav::bytes_of(name->anchor_name));
    // The place the link was followed from serves only if no place is shown any more at the
    // landing.
    jump_to(nav::Move{left ? left : name->from, true, std::nullopt}, std::move(document), resolved.offset);
    status_.replace(std::move(resolved.message));
}

// There must be an opening in progress, as the job is taken without a test; poll_loading checks
// for one before it calls this.
void Navigation::cancel_opening() {
    opening::LoadJob job = std::move(*opening_.take_job());
    logfile::log(fmt::format("opening of {} cancelled", shown_path(job.path)));
    // The message depends on whether this opening closed a document: if so, the user is left with
    // none, and the text says it.
    const auto* p = plain(job.pending);
    const std::string name = shown_name(job.path);
    status_.say(p && p->closed_previous ? words::fill(words::OPENING_CANCELLED_CLOSED, name)
                                        : words::fill(words::OPENING_CANCELLED, name));
    // Dropping the job sets its cancel flag; the loader stops at its next check.
}

//-----------------------------------------------------------------------------
// [SECTION] The small windows of navigation
//-----------------------------------------------------------------------------

void Navigation::go_to_page_step(const chrome::UiPalette& palette, bool escape) {
    if (!go_to_page_) return;
    const auto* d = opening_.document().open();
    const auto buttons = dialogs::go_to_page(*go_to_page_, d ? d->page_count : 0, palette);
    // Escape and Cancel come before Go, so a frame that brings both closes the dialog without
    // moving.
    if (escape || buttons.cancel) {
        go_to_page_.reset();
        return;
    }
    if (!buttons.go) return;
    const auto answer = dialogs::parse_go_to(go_to_page_->entry, d ? d->page_count : 0);
    if (std::holds_alternative<dialogs::GoToRefused>(answer)) {
        go_to_page_->error = std::string(dialogs::GO_TO_ERROR);
        // The dialog stays open with the refused entry and the error, and clearing this flag lets
        // the field take the focus again.
        go_to_page_->focus_taken = false;
        return;
    }
    // The dialog is closed before the move; `answer` is a value of its own and does not depend on
    // the state dropped here.
    go_to_page_.reset();
    apply_go_to(answer);
}

void Navigation::apply_go_to(const dialogs::GoToAnswer& answer) {
    const auto from = position_left();
    auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value);
    if (!from || !open || !open->document) return;
    auto& d = *open->document;
    if (const auto* f = std::get_if<dialogs::GoToFraction>(&answer)) {
        // A fraction moves within the current page and is held to the range 0 to 1, so 1.2 goes to
        // the bottom.
        if (auto* page = view::laid_out(open->pages.get(*d.document, d.current_page)))
            page->view.set_scroll_request({view::ScrollRequest::ToFraction{std::clamp(f->fraction, 0.0f, 1.0f)}});
        // This branch does not pass through open_target, so it must put the place it left into the
        // history itself.
        navigator_.record(*from);
        platform::request_repaint();
    } else if (const auto* p = std::get_if<dialogs::GoToPage>(&answer)) {
        // A page past the end goes to the last one: index 500 in a document of 120 pages becomes
        // 119.
        const auto range = read::page::page_range(*d.document, std::min(p->page, d.page_count - 1));
        open_target({d.path, range ? range->first : 0u}, true);
    }
}

void Navigation::address_step(const chrome::UiPalette& palette, bool escape, bool links_allowed) {
    if (!pending_address_) return;
    // With Escape the dialog is not drawn at all in this frame and counts as closed.
    const auto answer = escape ? dialogs::LinkAnswer::Close
                               : dialogs::link_dialog(pending_address_->text, pending_address_->kind, palette);
    if (answer == dialogs::LinkAnswer::None) return;
    // The text is moved out before the reset destroys the pending address, since the hand-over
    // below still needs it.
    const std::string address = std::move(pending_address_->text);
    pending_address_.reset();
    // Only an explicit Open hands the address over; a refusal comes back as text and is shown in
    // the status line.
    if (answer == dialogs::LinkAnswer::Open)
        if (auto refused = opening::hand_over(address, links_allowed, status_.sender()))
            status_.say(std::move(refused));
}

}  // namespace folivex::reader::reading
