// fxdump: prints what the reading library makes of a document, for golden
// dumps and oracle tests. Any FormatError goes to standard error (its display
// text alone) and the exit status is 1. Subcommands live in one table below;
// add a row (and its function) to add one.
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/charset/mbcs.hpp"
#include "format/read/format_error.hpp"
#include "format/read/image.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "format/read/page_text.hpp"
#include "format/read/palm_bitmap.hpp"
#include "format/read/text_search.hpp"
#include "reader/find/worker.hpp"
#include "tests/support/isilo_dump.hpp"
#include "tests/support/page_dump.hpp"
#include "tests/support/png_file.hpp"

namespace {

using folivex::read::Document;
using folivex::read::FormatError;
using DocumentPtr = std::shared_ptr<const Document>;

constexpr int EXIT_USAGE = 2;

struct Failure {
    std::string text;
};

// The whole file in a few large reads (byte by byte through a stream
// iterator, a large document took longer to read than to search).
std::vector<std::uint8_t> read_file(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw Failure{fmt::format("cannot open {}", path)};
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // One byte more than the size, so the first read already meets the end.
    std::vector<std::uint8_t> bytes(ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1);
    std::size_t used = 0;
    while (true) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const std::size_t n = std::fread(bytes.data() + used, 1, bytes.size() - used, file.get());
        used += n;
        if (n == 0) break;
    }
    if (std::ferror(file.get())) throw Failure{fmt::format("cannot read {}", path)};
    bytes.resize(used);
    return bytes;
}

// What opening put up with goes to standard error, one line each, so the
// output stays the document's alone.
void tell_notes(const Document& doc) {
    for (const auto& note : doc.notes()) std::fputs(fmt::format("fxdump: {}\n", note).c_str(), stderr);
}

DocumentPtr open(const std::string& path) {
    auto document = folivex::read::doc::open_document(read_file(path));
    if (!document) throw document.error();
    tell_notes(**document);
    return *document;
}

void write_out(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Keeps `value` until the process ends (never destroyed) and returns it.
template <class T>
T& keep_until_exit(T value) {
    static auto* const kept = new std::deque<T>;
    return kept->emplace_back(std::move(value));
}

// The whole text in the document's own encoding: a PalmDoc holds it decoded
// already; an iSilo document's comes from all its text records end to end.
std::vector<std::uint8_t> whole_text(const Document& doc) {
    if (doc.is_palmdoc()) {
        const auto text = doc.palmdoc_text();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    std::vector<std::uint8_t> text;
    if (auto r = folivex::read::page::page_text(doc, 0, doc.header().text_length, text); !r) throw r.error();
    return text;
}

// A regular file mapped read-only: its pages come from the page cache,
// neither copied nor zeroed first. The file stays open: a reader that reads
// each byte once (the find command) copies the bytes with pread into a
// buffer it reuses, since mapping a page of the file into the process costs
// more than copying it, on some virtual machines several times more.
class MappedFile final : public folivex::read::ByteSource {
public:
    MappedFile(int fd, void* data, std::size_t size) : fd_(fd), data_(data), size_(size) {}
    ~MappedFile() override {
        ::munmap(data_, size_);
        ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    folivex::read::Bytes bytes() const override { return {static_cast<const std::uint8_t*>(data_), size_}; }
    // Mapped in one call: on some virtual machines a page fault costs more
    // than mapping a dozen pages this way. Kernels without it refuse, and
    // the pages are then mapped as they are touched.
    void will_read(std::uint64_t offset, std::uint64_t size) const override {
        if (offset >= size_) return;
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t from = offset / page * page;
        const std::uint64_t to = std::min<std::uint64_t>(size_, offset + std::min(size, size_ - offset));
        ::madvise(static_cast<char*>(data_) + from, static_cast<std::size_t>(to - from), MADV_POPULATE_READ);
    }
    bool copy_to(std::uint64_t offset, std::span<std::uint8_t> into) const override {
        if (offset > size_ || into.size() > size_ - offset) return false;
        for (std::size_t done = 0; done < into.size();) {
            const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    void* data_;
    std::size_t size_;
};

// The file's bytes, mapped when it is a non-empty regular file, read otherwise.
std::unique_ptr<const folivex::read::ByteSource> map_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure{fmt::format("cannot open {}", path)};
    struct stat st {};
    void* data = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return folivex::read::own_bytes(read_file(path));
    }
    return std::make_unique<MappedFile>(fd, data, static_cast<std::size_t>(st.st_size));
}

// The whole text as UTF-8, exactly, with nothing added. A text of one byte
// per character is converted and written a slice at a time, so the UTF-8
// text is never held whole.
int cmd_text(std::span<const std::string> args) {
    auto opened = folivex::read::doc::open_document(map_file(args[0]));
    if (!opened) throw opened.error();
    const Document& doc = **opened;
    tell_notes(doc);
    const auto& h = doc.header();
    const auto charset = folivex::charset::document_charset(h.encoding_flags, h.charset_number);
    if (doc.is_palmdoc() && charset.offset_unit() == folivex::charset::OffsetUnit::Chars) {
        constexpr std::size_t SLICE = std::size_t{1} << 18;
        const auto text = doc.palmdoc_text();
        for (std::size_t at = 0; at < text.size(); at += SLICE)
            write_out(folivex::charset::decode_text(charset, text.subspan(at, std::min(SLICE, text.size() - at))));
        return 0;
    }
    write_out(folivex::charset::decode_text(charset, whole_text(doc)));
    return 0;
}

std::string hex_escaped(std::span<const std::uint8_t> bytes) {
    return folivex::read::escaped(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int cmd_header(std::span<const std::string> args) {
    const DocumentPtr doc = open(args[0]);
    const auto& h = doc->header();
    std::string out;
    const auto line = [&](std::string_view name, const auto& value) { out += fmt::format("{}: {}\n", name, value); };
    line("name", h.name);
    line("type_creator", hex_escaped(h.type_creator));
    line("date", fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", h.date.year, h.date.month, h.date.day, h.date.hour,
                             h.date.minute, h.date.second));
    for (std::size_t s = 0; s < h.sections.size(); ++s)
        line(fmt::format("section_{}", s),
             fmt::format("first {} count {}", h.sections[s].first_record, h.sections[s].record_count));
    line("created", h.created);
    line("modified", h.modified);
    line("record_count", h.record_count);
    line("text_length", h.text_length);
    line("closing_record", h.closing_record);
    line("bookmark_record", h.bookmark_record);
    line("attributes", h.attributes);
    line("blocks_per_record", h.blocks_per_record);
    line("block_size", h.block_size);
    line("page_count", h.page_count);
    line("encoding_flags", h.encoding_flags);
    line("document_flags", h.document_flags);
    line("charset_number", h.charset_number);
    line("link_name_records", h.link_name_records);
    line("property_directory", h.property_directory);
    line("messages_record", h.messages_record);
    write_out(out);
    return 0;
}

// Exported page names and their anchors with their text offsets.
int cmd_names(std::span<const std::string> args) {
    const DocumentPtr doc = open(args[0]);
    std::optional<FormatError> error;
    write_out(folivex::testsupport::dump_names(*doc, error));
    if (error) throw *error;
    return 0;
}

int cmd_bookmarks(std::span<const std::string> args) {
    const DocumentPtr doc = open(args[0]);
    const auto bookmarks = doc->bookmarks();
    if (!bookmarks) throw bookmarks.error();
    std::string out;
    for (const auto& b : *bookmarks) out += fmt::format("{}\t{}\n", b.position, b.name);
    write_out(out);
    return 0;
}

// Runs the find command's workers over `document` on the threads of
// `collector` (made for `threads`), every hit kept.
std::vector<folivex::reader::find::ChunkHits> run_find(folivex::reader::find::HitCollector& collector,
                                                       const DocumentPtr& document, const std::string& text,
                                                       folivex::read::search::SearchOptions options,
                                                       std::uint32_t threads) {
    namespace find = folivex::reader::find;
    namespace search = folivex::read::search;
    auto job = std::make_shared<find::SearchJob>();
    job->document = document;
    job->text = text;
    job->options = options;
    job->chunks = search::make_chunks(search::unit_count(*job->document), threads);
    job->hit_cap = find::NO_HIT_CAP;
    return collector.collect(job);
}

// The text offset of every hit of `found`, one a line, up to the first
// chunk that failed, whose error then goes to standard error, as a
// FormatError of the scan itself would be shown (status 1). Lines are
// written in place into one small buffer, written out whenever the next
// could overflow it (ten digits and a newline). Never inlined: called after
// the search, its buffer then lies on stack pages the search's deeper calls
// on this thread already touched rather than on fresh ones, and a fresh page
// costs more on some virtual machines than formatting a thousand lines.
[[gnu::noinline]] int print_hits(const std::vector<folivex::reader::find::ChunkHits>& found) {
    std::array<char, std::size_t{16} << 10> out;
    char* at = out.data();
    const auto flush = [&] {
        write_out({out.data(), static_cast<std::size_t>(at - out.data())});
        at = out.data();
    };
    for (const auto& chunk : found) {
        for (const std::uint32_t start : chunk.starts) {
            if (out.end() - at < 11) flush();
            at = std::to_chars(at, at + 10, start).ptr;
            *at++ = '\n';
        }
        if (chunk.error) {
            flush();
            std::fflush(stdout);
            std::fputs((chunk.error->message() + "\n").c_str(), stderr);
            return 1;
        }
    }
    flush();
    return 0;
}

// The file bytes worth a search thread of their own (see cmd_find).
constexpr std::uintmax_t BYTES_PER_THREAD = std::uintmax_t{512} << 10;

// The text offset of every hit, one a line, in text order: the find
// command's workers on --threads N threads (by default as many as the reader
// starts), each hit kept. Chunks are printed in text order up to the first
// that failed, whose hits found before the failure end the list; its error
// then goes to standard error, as one scan of the whole text would end.
//
// A PalmDoc is opened with its text left in its records, which the workers
// decode as they scan; should that fail anywhere (a damaged record, or
// records laid out otherwise than makers write them), the document is opened
// again as the reader opens it, text decoded whole, and searched again, so
// the output is the reader's in every case. Left in its records, a PalmDoc
// reads as windows-1252, or as UTF-8 before its text is seen: the reader
// takes it as UTF-8 when all of its text is well-formed UTF-8. That cannot
// change what a search text of ASCII alone finds, words not whole: its bytes
// are the same in both, and folding one of them in either charset turns only
// A-Z into a-z. Any other search reads the PalmDoc as UTF-8, checking the
// text as it scans, and is made again as windows-1252 when the text was not
// well-formed UTF-8.
int cmd_find(std::span<const std::string> args) {
    namespace find = folivex::reader::find;
    namespace doc = folivex::read::doc;
    folivex::read::search::SearchOptions options{.match_case = true, .whole_word = false};
    std::uint32_t threads = find::worker_count();
    bool threads_given = false;
    std::size_t i = 0;
    for (; i + 2 < args.size(); ++i) {
        if (args[i] == "--ignore-case") {
            options.match_case = false;
        } else if (args[i] == "--whole-word") {
            options.whole_word = true;
        } else if (args[i] == "--threads" && i + 3 < args.size()) {
            const std::string& n = args[++i];
            const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), threads);
            if (ec != std::errc() || end != n.data() + n.size() || threads == 0)
                throw Failure{fmt::format("not a thread count: {}", n)};
            threads_given = true;
        } else {
            throw Failure{fmt::format("unknown option {}", args[i])};
        }
    }
    const std::string& text = args[i];
    const std::string& path = args[i + 1];
    // The threads start first: they come up while the file is opened. The
    // collector is kept to the end, so the process does not wait for the
    // threads that came too late to search (the exit ends them). Starting a
    // thread costs about what searching half a megabyte of the file costs on
    // one already running, so by default a small file starts fewer threads
    // than it has chunks for (one under 512 KiB); the chunks are those of
    // `threads` workers either way.
    std::error_code size_error;
    const std::uintmax_t file_size = std::filesystem::file_size(path, size_error);
    const auto started =
        threads_given || size_error
            ? threads
            : static_cast<std::uint32_t>(std::clamp<std::uintmax_t>(file_size / BYTES_PER_THREAD, 1, threads));
    auto* collector = keep_until_exit(std::make_unique<find::HitCollector>(started)).get();
    const bool charset_free =
        !options.whole_word && std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    auto opened =
        doc::open_document(map_file(path), charset_free ? doc::PalmDocText::Deferred : doc::PalmDocText::DeferredUtf8);
    if (!opened) throw opened.error();
    auto found = run_find(*collector, *opened, text, options, threads);
    const auto failed = [&] { return std::any_of(found.begin(), found.end(), [](const auto& c) { return c.error; }); };
    const auto search_again = [&](doc::PalmDocText how) {
        collector = keep_until_exit(std::make_unique<find::HitCollector>(started)).get();
        opened = doc::open_document(map_file(path), how);
        if (!opened) throw opened.error();
        if (how == doc::PalmDocText::Decoded) tell_notes(**opened);
        found = run_find(*collector, *opened, text, options, threads);
    };
    if (!found.empty() && !failed() && (*opened)->caches().text_not_utf8.load())
        search_again(doc::PalmDocText::Deferred);
    // An empty text too: opening decodes a first record even then.
    if ((found.empty() || failed()) && (*opened)->palmdoc_records()) search_again(doc::PalmDocText::Decoded);

    // Unmapping the file costs more than searching it when the threads that
    // read it ran on every processor: the process's end releases it instead.
    keep_until_exit(std::move(*opened));

    return print_hits(found);
}

// The depth of the bitmap an image's first tile decodes with: the deepest of
// its family that decodes, as image decoding chooses it.
std::optional<unsigned> first_tile_depth(const Document& doc, const folivex::read::image::ImageEntry& entry) {
    namespace image = folivex::read::image;
    if (entry.first_record >= doc.record_count()) return std::nullopt;
    const auto tile = doc.record(entry.first_record);
    if (tile.size() < 20) return std::nullopt;
    auto family = image::bitmap_family(tile);
    image::sort_bitmaps(family);
    for (const auto& b : family)
        if (folivex::read::palm::decode_bitmap(tile.subspan(b.offset))) return b.pixel_size;
    return std::nullopt;
}

// One line per image: number, width, height and depth; an image that does not
// decode shows "-" and its error. With --png DIR, each decoded image is also
// written as DIR/image-N.png.
int cmd_images(std::span<const std::string> args) {
    namespace image = folivex::read::image;
    const DocumentPtr doc = open(args[0]);
    const auto table = image::image_table(*doc);
    if (!table) throw table.error();
    std::string out;
    const auto& entries = (*table)->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        auto decoded = image::decode_image(*doc, static_cast<std::uint16_t>(i));
        if (!decoded) {
            out += fmt::format("{}\t{}\t{}\t-\t{}\n", i, e.width, e.height, decoded.error().message());
            continue;
        }
        const auto depth = first_tile_depth(*doc, e);
        out += fmt::format("{}\t{}\t{}\t{}\n", i, e.width, e.height, depth ? std::to_string(*depth) : "-");
        if (args.size() == 3 && decoded->width > 0 && decoded->height > 0) {
            const std::string path = fmt::format("{}/image-{}.png", args[2], i);
            const std::string error =
                folivex::testsupport::write_png(path, decoded->width, decoded->height, decoded->rgba);
            if (!error.empty()) throw Failure{fmt::format("{}: {}", path, error)};
        }
    }
    write_out(out);
    return 0;
}

int cmd_images_png(std::span<const std::string> args) {
    if (args[1] != "--png") throw Failure{"expected --png DIR"};
    return cmd_images(args);
}

// One line a page: its number, start offset and end offset.
int cmd_pages(std::span<const std::string> args) {
    const DocumentPtr doc = open(args[0]);
    const auto& starts = folivex::read::page::page_starts(*doc);
    if (!starts) throw starts.error();
    std::string out;
    for (std::uint32_t i = 0; i < starts->size(); ++i) {
        const auto range = folivex::read::page::page_range(*doc, i);
        if (range) out += fmt::format("{}\t{}\t{}\n", i, range->first, range->second);
    }
    write_out(out);
    return 0;
}

std::uint32_t page_number(const std::string& text) {
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size())
        throw Failure{fmt::format("not a page number: {}", text)};
    return n;
}

int cmd_page(std::span<const std::string> args) {
    const std::uint32_t n = page_number(args[0]);
    const DocumentPtr doc = open(args.back());
    auto page = folivex::read::page::decode_page(*doc, n);
    if (!page) throw page.error();
    write_out(args.size() == 3 ? folivex::testsupport::page_json(*page) + "\n"
                               : folivex::testsupport::dump_page(*page));
    return 0;
}

int cmd_page_json(std::span<const std::string> args) {
    if (args[1] != "--json") throw Failure{"expected --json FILE"};
    return cmd_page(args);
}

struct Subcommand {
    std::string_view name;
    std::string_view arguments;  // shown in the usage text; rows without one are left out
    std::size_t argument_count;
    int (*run)(std::span<const std::string> args);
    std::string_view what = {};  // shown under the row in the --help text
};

constexpr Subcommand SUBCOMMANDS[] = {
    {"text", "FILE", 1, cmd_text, "the whole text as UTF-8, exactly, with nothing added"},
    {"header", "FILE", 1, cmd_header, "record 0's fields, one \"name: value\" a line"},
    {"bookmarks", "FILE", 1, cmd_bookmarks, "the document's own bookmarks: text offset, tab, name"},
    {"names", "FILE", 1, cmd_names, "the exported page names and their anchors with their text offsets"},
    {"images", "FILE", 1, cmd_images,
     "one line an image: number, width, height and depth, or \"-\" and why it does not decode"},
    {"images", "FILE --png DIR", 3, cmd_images_png, "the same, and each image written as DIR/image-N.png"},
    // One row per number of options; the first row's text stands for all.
    {"find", "[--ignore-case] [--whole-word] [--threads N] PATTERN FILE", 2, cmd_find,
     "the text offset of every hit of PATTERN, one a line, as the reader's search finds them\n"
     "(case matters unless --ignore-case; --whole-word: whole words only; --threads N: search\n"
     "threads, by default as many as the reader starts)"},
    {"find", "", 3, cmd_find},
    {"find", "", 4, cmd_find},
    {"find", "", 5, cmd_find},
    {"find", "", 6, cmd_find},
    {"pages", "FILE", 1, cmd_pages, "one line a page: its number, start offset and end offset"},
    {"page", "N FILE", 2, cmd_page, "page N (from 0) as the reader decodes it: blocks, runs, links, images"},
    {"page", "N --json FILE", 3, cmd_page_json, "the same as one JSON object, keys below"},
};

constexpr std::string_view PAGE_JSON_KEYS =
    "page N --json: one object {index, start, end, properties, background, warnings: [texts], blocks,\n"
    "               links, special_links: [{link, class, value}], anchors}\n"
    "  block: {start, end, kind: paragraph|preformatted, properties, spans: [{start, end, properties}],\n"
    "          label, label_end, items: [item], break_properties: [run properties],\n"
    "          offset_fixes: [{offset, length}]}\n"
    "         or {start, end, kind: table, table}\n"
    "  item: {type: text, text, start, end, link, properties}\n"
    "        | {type: image, image, width, height, colour, borders: [{colour, width, style}]}\n"
    "        | {type: line_break}\n"
    "  table: {start, end, columns, rows, caption, caption_start, caption_end, caption_side,\n"
    "          caption_blocks, width_kind, width, format, background, rules, rule_width, cell_spacing,\n"
    "          properties, warnings, cells: [{start, end, row, column, row_span, column_span,\n"
    "          width_kind, width, format, background, flags, blocks}]}\n"
    "  link: {start, end, target: {kind: offset|external|special, ...}}; anchor: {offset, name|null}\n";

std::string usage_text(bool with_what) {
    std::string text = "usage:\n";
    for (const auto& c : SUBCOMMANDS) {
        if (c.arguments.empty()) continue;
        text += fmt::format("  fxdump {} {}\n", c.name, c.arguments);
        if (!with_what) continue;
        for (std::string_view rest = c.what; !rest.empty();) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            text += fmt::format("      {}\n", rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    text += PAGE_JSON_KEYS;
    return text;
}

int usage() {
    std::fputs(usage_text(false).c_str(), stderr);
    return EXIT_USAGE;
}

// --help: what the tool does, then the usage with a line on each subcommand.
int help() {
    const std::string text =
        "fxdump: prints what the reading library makes of an iSilo or PalmDoc document FILE, for\n"
        "golden dumps and oracle tests. Exit status 0, 1 when FILE cannot be read (the reason on\n"
        "standard error), 2 on bad usage.\n" +
        usage_text(true);
    std::fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // One malloc arena for every thread: the search threads allocate a few
    // buffers per chunk, too few to contend, and a fresh arena per thread
    // costs a hundred page faults, more than its search takes.
    mallopt(M_ARENA_MAX, 1);
    if (argc < 2) return usage();
    const std::string_view name = argv[1];
    if (name == "--help" && argc == 2) return help();
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : SUBCOMMANDS) {
        // Rows of one name may differ by their argument count.
        if (c.name != name || args.size() != c.argument_count) continue;
        try {
            const int status = c.run(args);
            std::fflush(stdout);
            return status;
        } catch (const FormatError& e) {
            std::fflush(stdout);
            std::fputs((e.message() + "\n").c_str(), stderr);
            return 1;
        } catch (const Failure& f) {
            std::fputs(fmt::format("fxdump: {}\n", f.text).c_str(), stderr);
            return 1;
        }
    }
    return usage();
}
