// The application's side of opening documents: starting a load on the thread
// "load" (or on the UI thread when openings are synchronous), the per-frame
// poll with its progress window and cancel, installing the result, closing,
// the open dialog, the recent list and dropped files.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "format/read/page/page.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/log.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/utf8.hpp"
#include "platform/file_dialog.hpp"
#include "reader/app.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader {

namespace {

namespace fs = std::filesystem;
using loading::LoadError;
using loading::PendingNavigation;

constexpr float PROGRESS_BAR_WIDTH = 320;
constexpr float PROGRESS_WINDOW_RAISE = 90;
constexpr double PROGRESS_REPAINT_SECONDS = 0.1;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto d = std::chrono::steady_clock::now() - since;
    return d.count() < 0 ? 0
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string shown_path(const fs::path& path) { return utf8::lossy(path.native()); }

std::string shown_name(const fs::path& path) {
    auto name = loading::plain_file_name(path);
    return name ? utf8::lossy(*name) : std::string();
}

// What an opening whose thread ended without a result gives.
loading::LoadResult stopped_opening() {
    return std::unexpected(LoadError::read_text("the opening stopped before its end"));
}

const PendingNavigation::Plain* plain(const PendingNavigation& pending) {
    return std::get_if<PendingNavigation::Plain>(&pending.kind);
}

}  // namespace

std::string window_title(const loading::OpenDocument* document) {
    const std::string app = fmt::format("{} {}", launch::APP_NAME, launch::APP_VERSION);
    return document ? fmt::format("{} \u2014 {}", document->title, app) : app;
}

bool opening_progress_window(std::string_view file_name, const loading::LoadProgress& progress) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 centre = viewport->GetCenter();
    ImGui::SetNextWindowPos({centre.x, centre.y - PROGRESS_WINDOW_RAISE}, ImGuiCond_Always, {0.5f, 0.5f});
    bool cancel = false;
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(words::OPENING.data(), nullptr, flags)) {
        const std::string label = words::fill(words::OPENING_FILE, file_name);
        ImGui::TextUnformatted(label.c_str());
        const std::uint64_t read = progress.bytes_read.load(std::memory_order_relaxed);
        const std::uint64_t size = progress.file_size.load(std::memory_order_relaxed);
        const float fraction =
            size == 0 ? 0.0f : static_cast<float>(std::min(1.0, static_cast<double>(read) / static_cast<double>(size)));
        const std::string text = progress_text(read, size);
        ImGui::ProgressBar(fraction, {PROGRESS_BAR_WIDTH, 0}, text.c_str());
        cancel = ImGui::Button(words::CANCEL.data());
    }
    ImGui::End();
    return cancel;
}

void ReaderApp::start_loading(const fs::path& path, std::uint32_t start_page, PendingNavigation pending) {
    // The replaced job is dropped, which sets its cancel flag.
    drop_load_job();

    // The first opening may find its document loading already.
    std::optional<loading::EarlyLoad> early;
    if (early_load_) early = std::exchange(early_load_, nullptr)->take(path, start_page);
    if (early && open_synchronously_) {
        auto received = early->receiver.recv();
        finish_opening(path, std::move(pending), received ? std::move(*received) : stopped_opening(),
                       elapsed_ms(early->started));
        return;
    }
    if (early) {
        load_job_.emplace(std::move(early->receiver), path, early->started, std::move(early->progress),
                          std::move(pending));
        platform::request_repaint();
        return;
    }

    if (open_synchronously_) {
        const auto started = std::chrono::steady_clock::now();
        loading::LoadProgress progress;
        auto result = loading::load_document(path, start_page, progress);
        finish_opening(path, std::move(pending), std::move(result), elapsed_ms(started));
        return;
    }

    auto progress = std::make_shared<loading::LoadProgress>();
    auto [sender, receiver] = channel::make_channel<loading::LoadResult>();
    const bool started = thread::spawn_detached("load", [sender, path, start_page, progress] {
        loading::loader_thread(sender, path, start_page, progress, [] { platform::request_repaint(); });
    });
    if (!started) {
        // The failure reaches the next poll like any other result.
        auto [failed_sender, failed_receiver] = channel::make_channel<loading::LoadResult>();
        failed_sender.send(
            std::unexpected(LoadError::read(std::make_error_code(std::errc::resource_unavailable_try_again))));
        receiver = std::move(failed_receiver);
    }
    load_job_.emplace(std::move(receiver), path, std::chrono::steady_clock::now(), std::move(progress),
                      std::move(pending));
    platform::request_repaint();
}

void ReaderApp::open_file(const fs::path& path, bool restore_saved) {
    note_position();
    bool closed_previous = document_.open() != nullptr;
    if (!closed_previous && load_job_) {
        if (const auto* p = plain(load_job_->pending)) closed_previous = p->closed_previous;
    }
    reset_search();
    document_.value = DocumentState::None{};
    start_loading(path, start_page_, PendingNavigation{PendingNavigation::Plain{restore_saved, closed_previous}});
}

void ReaderApp::finish_opening(const fs::path& path, PendingNavigation pending, loading::LoadResult result,
                               std::uint64_t elapsed) {
    if (std::holds_alternative<PendingNavigation::Jump>(pending.kind) ||
        std::holds_alternative<PendingNavigation::Name>(pending.kind)) {
        finish_jump(path, std::move(pending), std::move(result), elapsed);
        return;
    }
    const auto* how = plain(pending);

    if (!result) {
        const std::string text = fmt::format("cannot open {}: {}", shown_path(path), result.error().message());
        logfile::log(text);
        if (screenshot_ && screenshot_->start_failure) {
            // The latest opening is the one the run's capture shows.
            std::lock_guard lock(screenshot_->start_failure->mutex);
            screenshot_->start_failure->value = text;
        }
        document_.value = DocumentState::Failed{path, words::cause(result.error())};
        title_to_send_ = window_title(nullptr);
        return;
    }

    auto document = std::make_unique<loading::OpenDocument>(std::move(*result));
    logfile::log(fmt::format("opened {} ({} pages) in {} ms", shown_path(path), document->page_count, elapsed));

    // Reopen where the document was left: only the first record of the same
    // file (canonical path, size and time) counts.
    std::optional<view::ScrollRequest> restore;
    if (how->restore_saved && document->identity) {
        const auto& id = *document->identity;
        const auto record = std::find_if(settings_.documents.begin(), settings_.documents.end(), [&](const auto& r) {
            return r.size == id.size && r.mtime == id.mtime && config::components_equal(r.path, id.path);
        });
        if (record != settings_.documents.end() && document->page_count != 0 && record->last) {
            document->current_page =
                std::min(read::page::page_of_offset(*document->document, *record->last), document->page_count - 1);
            loading::lay_out_current_page(*document);
            // Bring the offset itself into view on the first frame.
            restore = view::ScrollRequest{view::ScrollRequest::ToOffset{*record->last}};
        }
    }

    std::vector<std::string> warnings = std::move(document->warnings);
    document->warnings.clear();
    for (const auto& w : warnings) logfile::log(w);

    remember_document(std::move(document));
    if (auto* open = std::get_if<DocumentState::Open>(&document_.value); open && restore) {
        const auto& d = *open->document;
        if (auto* page = view::laid_out(open->pages.get(*d.document, d.current_page)))
            page->view.set_scroll_request(*restore);
    }

    // The warnings stay whole in the log; the status bar counts them.
    if (!warnings.empty()) status_text_ = warnings_status_text(warnings);
}

void ReaderApp::remember_document(std::unique_ptr<loading::OpenDocument> document) {
    title_to_send_ = window_title(document.get());
    note_position();

    const fs::path entry = config::recent_entry(document->path);
    std::erase_if(settings_.recent, [&](const fs::path& p) { return config::same_path(p, entry); });
    settings_.recent.insert(settings_.recent.begin(), entry);
    if (settings_.recent.size() > config::MAX_RECENT) settings_.recent.resize(config::MAX_RECENT);

    // The view's page cache takes over the pages the loader decoded.
    DocumentState::Open open{std::move(document), {}, {}};
    for (auto& p : open.document->prepared) open.pages.adopt(p.index, std::move(p.sliced));
    open.document->prepared.clear();
    reset_search();
    document_.value = std::move(open);
    status_text_.reset();
    tracked_position_.reset();
    schedule_settings_save();
}

void ReaderApp::close_document() {
    note_position();
    schedule_settings_save();
    reset_search();
    drop_load_job();
    document_.value = DocumentState::None{};
    title_to_send_ = window_title(nullptr);
}

void ReaderApp::show_open_dialog() {
    if (open_dialog_) return;  // one dialog at a time
    platform::OpenFileRequest request;
    request.title = words::OPEN_DIALOG_TITLE;
    std::vector<std::string> text_patterns;
    for (auto ext : loading::TEXT_EXTENSIONS) text_patterns.push_back(fmt::format("*.{}", ext));
    // The first filter, the one shown, is every kind of file the reader opens.
    std::vector<std::string> readable = {"*.pdb", "*.PDB", "*.prc", "*.PRC"};
    readable.insert(readable.end(), text_patterns.begin(), text_patterns.end());
    request.filters = {{std::string(words::FILTER_READABLE), std::move(readable)},
                       {std::string(words::FILTER_ISILO), {"*.pdb", "*.PDB", "*.prc", "*.PRC"}},
                       {std::string(words::FILTER_TEXT), std::move(text_patterns)},
                       {std::string(words::FILTER_ALL), {"*"}}};
    // It starts in the folder of the document shown, else in the working folder.
    std::error_code ec;
    if (const auto* open = document_.open()) {
        const fs::path folder = fs::absolute(open->path, ec).parent_path();
        if (!ec) request.folder = folder;
    }
    if (request.folder.empty()) request.folder = fs::current_path(ec);
    auto [sender, receiver] = channel::make_channel<std::optional<fs::path>>();
    // The dialog blocks its thread until the user closes it; the window keeps
    // painting and takes the answer in a later frame.
    if (thread::spawn_detached("open-dialog", [sender, request] {
            sender.send(platform::open_file_dialog(request));
            platform::request_repaint();
        })) {
        open_dialog_.emplace(std::move(receiver));
    }
}

void ReaderApp::poll_open_dialog() {
    if (!open_dialog_) return;
    auto answer = open_dialog_->try_recv();
    if (!answer && answer.error() == channel::RecvError::Empty) return;
    open_dialog_.reset();
    if (answer && *answer) {
        start_page_ = 0;
        open_file(**answer, true);
    }
}

void ReaderApp::open_recent(std::size_t index) {
    if (index >= settings_.recent.size()) return;
    start_page_ = 0;
    open_file(fs::path(settings_.recent[index]), true);
}

void ReaderApp::copy_to_clipboard(std::string_view what, std::string text,
                                  std::chrono::steady_clock::time_point started) {
    logfile::log(fmt::format("copy {}: {} bytes in {} ms", what, text.size(), elapsed_ms(started)));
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
        frame.consume(event);
        if (opened || !loading::has_openable_extension(path)) continue;
        opened = true;
        start_page_ = 0;
        open_file(path, true);
    }
}

void ReaderApp::poll_loading(platform::Frame& frame, bool escape) {
    if (!load_job_) return;
    auto received = load_job_->receiver.try_recv();
    if (received || received.error() == channel::RecvError::Disconnected) {
        loading::LoadJob job = std::move(*load_job_);
        load_job_.reset();
        loading::LoadResult result = received ? std::move(*received) : stopped_opening();
        finish_opening(job.path, std::move(job.pending), std::move(result), elapsed_ms(job.started));
        return;
    }
    const bool clicked = opening_progress_window(shown_name(load_job_->path), *load_job_->progress);
    if (clicked || escape) {
        cancel_opening();
        frame.request_repaint();
    } else {
        frame.request_repaint_after(PROGRESS_REPAINT_SECONDS);
    }
}

void ReaderApp::finish_jump(const fs::path& path, PendingNavigation pending, loading::LoadResult result,
                            std::uint64_t elapsed) {
    auto* jump = std::get_if<PendingNavigation::Jump>(&pending.kind);
    auto* name = std::get_if<PendingNavigation::Name>(&pending.kind);
    if (!result) {
        logfile::log(fmt::format("cannot open {}: {}", shown_path(path), result.error().message()));
        status_text_ = words::fill(words::CANNOT_OPEN, shown_path(path), words::cause(result.error()));
        return;
    }
    auto document = std::make_unique<loading::OpenDocument>(std::move(*result));
    logfile::log(fmt::format("opened {} ({} pages) in {} ms", shown_path(path), document->page_count, elapsed));
    for (const auto& w : document->warnings) logfile::log(w);
    document->warnings.clear();
    const auto left = position_left();
    if (jump) {
        // A jump keeps the place shown when it lands; a step gives back the
        // place it was asked from.
        nav::Move move = std::move(jump->move);
        if (move.record && left) move.from = left;
        jump_to(std::move(move), std::move(document), jump->offset);
        return;
    }
    auto resolved =
        nav::resolve_name(*document->document, nav::bytes_of(name->page_name), nav::bytes_of(name->anchor_name));
    jump_to(nav::Move{left ? left : name->from, true, std::nullopt}, std::move(document), resolved.offset);
    status_text_ = std::move(resolved.message);
}

void ReaderApp::cancel_opening() {
    loading::LoadJob job = std::move(*load_job_);
    load_job_.reset();
    logfile::log(fmt::format("opening of {} cancelled", shown_path(job.path)));
    const auto* p = plain(job.pending);
    const std::string name = shown_name(job.path);
    status_text_ = p && p->closed_previous ? words::fill(words::OPENING_CANCELLED_CLOSED, name)
                                           : words::fill(words::OPENING_CANCELLED, name);
    // Dropping the job sets its cancel flag; the loader stops at its next check.
}

}  // namespace folivex::reader
