// The document slot, the openings on the thread "load" or the UI thread,
// and the open dialog's thread.
#include "reader/opening/opening.hpp"

#include <fmt/format.h>

#include "platform/app_framework.hpp"
#include "platform/base/thread.hpp"
#include "reader/launch.hpp"

namespace folivex::reader::opening {

std::string window_title(const opening::OpenDocument* document) {
    const std::string app = fmt::format("{} {}", launch::APP_NAME, launch::APP_VERSION);
    return document ? fmt::format("{} \u2014 {}", document->title, app) : app;
}

}  // namespace folivex::reader::opening

namespace folivex::reader::opening {

namespace {

namespace fs = std::filesystem;
using opening::LoadError;
using opening::PendingNavigation;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto d = std::chrono::steady_clock::now() - since;
    return d.count() < 0 ? 0
                         : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// What an opening whose thread ended without a result gives.
opening::LoadResult stopped_opening() {
    return std::unexpected(LoadError::read_text("the opening stopped before its end"));
}

}  // namespace

Opening::Opening(std::uint32_t start_page, std::shared_ptr<opening::EarlyLoadSlot> early_load, bool synchronous)
    : start_page_(start_page), early_load_(std::move(early_load)), open_synchronously_(synchronous) {}

void Opening::install(std::unique_ptr<opening::OpenDocument> document) {
    title_to_send_ = window_title(document.get());
    // The view's page cache takes over the pages the loader decoded.
    DocumentState::Open open{std::move(document), {}, {}};
    for (auto& p : open.document->prepared) open.pages.adopt(p.index, std::move(p.sliced));
    open.document->prepared.clear();
    document_.value = std::move(open);
}

void Opening::fail(const fs::path& path, std::string message) {
    document_.value = DocumentState::Failed{path, std::move(message)};
    title_to_send_ = window_title(nullptr);
}

void Opening::close() {
    // Dropping the job sets its cancel flag.
    load_job_.reset();
    document_.value = DocumentState::None{};
    title_to_send_ = window_title(nullptr);
}

std::optional<Finished> Opening::start(const fs::path& path, std::uint32_t start_page, PendingNavigation pending) {
    // The replaced job is dropped, which sets its cancel flag.
    load_job_.reset();

    // The first opening may find its document loading already.
    std::optional<opening::EarlyLoad> early;
    if (early_load_) early = std::exchange(early_load_, nullptr)->take(path, start_page);
    if (early && open_synchronously_) {
        auto received = early->receiver.recv();
        return Finished{path, std::move(pending), received ? std::move(*received) : stopped_opening(),
                        elapsed_ms(early->started)};
    }
    if (early) {
        load_job_.emplace(std::move(early->receiver), path, early->started, std::move(early->progress),
                          std::move(pending));
        platform::request_repaint();
        return std::nullopt;
    }

    if (open_synchronously_) {
        const auto started = std::chrono::steady_clock::now();
        opening::LoadProgress progress;
        auto result = opening::load_document(path, start_page, progress);
        return Finished{path, std::move(pending), std::move(result), elapsed_ms(started)};
    }

    auto progress = std::make_shared<opening::LoadProgress>();
    auto [sender, receiver] = channel::make_channel<opening::LoadResult>();
    const bool started = thread::spawn_detached("load", [sender, path, start_page, progress] {
        opening::loader_thread(sender, path, start_page, progress, [] { platform::request_repaint(); });
    });
    if (!started) {
        // The failure reaches the next poll like any other result.
        auto [failed_sender, failed_receiver] = channel::make_channel<opening::LoadResult>();
        failed_sender.send(
            std::unexpected(LoadError::read(std::make_error_code(std::errc::resource_unavailable_try_again))));
        receiver = std::move(failed_receiver);
    }
    load_job_.emplace(std::move(receiver), path, std::chrono::steady_clock::now(), std::move(progress),
                      std::move(pending));
    platform::request_repaint();
    return std::nullopt;
}

std::optional<Finished> Opening::poll() {
    if (!load_job_) return std::nullopt;
    auto received = load_job_->receiver.try_recv();
    if (!received && received.error() != channel::RecvError::Disconnected) return std::nullopt;
    opening::LoadJob job = std::move(*load_job_);
    load_job_.reset();
    opening::LoadResult result = received ? std::move(*received) : stopped_opening();
    return Finished{job.path, std::move(job.pending), std::move(result), elapsed_ms(job.started)};
}

const nav::Move* Opening::move_in_flight() const {
    if (!load_job_) return nullptr;
    const auto* jump = std::get_if<PendingNavigation::Jump>(&load_job_->pending.kind);
    return jump ? &jump->move : nullptr;
}

void Opening::ask_for_file(platform::OpenFileRequest request) {
    if (open_dialog_) return;  // one dialog at a time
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

std::optional<fs::path> Opening::dialog_answer() {
    if (!open_dialog_) return std::nullopt;
    auto answer = open_dialog_->try_recv();
    if (!answer && answer.error() == channel::RecvError::Empty) return std::nullopt;
    open_dialog_.reset();
    if (answer && *answer) return **answer;
    return std::nullopt;
}

}  // namespace folivex::reader::opening
