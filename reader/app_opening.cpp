// The application's side of opening documents: what a finished opening does
// (installing the document where it was left, or its failure, or the jump
// it carried), the per-frame poll with its progress window and cancel,
// closing, the open dialog's request, the recent list and dropped files.
// The opening part runs the loads and keeps the document slot.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "format/read/page/page.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "platform/file_dialog.hpp"
#include "reader/app.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader {

namespace {

namespace fs = std::filesystem;
using opening::LoadError;
using opening::PendingNavigation;

// Runs an opening from request to result. Requests from the dialog, the recent list or a dropped
// file go through open_file, which empties the document slot, while jumps leave the shown document
// in place until theirs has loaded. Both use start_loading, whose job either finishes at once or
// is polled each frame behind the progress window. finish_opening then installs the document or
// its failure, and hands jumps to finish_jump. remember_document is the common way in for a loaded
// document, and it clears the status text, so messages have to be set after it.
constexpr float PROGRESS_BAR_WIDTH = 320;
constexpr float PROGRESS_WINDOW_RAISE = 90;
// About ten redraws a second while a load runs, enough to move the bar without drawing
// continuously.
constexpr double PROGRESS_REPAINT_SECONDS = 0.1;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto d = std::chrono::steady_clock::now() - since;
    // A negative span is reported as 0, since the unsigned cast would turn it into a huge number.
    return d.count() < 0 ? 0
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string shown_path(const fs::path& path) { return utf8::lossy(path.native()); }

std::string shown_name(const fs::path& path) {
    auto name = opening::plain_file_name(path);
    return name ? utf8::lossy(*name) : std::string();
}

// Null for an opening that carries a jump or a name.
const PendingNavigation::Plain* plain(const PendingNavigation& pending) {
    return std::get_if<PendingNavigation::Plain>(&pending.kind);
}

}  // namespace

bool opening_progress_window(std::string_view file_name, const opening::LoadProgress& progress) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 centre = viewport->GetCenter();
    // The pivot of one half places the window by its middle, so with the viewport's centre at y =
    // 400 the window is centred on 310.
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
        // The two counters are read separately and only feed the display, so relaxed loads are
        // enough.
        const std::uint64_t read = progress.bytes_read.load(std::memory_order_relaxed);
        const std::uint64_t size = progress.file_size.load(std::memory_order_relaxed);
        // Reading 50 of 200 bytes gives 0.25. A size of 0 gives an empty bar instead of a division
        // by zero, and a count above the size stays at 1.
        const float fraction =
            size == 0 ? 0.0f : static_cast<float>(std::min(1.0, static_cast<double>(read) / static_cast<double>(size)));
        const std::string text = progress_text(read, size);
        ImGui::ProgressBar(fraction, {PROGRESS_BAR_WIDTH, 0}, text.c_str());
        cancel = ImGui::Button(words::CANCEL.data());
    }
    // ImGui requires End after Begin even when Begin returns false.
    ImGui::End();
    return cancel;
}

void ReaderApp::start_loading(const fs::path& path, std::uint32_t start_page, PendingNavigation pending) {
    // A result here means the opening is already over and is applied at once; otherwise
    // poll_loading collects it in a later frame.
    if (auto finished = opening_.start(path, start_page, std::move(pending)))
        finish_opening(finished->path, std::move(finished->pending), std::move(finished->result), finished->elapsed_ms);
}

void ReaderApp::open_file(const fs::path& path, bool restore_saved) {
    // The reading position has to be noted before the slot is emptied below.
    note_position();
    bool closed_previous = opening_.document().open() != nullptr;
    if (!closed_previous && opening_.job()) {
        // The slot is already empty if another plain opening is still running, so its flag is
        // carried on. With A open, asking for B and then C before B is done still lets a cancel of
        // C say that a document was closed.
        if (const auto* p = plain(opening_.job()->pending)) closed_previous = p->closed_previous;
    }
    reset_search();
    // The previous document goes before the new one has loaded, so neither a failure nor a cancel
    // brings it back.
    opening_.document().value = opening::DocumentState::None{};
    start_loading(path, opening_.start_page(),
                  PendingNavigation{PendingNavigation::Plain{restore_saved, closed_previous}});
}

void ReaderApp::finish_opening(const fs::path& path, PendingNavigation pending, opening::LoadResult result,
                               std::uint64_t elapsed) {
    if (std::holds_alternative<PendingNavigation::Jump>(pending.kind) ||
        std::holds_alternative<PendingNavigation::Name>(pending.kind)) {
        finish_jump(path, std::move(pending), std::move(result), elapsed);
        return;
    }
    // Jumps and names have returned above, and `how` is used below without a check, so any pending
    // kind that gets here must be Plain.
    const auto* how = plain(pending);

    if (!result) {
        const std::string text = fmt::format("cannot open {}: {}", shown_path(path), result.error().message());
        logfile::log(text);
        if (screenshot_ && screenshot_->start_failure) {
            // The latest opening is the one the run's capture shows.
            std::lock_guard lock(screenshot_->start_failure->mutex);
            screenshot_->start_failure->value = text;
        }
        // The failure takes the slot, unlike a failed jump, which leaves the shown document alone.
        opening_.fail(path, opening::cause(result.error()));
        return;
    }

    auto document = std::make_unique<opening::OpenDocument>(std::move(*result));
    logfile::log(fmt::format("opened {} ({} pages) in {} ms", shown_path(path), document->page_count, elapsed));

    // Reopen where the document was left: only the first record of the same
    // file (canonical path, size and time) counts.
    std::optional<view::ScrollRequest> restore;
    if (how->restore_saved && document->identity) {
        const auto& id = *document->identity;
        const auto record =
            std::find_if(settings_.values().documents.begin(), settings_.values().documents.end(), [&](const auto& r) {
                return r.size == id.size && r.mtime == id.mtime && settings::components_equal(r.path, id.path);
            });
        // A matching record without a last offset restores nothing, and no later record is tried.
        if (record != settings_.values().documents.end() && document->page_count != 0 && record->last) {
            document->current_page =
                std::min(read::page::page_of_offset(*document->document, *record->last), document->page_count - 1);
            // The page was changed just above, so the restored one is laid out before the document
            // is installed.
            opening::lay_out_current_page(*document);
            // Bring the offset itself into view on the first frame.
            restore = view::ScrollRequest{view::ScrollRequest::ToOffset{*record->last}};
        }
    }

    // The warnings are taken out now because the document is given away below, and their status
    // text can only be set once remember_document has cleared the old one.
    std::vector<std::string> warnings = std::move(document->warnings);
    document->warnings.clear();
    for (const auto& w : warnings) logfile::log(w);

    remember_document(std::move(document));
    // The scroll request goes to the page held by the installed slot, so it has to wait until the
    // document is there.
    if (auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value); open && restore) {
        const auto& d = *open->document;
        if (auto* page = view::laid_out(open->pages.get(*d.document, d.current_page)))
            page->view.set_scroll_request(*restore);
    }

    // The warnings stay whole in the log; the status bar counts them.
    if (!warnings.empty()) status_text_ = warnings_status_text(warnings);
}

void ReaderApp::remember_document(std::unique_ptr<opening::OpenDocument> document) {
    // This notes the place in the document still shown, so it must come before install replaces
    // it. After open_file the slot is empty and the place was noted there.
    note_position();

    const fs::path entry = settings::recent_entry(document->path);
    // Removing the entry before putting it in front keeps the list free of duplicates: a, b, c
    // becomes c, a, b when c is opened again. The oldest entries fall off past the limit.
    std::erase_if(settings_.values().recent, [&](const fs::path& p) { return settings::same_path(p, entry); });
    settings_.values().recent.insert(settings_.values().recent.begin(), entry);
    if (settings_.values().recent.size() > settings::MAX_RECENT) settings_.values().recent.resize(settings::MAX_RECENT);

    reset_search();
    opening_.install(std::move(document));
    status_text_.reset();
    settings_.forget_position();
    settings_.schedule();
}

void ReaderApp::close_document() {
    // The position is noted while the document is still in the slot, and the save scheduled next
    // can then include it.
    note_position();
    settings_.schedule();
    reset_search();
    opening_.close();
}

void ReaderApp::show_open_dialog() {
    platform::OpenFileRequest request;
    request.title = words::OPEN_DIALOG_TITLE;
    std::vector<std::string> text_patterns;
    for (auto ext : opening::TEXT_EXTENSIONS) text_patterns.push_back(fmt::format("*.{}", ext));
    // The first filter, the one shown, is every kind of file the reader opens.
    std::vector<std::string> readable = {"*.pdb", "*.PDB", "*.prc", "*.PRC"};
    // The text patterns are copied here because their own filter takes the vector by move below.
    readable.insert(readable.end(), text_patterns.begin(), text_patterns.end());
    request.filters = {{std::string(words::FILTER_READABLE), std::move(readable)},
                       {std::string(words::FILTER_ISILO), {"*.pdb", "*.PDB", "*.prc", "*.PRC"}},
                       {std::string(words::FILTER_TEXT), std::move(text_patterns)},
                       {std::string(words::FILTER_ALL), {"*"}}};
    // It starts in the folder of the document shown, else in the working folder.
    std::error_code ec;
    if (const auto* open = opening_.document().open()) {
        const fs::path folder = fs::absolute(open->path, ec).parent_path();
        // The error-code form does not throw; on failure the folder stays empty and the working
        // folder is used instead.
        if (!ec) request.folder = folder;
    }
    if (request.folder.empty()) request.folder = fs::current_path(ec);
    opening_.ask_for_file(std::move(request));
}

void ReaderApp::poll_open_dialog() {
    if (auto answer = opening_.dialog_answer()) {
        // open_file starts at the stored start page, so it is set back to 0 for a file the user
        // picks; a saved position can still override it.
        opening_.set_start_page(0);
        open_file(*answer, true);
    }
}

void ReaderApp::open_recent(std::size_t index) {
    if (index >= settings_.values().recent.size()) return;
    opening_.set_start_page(0);
    // A separate path is passed, not a reference into the list, because remember_document
    // rearranges the list if the opening finishes within this call.
    open_file(fs::path(settings_.values().recent[index]), true);
}

void ReaderApp::copy_to_clipboard(std::string_view what, std::string text,
                                  std::chrono::steady_clock::time_point started) {
    logfile::log(fmt::format("copy {}: {} bytes in {} ms", what, text.size(), elapsed_ms(started)));
    // Empty text passes this test too. In both cases the clipboard keeps what it had.
    if (std::all_of(text.begin(), text.end(), [](char c) { return ascii::is_space(c); })) {
        status_text_ = std::string(words::NOTHING_TO_COPY);
        return;
    }
    status_text_ = words::fill(words::TEXT_COPIED, what, format_size(text.size()));
    ImGui::SetClipboardText(text.c_str());
}

void ReaderApp::open_dropped_file(platform::Frame& frame) {
    bool opened = false;
    for (auto& event : frame.events()) {
        if (event.kind != platform::InputEvent::Kind::DroppedFile || event.consumed) continue;
        const fs::path path(event.text);
        // Dropped files are consumed even when they are not opened, so nothing later in the frame
        // handles them. When several are dropped, the first with an openable extension wins.
        frame.consume(event);
        if (opened || !opening::has_openable_extension(path)) continue;
        opened = true;
        opening_.set_start_page(0);
        open_file(path, true);
    }
}

void ReaderApp::poll_loading(platform::Frame& frame, bool escape) {
    if (!opening_.job()) return;
    if (auto finished = opening_.poll()) {
        // The result is applied and the frame's step ends here, because the job that the progress
        // window would describe is over.
        finish_opening(finished->path, std::move(finished->pending), std::move(finished->result), finished->elapsed_ms);
        return;
    }
    const auto& job = *opening_.job();
    const bool clicked = opening_progress_window(shown_name(job.path), *job.progress);
    if (clicked || escape) {
        cancel_opening();
        // Redrawing at once removes the progress window without waiting for more input.
        frame.request_repaint();
    } else {
        // This timer keeps the polling going: without input, no other frame would be asked for
        // here to notice that the load is done.
        frame.request_repaint_after(PROGRESS_REPAINT_SECONDS);
    }
}

void ReaderApp::finish_jump(const fs::path& path, PendingNavigation pending, opening::LoadResult result,
                            std::uint64_t elapsed) {
    // The caller admits only jumps and names, so exactly one of these pointers is set; `name` is
    // used unchecked once the jump case has returned.
    auto* jump = std::get_if<PendingNavigation::Jump>(&pending.kind);
    auto* name = std::get_if<PendingNavigation::Name>(&pending.kind);
    if (!result) {
        logfile::log(fmt::format("cannot open {}: {}", shown_path(path), result.error().message()));
        // Only the status text changes: the document shown and the history stay as they were.
        status_text_ = words::fill(words::CANNOT_OPEN, shown_path(path), opening::cause(result.error()));
        return;
    }
    auto document = std::make_unique<opening::OpenDocument>(std::move(*result));
    logfile::log(fmt::format("opened {} ({} pages) in {} ms", shown_path(path), document->page_count, elapsed));
    for (const auto& w : document->warnings) logfile::log(w);
    document->warnings.clear();
    // Read before jump_to installs the new document, after which it would give a place in that
    // one.
    const auto left = position_left();
    if (jump) {
        // A jump keeps the place shown when it lands; a step gives back the
        // place it was asked from.
        nav::Move move = std::move(jump->move);
        // If a link was followed at offset 100 and the reader scrolled to 500 during the load, the
        // history keeps 500. A step, which does not record, keeps its original place.
        if (move.record && left) move.from = left;
        jump_to(std::move(move), std::move(document), jump->offset);
        return;
    }
    // The names are resolved against the new document while it is still held here, before the call
    // below takes it.
    auto resolved =
        nav::resolve_name(*document->document, nav::bytes_of(name->page_name), nav::bytes_of(name->anchor_name));
    // The place stored when the link was followed serves only if nothing is shown any more.
    jump_to(nav::Move{left ? left : name->from, true, std::nullopt}, std::move(document), resolved.offset);
    // Set after the jump, because installing the document clears the status text.
    status_text_ = std::move(resolved.message);
}

void ReaderApp::cancel_opening() {
    // There must be a job running, as poll_loading has checked. Taking it out of the opening part
    // means no later poll can finish it.
    opening::LoadJob job = std::move(*opening_.take_job());
    logfile::log(fmt::format("opening of {} cancelled", shown_path(job.path)));
    const auto* p = plain(job.pending);
    const std::string name = shown_name(job.path);
    // The wording depends on whether this opening had closed a document, since the reader is then
    // left with none.
    status_text_ = p && p->closed_previous ? words::fill(words::OPENING_CANCELLED_CLOSED, name)
                                           : words::fill(words::OPENING_CANCELLED, name);
    // Dropping the job sets its cancel flag; the loader stops at its next check.
}

}  // namespace folivex::reader
