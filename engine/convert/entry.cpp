// The file conversion entry: the path's checks and the report texts around
// the driver. The source is made absolute before its URL is made, so a
// conversion never depends on the working directory; report notes show the
// path as the caller gave it (or as the letter-case lookup found it).
#include "engine/convert/entry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/convert/driver.hpp"
#include "engine/convert/files.hpp"
#include "engine/convert/kind.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "engine/convert/queue.hpp"
#include "engine/timing.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/large_memory.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::convert {

namespace {

using engine::EngineError;
using engine::ReportNote;

constexpr std::string_view CANNOT_CONVERT = "the file cannot be converted";
constexpr std::size_t MAX_RECORDS = 65535;

std::string as_text(std::string_view bytes) { return utf8::lossy(bytes); }

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string refusal(std::string_view file, std::string_view reason) {
    const ReportNote notes[] = {{"file", file}, {"reason", reason}};
    return engine::format_report("error", CANNOT_CONVERT, notes);
}

std::string read_error_text(const files::ReadResult& r) {
    switch (r.status) {
        case files::ReadStatus::Missing:
            return std::strerror(r.error != 0 ? r.error : ENOENT);
        case files::ReadStatus::NotRegular:
            return "not a regular file";
        default:
            return std::strerror(r.error != 0 ? r.error : EIO);
    }
}

// The file a conversion reads, as its steps learn about it.
struct Source {
    std::string path;      // the system's bytes, after the letter-case lookup
    std::string shown;     // path as report notes show it
    std::string absolute;  // the page's path in the document
    ContentKind kind;
    files::Bytes bytes;
};

using Step = std::expected<void, std::string>;

// A regular file at the path, or one the letter-case lookup finds.
std::expected<std::string, std::string> find_source(link::path_lookup::Lookups& lookups, std::string_view given) {
    files::FileSystem& fs = lookups.fs();
    std::string source(given);
    if (fs.metadata(source).kind == files::EntryKind::Regular) return source;
    const auto found = link::path_lookup::resolve_path(lookups, source);
    if (!found || fs.metadata(*found).kind != files::EntryKind::Regular) {
        const std::string file = as_text(given);
        const ReportNote note{"file", file};
        return std::unexpected(engine::format_report("error", "file not found", {&note, 1}));
    }
    return *found;
}

// Its file URL and the kind of content that names. A path the fetch could
// not turn back into a file (260 characters or more) is refused here rather
// than converted empty.
Step name_source(files::FileSystem& fs, Source& s) {
    s.shown = as_text(s.path);
    s.absolute = link::path_lookup::absolute_path(fs, s.path);
    const auto url = convert::path_to_file_url(s.absolute);
    if (!url) {
        if (url.error().is_unsupported()) {
            return std::unexpected(refusal(s.shown, "a path the converter cannot name (not UTF-8)"));
        }
        return std::unexpected(refusal(s.shown, "a path the converter cannot name (its file URL is over 2048 bytes)"));
    }
    if (!link::file_url_to_path(as_bytes(*url))) {
        return std::unexpected(refusal(s.shown, "a path the converter cannot name (longer than 259 characters)"));
    }
    // Kinds the engine does not convert.
    s.kind = kind::content_kind(as_bytes(*url));
    if (s.kind.tag == ContentKind::Tag::Unsupported)
        return std::unexpected(refusal(s.shown, s.kind.unsupported_kind.refusal));
    return {};
}

// One whole read: the binary test, and the driver converts these very bytes
// (the file the caller named, not another read of its path).
Step read_source(files::FileSystem& fs, Source& s) {
    files::ReadResult r = [&] {
        auto guard = engine::timing_start(engine::TimingCategory::Fetch);
        return fs.read_file(s.absolute);
    }();
    if (r.status == files::ReadStatus::TooLarge) {
        // The size as the file system gives it (past the cap for a file that
        // grew while it was read), in KiB rounded up: one byte over the cap
        // shows as more.
        const std::uint64_t size = std::max(fs.metadata(s.absolute).size, files::MAX_FILE_BYTES + 1);
        return std::unexpected(refusal(s.shown, fmt::format("too large to be converted ({} KiB, at most {} KiB)",
                                                            (size + 1023) / 1024, files::MAX_FILE_BYTES / 1024)));
    }
    if (r.status != files::ReadStatus::Ok) {
        return std::unexpected(refusal(s.shown, fmt::format("cannot read it ({})", read_error_text(r))));
    }
    s.bytes = std::move(r.bytes);
    return {};
}

// NULs and other control bytes in numbers near the start mean binary
// content (a stray NUL does not); a UTF-16 text (behind its byte-order mark)
// holds NULs and is read as text.
Step check_text(const Source& s) {
    if (is_binary(s.bytes)) return std::unexpected(refusal(s.shown, "binary content (a NUL in its first 8 KiB)"));
    return {};
}

// The one-source DocumentSpec, holding the source's bytes as its page.
DocumentSpec one_source_spec(Source&& s, const FileOptions& options) {
    DocumentSpec spec;
    spec.sources.push_back(s.absolute);
    spec.inline_pages.push_back({s.absolute, std::move(s.bytes)});
    spec.name = options.name ? *options.name : as_text(file_stem(s.path));
    spec.excludes = options.excludes;
    spec.options = options.conversion;
    spec.max_link_depth = options.max_link_depth;
    spec.command_line_externals = false;
    spec.export_all = options.conversion.export_names.export_names;
    spec.convert_unknown_as_text = true;
    spec.pixel_budget = options.pixel_budget;
    return spec;
}

// The conversion, and its report on failure. A failure met past the page
// loop (a document with no text at all) names the source.
std::expected<ConvertedFile, std::string> convert_spec(DocumentSpec spec, const std::string& shown,
                                                       link::path_lookup::Lookups& lookups) {
    bool plain_text = false;
    std::optional<std::string> failing_page;
    auto result = convert::convert_document(std::move(spec), plain_text, failing_page, &lookups);
    if (!result) {
        const EngineError& e = result.error();
        std::vector<ReportNote> notes;
        notes.push_back({"file", failing_page ? *failing_page : shown});
        const std::string reason = e.says_why() ? e.message() : std::string();
        if (e.says_why()) notes.push_back({"reason", reason});
        const std::string message = e.says_why() ? std::string(CANNOT_CONVERT) : e.message();
        return std::unexpected(engine::format_report("error", message, notes));
    }
    if (result->database.empty()) {
        return std::unexpected(
            fmt::format("{}: {}", "error",
                        fmt::format("the document is too large: {} records (at most {}), or over 4 GiB of data",
                                    result->record_count, MAX_RECORDS)));
    }
    return ConvertedFile{std::move(result->database), std::move(result->warnings)};
}

// The conversion's file system: the options' or the disk.
files::FileSystem& file_system_of(const FileOptions& options) {
    return options.conversion.file_system ? *options.conversion.file_system : files::disk();
}

std::expected<ConvertedFile, std::string> run(std::string_view given, const FileOptions& options) {
    // The path lookups of this conversion, forgotten when it ends.
    link::path_lookup::Lookups lookups(file_system_of(options));
    files::FileSystem& fs = lookups.fs();
    Source s;
    auto found = find_source(lookups, given);
    if (!found) return std::unexpected(std::move(found.error()));
    s.path = std::move(*found);
    if (auto named = name_source(fs, s); !named) return std::unexpected(std::move(named.error()));
    if (auto read = read_source(fs, s); !read) return std::unexpected(std::move(read.error()));
    if (auto text = check_text(s); !text) return std::unexpected(std::move(text.error()));
    const std::string shown = s.shown;
    return convert_spec(one_source_spec(std::move(s), options), shown, lookups);
}

std::expected<ConvertedFile, std::string> run_read(std::string_view path, files::Bytes bytes,
                                                   const FileOptions& options) {
    link::path_lookup::Lookups lookups(file_system_of(options));
    Source s;
    s.path = std::string(path);
    if (auto named = name_source(lookups.fs(), s); !named) return std::unexpected(std::move(named.error()));
    s.bytes = std::move(bytes);
    if (auto text = check_text(s); !text) return std::unexpected(std::move(text.error()));
    const std::string shown = s.shown;
    return convert_spec(one_source_spec(std::move(s), options), shown, lookups);
}

// A conversion of the file at `path`, its internal faults and lack of memory
// reported as refusals of that file.
template <typename Run>
std::expected<ConvertedFile, std::string> guarded(std::string_view path, Run&& run_it) {
    try {
        return run_it();
    } catch (const InternalFault& f) {
        report_panic(thread::current_name(), f);
        const std::string file = as_text(path);
        const std::string reason = fmt::format("internal fault: {}", f.what());
        const ReportNote notes[] = {{"file", file}, {"reason", reason}};
        return std::unexpected(engine::format_report("error", CANNOT_CONVERT, notes));
    } catch (const std::bad_alloc&) {
        report_panic(thread::current_name(), InternalFault("out of memory", "conversion entry"));
        const std::string file = as_text(path);
        const ReportNote notes[] = {{"file", file}, {"reason", "out of memory"}};
        return std::unexpected(engine::format_report("error", CANNOT_CONVERT, notes));
    }
}

}  // namespace

std::string file_stem(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

bool is_binary(std::span<const std::uint8_t> bytes) { return !convert::looks_like_text(bytes); }

std::expected<ConvertedFile, std::string> convert_file_with(std::string_view path, const FileOptions& options) {
    return guarded(path, [&] { return run(path, options); });
}

std::expected<ConvertedFile, std::string> convert_read_file(std::string_view path, std::vector<std::uint8_t> bytes,
                                                            const FileOptions& options) {
    return guarded(path, [&] { return run_read(path, std::move(bytes), options); });
}

std::expected<ConvertedFile, std::string> convert_file(std::string_view path) {
    return convert_file_with(path, FileOptions{});
}

void prepare_heap_for_one_file(std::string_view path) noexcept {
    const std::uint64_t size = files::disk().metadata(path).size;  // 0 unless a regular file
    const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 30));
    grow_heap_on_huge_pages(bytes * 8 + (std::size_t{16} << 20));
}

}  // namespace folivex::convert
