// The opening part of the reader: the window's document slot (nothing, the
// open document with its view caches, or the failure of the last plain
// opening), the opening in flight on the thread "load" (or on the UI thread
// when openings are synchronous, as in a screenshot run), the start
// document's load begun before the window, the open dialog's thread, and the
// window title that follows the slot. It decides nothing about a finished
// opening: the application takes the result and installs it, fails it or
// lands the move it carried.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/channel.hpp"
#include "platform/file_dialog.hpp"
#include "reader/nav/navigator.hpp"
#include "reader/opening/load_thread.hpp"
#include "reader/view/cache.hpp"
#include "reader/view/paint.hpp"

namespace folivex::reader {

// The document slot: nothing, the open document, or the failure of the last
// plain opening (which the reading area and the status bar show).
struct DocumentState {
    struct None {};
    struct Open {
        std::unique_ptr<loading::OpenDocument> document;
        // The view's caches of that document: its laid-out pages and its
        // image textures.
        view::PageCache pages;
        view::ImageCache images;
    };
    struct Failed {
        std::filesystem::path path;
        std::string message;
    };
    std::variant<None, Open, Failed> value;

    const loading::OpenDocument* open() const {
        const auto* o = std::get_if<Open>(&value);
        return o ? o->document.get() : nullptr;
    }
    const Failed* failed() const { return std::get_if<Failed>(&value); }
};

// The window title: "Folivex Reader 0.1.18", or "{title} — Folivex Reader 0.1.18".
std::string window_title(const loading::OpenDocument* document);

}  // namespace folivex::reader

namespace folivex::reader::opening {

// An opening that ended: its document or failure, and what it was for.
struct Finished {
    std::filesystem::path path;
    loading::PendingNavigation pending;
    loading::LoadResult result;
    std::uint64_t elapsed_ms = 0;
};

class Opening {
public:
    Opening() = default;
    // Plain openings start at `start_page`; the first opening of the start
    // document takes `early_load` when it was begun for it.
    Opening(std::uint32_t start_page, std::shared_ptr<loading::EarlyLoadSlot> early_load, bool synchronous);

    // Synchronous openings load on the calling thread and finish in `start`.
    void set_synchronous(bool synchronous) { open_synchronously_ = synchronous; }
    std::uint32_t start_page() const { return start_page_; }
    void set_start_page(std::uint32_t page) { start_page_ = page; }

    // The slot.
    DocumentState& document() { return document_; }
    const DocumentState& document() const { return document_; }
    // Shows `document`; the view's page cache takes over the pages the
    // loader decoded.
    void install(std::unique_ptr<loading::OpenDocument> document);
    // Shows the failure of a plain opening of `path`.
    void fail(const std::filesystem::path& path, std::string message);
    // Empties the slot and drops the opening in flight.
    void close();
    // The window title to send after the slot changed, once.
    std::optional<std::string> take_title() { return std::exchange(title_to_send_, std::nullopt); }

    // Starts loading `path`, replacing the opening in flight (dropping it
    // cancels it). A synchronous opening gives its end at once.
    std::optional<Finished> start(const std::filesystem::path& path, std::uint32_t start_page,
                                  loading::PendingNavigation pending);
    // The opening in flight.
    const std::optional<loading::LoadJob>& job() const { return load_job_; }
    // Its end when the loader answered (or stopped without an answer).
    std::optional<Finished> poll();
    // Takes the opening in flight out: dropping it cancels it, and a move
    // it carried never lands.
    std::optional<loading::LoadJob> take_job() { return std::exchange(load_job_, std::nullopt); }
    void drop_job() { load_job_.reset(); }
    // The move the opening in flight carries, if any.
    const nav::Move* move_in_flight() const;

    // Shows the open dialog on a thread of its own (one at a time); its
    // answer is taken by `dialog_answer`.
    void ask_for_file(platform::OpenFileRequest request);
    // The file chosen, once the dialog was closed with one.
    std::optional<std::filesystem::path> dialog_answer();

private:
    DocumentState document_;
    std::optional<loading::LoadJob> load_job_;
    std::optional<std::string> title_to_send_;
    std::optional<channel::Receiver<std::optional<std::filesystem::path>>> open_dialog_;
    std::uint32_t start_page_ = 0;
    // The start document's load begun before the window, until the first
    // opening takes it or lets it go.
    std::shared_ptr<loading::EarlyLoadSlot> early_load_;
    bool open_synchronously_ = false;
};

}  // namespace folivex::reader::opening
