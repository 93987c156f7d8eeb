// Loading a document: a path becomes the reader's record of an opened
// document, or a `LoadError`. Palm databases are read whole in bounded chunks
// with progress and a cancel flag; other files go to the conversion engine.
// Also the identity of a document file and the probe of the recent list.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/open_document.hpp"
#include "platform/base/channel.hpp"
#include "reader/layout/page_slices.hpp"
#include "reader/nav/history.hpp"
#include "reader/settings/config.hpp"

namespace folivex::reader::opening {

inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = std::uint64_t{4} << 30;
inline constexpr std::uint64_t MAX_CONVERT_BYTES = std::uint64_t{64} << 20;
inline constexpr std::uint64_t READ_CHUNK_BYTES = std::uint64_t{4} << 20;
inline constexpr std::uint64_t PROBE_BYTES = 78;

// The progress of one opening, shared between the UI thread and the loader.
// Each field is read and written whole; no ordering between them is needed.
struct LoadProgress {
    std::atomic<std::uint64_t> bytes_read{0};
    std::atomic<std::uint64_t> file_size{0};
    std::atomic<bool> cancel{false};
};

class LoadError {
public:
    enum class Kind : std::uint8_t { Read, NotAFile, Empty, Document, TooLarge, Cancelled, Convert, TooLargeToConvert };

    // The system's error text, or a text of the reader's own.
    static LoadError read(std::error_code error) {
        LoadError e = read_text(error.message());
        e.code_ = error;
        return e;
    }
    static LoadError read_text(std::string text) { return {Kind::Read, std::move(text)}; }
    // A folder, a pipe or a device in place of a file.
    static LoadError not_a_file() { return {Kind::NotAFile, {}}; }
    static LoadError empty() { return {Kind::Empty, {}}; }
    static LoadError document(read::FormatError error) {
        LoadError e{Kind::Document, {}};
        e.format_ = error;
        return e;
    }
    static LoadError too_large(std::uint64_t size) {
        LoadError e{Kind::TooLarge, {}};
        e.size_ = size;
        return e;
    }
    static LoadError cancelled() { return {Kind::Cancelled, {}}; }
    // The engine's report text, unchanged.
    static LoadError convert(std::string report) { return {Kind::Convert, std::move(report)}; }
    static LoadError too_large_to_convert(std::uint64_t size, std::uint64_t limit) {
        LoadError e{Kind::TooLargeToConvert, {}};
        e.size_ = size;
        e.limit_ = limit;
        return e;
    }

    Kind kind() const { return kind_; }
    // The log's text, e.g. "cannot read the file: Permission denied" (the
    // window says it in its own words, `opening::cause`).
    std::string message() const;
    // The system's error of a read, when it gave one.
    std::error_code code() const { return code_; }
    const std::optional<read::FormatError>& format_error() const { return format_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t limit() const { return limit_; }

private:
    LoadError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::optional<read::FormatError> format_;
    std::uint64_t size_ = 0, limit_ = 0;
    std::error_code code_;
};

// The failure in the window's words: one French cause (the details stay in
// the log line the caller writes).
std::string cause(const LoadError& error);

using FileIdentity = settings::FileIdentity;

// A page the loader decoded and sliced ahead of the first frame.
struct PreparedPage {
    std::uint32_t index = 0;
    layout::SlicedResult sliced;
};

// The reader's record of the opened document. The view keeps its caches (the
// laid-out pages and the image textures) beside it; the pages decoded before
// the first frame travel here until the view's page cache takes them over.
struct OpenDocument {
    std::filesystem::path path;  // as given to `load_document`
    std::string title;
    std::vector<std::string> warnings;
    std::optional<FileIdentity> identity;
    std::optional<std::uint32_t> shown_page;
    std::shared_ptr<const read::Document> document;
    std::uint64_t file_size = 0;
    std::uint32_t page_count = 0;
    std::uint32_t current_page = 0;
    // In decoding order, at most the current page and its neighbours.
    std::vector<PreparedPage> prepared;
};

using LoadResult = std::expected<OpenDocument, LoadError>;

// What to do with the result of an opening: a plain opening, a jump to a
// text offset (links, page commands, Back and Forward), or a jump to an
// exported page name of the document opened (links into other documents).
struct PendingNavigation {
    struct Plain {
        bool restore_saved = false;    // reopen where the document was left
        bool closed_previous = false;  // this opening closed an open document
    };
    struct Jump {
        // The move, which changes the history only when it lands.
        nav::Move move;
        std::uint32_t offset = 0;
    };
    struct Name {
        std::string page_name, anchor_name;  // bytes as the link holds them
        std::optional<nav::Position> from;
    };
    std::variant<Plain, Jump, Name> kind;
};

// The opening in flight. Dropping it sets the cancel flag, so a loader still
// running stops at its next check and its late result finds no receiver.
struct LoadJob {
    channel::Receiver<LoadResult> receiver;
    std::filesystem::path path;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<LoadProgress> progress;
    PendingNavigation pending;

    LoadJob(channel::Receiver<LoadResult> receiver, std::filesystem::path path,
            std::chrono::steady_clock::time_point started, std::shared_ptr<LoadProgress> progress,
            PendingNavigation pending);
    LoadJob(LoadJob&&) noexcept = default;
    LoadJob& operator=(LoadJob&&) noexcept;
    LoadJob(const LoadJob&) = delete;
    LoadJob& operator=(const LoadJob&) = delete;
    ~LoadJob();
};

// The extensions of text and HTML files that the open dialog offers and that
// dropped files may have, besides pdb and prc.
inline constexpr std::array<std::string_view, 30> TEXT_EXTENSIONS = {
    "txt",   "text", "log",   "md",   "py", "cs", "rs",  "js",   "ts",  "json", "ini", "cfg",  "csv", "html", "htm",
    "xhtml", "xhtm", "shtml", "shtm", "c",  "h",  "cpp", "java", "sql", "yaml", "yml", "toml", "bat", "ps1",  "sh"};

// The last component of the path when it is a plain name (not "..", not a root).
std::optional<std::string> plain_file_name(const std::filesystem::path& path);
// The text after the name's last dot, unless that dot is the name's first character.
std::optional<std::string> file_extension(const std::filesystem::path& path);
// pdb or prc, ASCII case ignored.
bool has_database_extension(const std::filesystem::path& path);
// pdb, prc or one of TEXT_EXTENSIONS, ASCII case ignored.
bool has_openable_extension(const std::filesystem::path& path);

// A report or warning made into one line: `prefix` removed at the start,
// lines trimmed, empty lines dropped, the rest joined with one space.
std::string one_line(std::string_view text, std::string_view prefix);

// Opens the file and builds its record; every problem is a LoadError. Only a
// regular file is read: a FIFO or a device is refused without blocking.
LoadResult load_document(const std::filesystem::path& path, std::uint32_t start_page, LoadProgress& progress);

// The conversion engine's entry for text and HTML files: the database bytes
// and the warnings, or the engine's report.
struct Converted {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> warnings;
};
// `source` is the file's contents, read once by the loader.
std::expected<Converted, LoadError> convert_text_file(const std::filesystem::path& path,
                                                      std::vector<std::uint8_t> source);

// An opening started before the window exists. The start document named on
// the command line loads on the thread "load" while the window, its renderer
// and its fonts come up (half a second on a software renderer), so a long
// text is converted by the time the first frame could show it. The
// application takes it over for its first opening of that document, which
// then waits only for what is left of the load.
struct EarlyLoad {
    std::filesystem::path path;
    std::uint32_t start_page = 0;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<LoadProgress> progress;
    channel::Receiver<LoadResult> receiver;
};

// The early load of a process, taken at most once (a window run that fails
// and the one that follows it share it).
class EarlyLoadSlot {
public:
    // Starts loading `path` at `start_page` on the thread "load"; an empty
    // slot when the thread cannot start.
    static std::shared_ptr<EarlyLoadSlot> start(const std::filesystem::path& path, std::uint32_t start_page);
    // The load of `path` at `start_page`, once; none for another document or
    // page, and once taken.
    std::optional<EarlyLoad> take(const std::filesystem::path& path, std::uint32_t start_page);

    EarlyLoadSlot() = default;
    EarlyLoadSlot(const EarlyLoadSlot&) = delete;
    EarlyLoadSlot& operator=(const EarlyLoadSlot&) = delete;
    // A load never taken is cancelled.
    ~EarlyLoadSlot();

private:
    std::mutex mutex_;
    std::optional<EarlyLoad> load_;
};

// The body of the thread "load": loads, sends the result (dropped when no
// one listens any more), then wakes the UI thread.
void loader_thread(channel::Sender<LoadResult> sender, std::filesystem::path path, std::uint32_t start_page,
                   std::shared_ptr<LoadProgress> progress, std::function<void()> wake);

// Builds the record of an opened document; `file_size` is the bytes read, or
// the size of the converted source file.
OpenDocument make_open_document(std::shared_ptr<const read::Document> document, const std::filesystem::path& path,
                                std::uint32_t start_page, std::vector<std::string> warnings, std::uint64_t file_size);

// The number of pages of the document's page-start table; 0 when it cannot be read.
std::uint32_t page_count(const read::Document& document);

// Decodes and slices the record's current page into `prepared` on the calling
// thread (unless it is there), so the first frame after the opening has it at
// hand; pages further than one page away are dropped, as the page cache does.
void lay_out_current_page(OpenDocument& document);

// Canonical path, size and modification time; none when either step fails.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The size of the file the path names when it is a regular file (links followed).
std::optional<std::uint64_t> is_regular_file(const std::filesystem::path& path);

}  // namespace folivex::reader::opening
