// The loader: opening a regular file without blocking on anything else, the
// database test by extension or header, the chunked whole-file read with
// progress and cancellation, and the record built from the opened document.
#include "reader/opening/load_thread.hpp"

#include <fmt/format.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "engine/convert/conversion_options.hpp"
#include "engine/convert/entry.hpp"
#include "format/read/page/page.hpp"
#include "format/read/palm_database.hpp"
#include "platform/app_framework.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/utf8.hpp"
#include "platform/base/whole_file.hpp"
#include "reader/words.hpp"

namespace folivex::reader::opening {

namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Reads until `count` bytes arrived or the end of the file; the count read.
std::expected<std::uint64_t, std::error_code> read_full(int fd, std::uint8_t* out, std::uint64_t count) {
    std::uint64_t done = 0;
    while (done < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, READ_CHUNK_BYTES));
        const ssize_t n = ::read(fd, out + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

// Only white space: ASCII spaces and the no-break space a windows-1252 name may hold.
bool is_blank(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (ascii::is_space(name[i])) continue;
        if (name.substr(i, 2) == "\xC2\xA0") {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

// Opens for reading without blocking: a FIFO without a writer or a device
// would otherwise hold the loader (and the UI thread of a synchronous opening)
// forever. Only a regular file is accepted; its size comes with it.
std::expected<whole_file::Opened, LoadError> open_regular(const fs::path& path) {
    // A path from the settings file may hold a NUL byte; the system would
    // read a shorter path than the one named.
    if (!atomic_file::is_system_path(path))
        return std::unexpected(LoadError::read(std::make_error_code(std::errc::invalid_argument)));
    whole_file::Opened opened = whole_file::open_regular(path.c_str());
    if (opened.status == whole_file::Status::Ok) return opened;
    if (opened.status == whole_file::Status::NotRegular) return std::unexpected(LoadError::not_a_file());
    return std::unexpected(LoadError::read({opened.error, std::generic_category()}));
}

std::expected<std::vector<std::uint8_t>, LoadError> read_probe(int fd) {
    std::vector<std::uint8_t> head(PROBE_BYTES);
    auto n = read_full(fd, head.data(), head.size());
    if (!n) return std::unexpected(LoadError::read(n.error()));
    head.resize(*n);
    return head;
}

// The database test when the name does not settle it: the header probe. The
// file position goes back to the start for whoever reads next.
std::expected<bool, LoadError> probe_is_database(int fd) {
    auto head = read_probe(fd);
    if (!head) return std::unexpected(head.error());
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(LoadError::read(last_error()));
    return !head->empty() && read::palm::probe_type(*head).has_value();
}

// The room the document converted from a text of `size` bytes takes beyond
// them: its stored text records' heads and list entries (44 bytes for each
// 32 KiB), its other records, and tabs made spaces. Past its text, the
// converted document takes the read buffer's memory when it fits there.
std::uint64_t document_room(std::uint64_t size) { return size / 64 + (256 << 10); }

// A text file read whole, once: the engine converts these very bytes, and
// their buffer, spent, then holds the document. The file may have grown
// since fstat: it is read to its end, up to the cap.
std::expected<std::vector<std::uint8_t>, LoadError> read_text_source(int fd, std::uint64_t size,
                                                                     LoadProgress& progress) {
    whole_file::Result read = whole_file::read_rest(fd, size, MAX_CONVERT_BYTES, document_room(size));
    // Over the cap, the read stopped at the first byte past it.
    if (read.status == whole_file::Status::TooLarge)
        return std::unexpected(LoadError::too_large_to_convert(MAX_CONVERT_BYTES + 1, MAX_CONVERT_BYTES));
    if (read.status != whole_file::Status::Ok)
        return std::unexpected(LoadError::read({read.error, std::generic_category()}));
    progress.bytes_read.store(read.bytes.size(), std::memory_order_relaxed);
    return std::move(read.bytes);
}

// The whole database, read in chunks of at most READ_CHUNK_BYTES.
std::expected<std::vector<std::uint8_t>, LoadError> read_database(int fd, std::uint64_t size, LoadProgress& progress) {
    auto head = read_probe(fd);
    if (!head) return std::unexpected(head.error());
    if (head->empty()) return std::unexpected(LoadError::empty());
    if (auto kind = read::palm::probe_type(*head); !kind) return std::unexpected(LoadError::document(kind.error()));

    std::vector<std::uint8_t> buffer = std::move(*head);
    std::uint64_t held = buffer.size();
    try {
        // One exact allocation for the expected size: the reads below fill it
        // in place. A size the memory cannot hold ends the opening here.
        if (size > held) buffer.reserve(static_cast<std::size_t>(size));
        progress.bytes_read.store(held, std::memory_order_relaxed);
        for (;;) {
            if (progress.cancel.load(std::memory_order_relaxed)) return std::unexpected(LoadError::cancelled());
            const std::uint64_t room = held > MAX_DOCUMENT_BYTES ? 0 : MAX_DOCUMENT_BYTES + 1 - held;
            std::uint64_t request = std::min(room, READ_CHUNK_BYTES);
            if (held > MAX_DOCUMENT_BYTES) return std::unexpected(LoadError::too_large(held));
            // Within the reserved size the chunk is read in place. At its end a
            // small read finds the end of the file without touching the
            // buffer; only a file that grew makes it larger.
            const std::uint64_t spare = buffer.capacity() - held;
            std::expected<std::uint64_t, std::error_code> n;
            if (spare == 0) {
                std::array<std::uint8_t, 64 * 1024> more;
                request = std::min<std::uint64_t>(request, more.size());
                n = read_full(fd, more.data(), request);
                if (n) buffer.insert(buffer.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(*n));
            } else {
                request = std::min(request, spare);
                buffer.resize(static_cast<std::size_t>(held + request));
                n = read_full(fd, buffer.data() + held, request);
                buffer.resize(static_cast<std::size_t>(held + (n ? *n : 0)));
            }
            if (!n) return std::unexpected(LoadError::read(n.error()));
            held += *n;
            progress.bytes_read.store(held, std::memory_order_relaxed);
            if (*n < request) break;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(LoadError::read(std::make_error_code(std::errc::not_enough_memory)));
    } catch (const std::length_error&) {
        return std::unexpected(LoadError::read(std::make_error_code(std::errc::not_enough_memory)));
    }
    if (held > MAX_DOCUMENT_BYTES) return std::unexpected(LoadError::too_large(held));
    return buffer;
}

const std::vector<std::uint32_t>* page_starts(const read::Document& document) {
    // Computed once per document (a PalmDoc file brings it from its opening).
    const auto& starts = read::page::page_starts(document);
    return starts ? &*starts : nullptr;
}

}  // namespace

std::string LoadError::message() const {
    switch (kind_) {
        case Kind::Read:
            return fmt::format("cannot read the file: {}", text_);
        case Kind::NotAFile:
            return "cannot read the file: not a regular file";
        case Kind::Empty:
            return "the file is empty";
        case Kind::Document:
            return format_ ? format_->message() : std::string();
        case Kind::TooLarge:
            return fmt::format("the file is too large ({} MB): an iSilo document never exceeds 4 GiB", size_ >> 20);
        case Kind::Cancelled:
            return "opening cancelled";
        case Kind::Convert:
            return one_line(text_, "error: ");
        case Kind::TooLargeToConvert:
            return fmt::format("the file is too large to be converted ({} KiB, at most {} KiB)", size_ / 1024,
                               limit_ / 1024);
    }
    return {};
}

LoadJob::LoadJob(channel::Receiver<LoadResult> receiver_, std::filesystem::path path_,
                 std::chrono::steady_clock::time_point started_, std::shared_ptr<LoadProgress> progress_,
                 PendingNavigation pending_)
    : receiver(std::move(receiver_)),
      path(std::move(path_)),
      started(started_),
      progress(std::move(progress_)),
      pending(std::move(pending_)) {}

LoadJob& LoadJob::operator=(LoadJob&& other) noexcept {
    if (this != &other) {
        if (progress) progress->cancel.store(true, std::memory_order_relaxed);
        receiver = std::move(other.receiver);
        path = std::move(other.path);
        started = other.started;
        progress = std::move(other.progress);
        pending = std::move(other.pending);
    }
    return *this;
}

LoadJob::~LoadJob() {
    if (progress) progress->cancel.store(true, std::memory_order_relaxed);
}

std::optional<std::string> plain_file_name(const std::filesystem::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == ".." || name == "." || name == "/") return std::nullopt;
    return name.native();
}

std::optional<std::string> file_extension(const std::filesystem::path& path) {
    auto name = plain_file_name(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

bool has_database_extension(const std::filesystem::path& path) {
    const auto ext = file_extension(path);
    return ext && (ascii::equal_folded(*ext, "pdb") || ascii::equal_folded(*ext, "prc"));
}

bool has_openable_extension(const std::filesystem::path& path) {
    if (has_database_extension(path)) return true;
    const auto ext = file_extension(path);
    return ext && std::any_of(TEXT_EXTENSIONS.begin(), TEXT_EXTENSIONS.end(),
                              [&](std::string_view e) { return ascii::equal_folded(*ext, e); });
}

std::string one_line(std::string_view text, std::string_view prefix) {
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    std::string out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = ascii::trim_space(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty()) continue;
        if (!out.empty()) out += ' ';
        out += line;
    }
    return out;
}

LoadResult load_document(const std::filesystem::path& path, std::uint32_t start_page, LoadProgress& progress) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(opened.error());
    const whole_file::Fd& file = opened->fd;
    const std::uint64_t size = opened->size;
    progress.file_size.store(size, std::memory_order_relaxed);
    if (size > MAX_DOCUMENT_BYTES) return std::unexpected(LoadError::too_large(size));

    bool database = has_database_extension(path);
    if (!database) {
        auto probed = probe_is_database(file.get());
        if (!probed) return std::unexpected(probed.error());
        database = *probed;
    }

    std::vector<std::uint8_t> bytes;
    std::vector<std::string> warnings;
    std::uint64_t file_size = 0;
    if (database) {
        auto read = read_database(file.get(), size, progress);
        if (!read) return std::unexpected(read.error());
        bytes = std::move(*read);
        file_size = bytes.size();
    } else {
        if (size == 0) return std::unexpected(LoadError::empty());
        if (size > MAX_CONVERT_BYTES) return std::unexpected(LoadError::too_large_to_convert(size, MAX_CONVERT_BYTES));
        auto source = read_text_source(file.get(), size, progress);
        if (!source) return std::unexpected(source.error());
        file_size = source->size();
        auto converted = convert_text_file(path, std::move(*source));
        if (!converted) return std::unexpected(converted.error());
        bytes = std::move(converted->bytes);
        warnings = std::move(converted->warnings);
    }
    if (progress.cancel.load(std::memory_order_relaxed)) return std::unexpected(LoadError::cancelled());

    auto document = read::doc::open_document(std::move(bytes));
    if (!document) return std::unexpected(LoadError::document(document.error()));
    // What the reading put up with goes to the log with the engine's warnings.
    for (const auto& note : (*document)->notes()) warnings.push_back(note);
    return make_open_document(std::move(*document), path, start_page, std::move(warnings), file_size);
}

namespace {

// The longest side an image keeps in the reader's own conversion.
constexpr std::uint32_t READER_MAX_IMAGE_SIDE = 1024;

// The options the reader converts its text and HTML files with.
convert::FileOptions reader_conversion_options() {
    convert::FileOptions options;
    // Pre-formatted text in the monospace face, as browsers show it, so
    // code keeps its columns (the file conversion's default leaves it in
    // the body face).
    options.conversion.walk_options = convert::walk::applied_style::walk_option::MONOSPACE_IN_PRE;
    // Images keep their size up to a screen's width (the file conversion's
    // defaults fit a handheld's 144 pixels); the view scales down one wider
    // than its text column.
    options.conversion.max_image_width = READER_MAX_IMAGE_SIDE;
    options.conversion.max_image_height = READER_MAX_IMAGE_SIDE;
    // The document lives only in memory and its first page is shown at once:
    // stored text records spare the compression here and the decompression
    // of the page, and the text read back is the same.
    options.conversion.stored_text = true;
    return options;
}

}  // namespace

std::expected<Converted, LoadError> convert_text_file(const std::filesystem::path& path,
                                                      std::vector<std::uint8_t> source) {
    auto converted = convert::convert_read_file(path.native(), std::move(source), reader_conversion_options());
    // The conversion's working memory, freed in the middle of the loading
    // thread's heap, goes back to the system before the page is decoded.
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    if (!converted) return std::unexpected(LoadError::convert(std::move(converted.error())));
    return Converted{std::move(converted->bytes), std::move(converted->warnings)};
}

std::shared_ptr<EarlyLoadSlot> EarlyLoadSlot::start(const std::filesystem::path& path, std::uint32_t start_page) {
    auto slot = std::make_shared<EarlyLoadSlot>();
    auto progress = std::make_shared<LoadProgress>();
    auto [sender, receiver] = channel::make_channel<LoadResult>();
    const auto started = std::chrono::steady_clock::now();
    // The window's wake-up is a no-op until the window exists; a load done
    // before it is found by the first frame's poll.
    if (!thread::spawn_detached("load", [sender, path, start_page, progress] {
            loader_thread(sender, path, start_page, progress, [] { platform::request_repaint(); });
        }))
        return slot;
    slot->load_ = EarlyLoad{path, start_page, started, std::move(progress), std::move(receiver)};
    return slot;
}

EarlyLoadSlot::~EarlyLoadSlot() {
    if (load_) load_->progress->cancel.store(true, std::memory_order_relaxed);
}

std::optional<EarlyLoad> EarlyLoadSlot::take(const std::filesystem::path& path, std::uint32_t start_page) {
    std::lock_guard lock(mutex_);
    if (!load_ || load_->path != path || load_->start_page != start_page) return std::nullopt;
    return std::exchange(load_, std::nullopt);
}

void loader_thread(channel::Sender<LoadResult> sender, std::filesystem::path path, std::uint32_t start_page,
                   std::shared_ptr<LoadProgress> progress, std::function<void()> wake) {
    sender.send(load_document(path, start_page, *progress));
    if (wake) wake();
}

OpenDocument make_open_document(std::shared_ptr<const read::Document> document, const std::filesystem::path& path,
                                std::uint32_t start_page, std::vector<std::string> warnings, std::uint64_t file_size) {
    OpenDocument r;
    const std::string& name = document->header().name;
    if (!is_blank(name))
        r.title = name;
    else if (auto file = plain_file_name(path))
        r.title = utf8::lossy(*file);
    r.page_count = page_count(*document);
    r.current_page = r.page_count == 0 ? 0 : std::min(start_page, r.page_count - 1);
    r.path = path;
    r.warnings = std::move(warnings);
    r.identity = file_identity(path);
    r.document = std::move(document);
    r.file_size = file_size;
    lay_out_current_page(r);
    return r;
}

std::uint32_t page_count(const read::Document& document) {
    const auto* starts = page_starts(document);
    return starts ? static_cast<std::uint32_t>(std::min<std::size_t>(starts->size(), UINT32_MAX)) : 0;
}

void lay_out_current_page(OpenDocument& document) {
    if (document.document == nullptr || document.page_count == 0) return;
    const std::uint32_t page = std::min(document.current_page, document.page_count - 1);
    auto& prepared = document.prepared;
    std::erase_if(prepared,
                  [&](const PreparedPage& p) { return (p.index > page ? p.index - page : page - p.index) >= 2; });
    for (const auto& p : prepared)
        if (p.index == page) return;
    prepared.push_back({page, layout::decode_and_slice(*document.document, page)});
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    if (!atomic_file::is_system_path(path)) return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0) return std::nullopt;
    const std::uint64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    return FileIdentity{std::move(canonical), static_cast<std::uint64_t>(st.st_size), mtime};
}

std::optional<std::uint64_t> is_regular_file(const std::filesystem::path& path) {
    if (!atomic_file::is_system_path(path)) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// A system error of reading, in the words of a file that cannot be read.
std::string read_cause(std::error_code code) {
    if (code == std::errc::no_such_file_or_directory) return std::string(words::CAUSE_NOT_FOUND);
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
        return std::string(words::CAUSE_ACCESS_DENIED);
    if (code == std::errc::is_a_directory) return std::string(words::CAUSE_A_FOLDER);
    if (code == std::errc::not_enough_memory) return std::string(words::CAUSE_OUT_OF_MEMORY);
    return std::string(words::CAUSE_UNREADABLE);
}

}  // namespace

std::string cause(const LoadError& error) {
    using Kind = LoadError::Kind;
    switch (error.kind()) {
        case Kind::Read:
            return read_cause(error.code());
        case Kind::NotAFile:
            return std::string(words::CAUSE_NOT_A_FILE);
        case Kind::Empty:
            return std::string(words::CAUSE_EMPTY);
        case Kind::Document:
            return error.format_error() ? words::cause(*error.format_error()) : std::string(words::CAUSE_UNSUPPORTED);
        case Kind::TooLarge:
            return words::fill(words::CAUSE_TOO_LARGE, error.size() >> 20);
        case Kind::Cancelled:
            return std::string(words::CAUSE_CANCELLED);
        case Kind::Convert:
            return std::string(words::CAUSE_CONVERSION_FAILED);
        case Kind::TooLargeToConvert:
            return words::fill(words::CAUSE_TOO_LARGE_TO_CONVERT, error.size() / 1024, error.limit() / 1024);
    }
    return std::string(words::CAUSE_UNREADABLE);
}

}  // namespace folivex::reader::opening
