// The conversion driver.
//
// Steps run in a fixed order and the first EngineError ends the call; the
// Converter lives on this frame, so it is dropped on every path.
//
// Index of this file:
// [SECTION] Dates: SOURCE_DATE_EPOCH, the local time, the civil date
// [SECTION] Refusals: checks of the DocumentSpec and its options
// [SECTION] Pages: set-up, sources and the page loop
// [SECTION] Writing: flush, assembly, names, writer, record 0, database
#include "engine/convert/driver.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>

#include "engine/convert/files.hpp"
#include "engine/convert/image_loading/image_loading.hpp"
#include "engine/convert/kind.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "engine/convert/names/bookmark_files.hpp"
#include "engine/convert/names/export_names.hpp"
#include "engine/convert/names/link_names.hpp"
#include "engine/convert/names/name_records.hpp"
#include "engine/convert/queue.hpp"
#include "engine/convert/walk/html_page.hpp"
#include "engine/convert/walk/plain.hpp"
#include "engine/doc/records.hpp"
#include "engine/timing.hpp"
#include "format/write/deflate.hpp"
#include "format/write/framing.hpp"
#include "format/write/name_record_writer.hpp"
#include "format/write/text_records.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/large_memory.hpp"
#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::convert {

namespace {

using engine::EngineError;
using engine::EngineResult;
using engine::TimingCategory;

using Unsupported = EngineError::Unsupported;
// Options a caller may set that the engine does not support: each refuses
// the options, never a page.
constexpr char SPEC[] = "convert/driver: document spec";
constexpr Unsupported LIST_OPTION{SPEC, "a list option, which the engine does not support"};
constexpr Unsupported MESSAGE_LINE_SEPARATOR{
    SPEC, "a message text holding U+0085 or U+2028, which the engine does not support"};
constexpr Unsupported MESSAGE_RECODED{
    SPEC, "a message text beyond ASCII in a list whose charset the engine does not convert"};
constexpr Unsupported BOOKMARKS_CHARSET{SPEC,
                                        "a bookmark file together with a source charset, which the engine does not "
                                        "support"};
constexpr Unsupported BOOKMARKS_NO_PATH{SPEC, "the bookmark-file option without the file's path"};
constexpr Unsupported BOOKMARKS_NAMED_ANCHORS{SPEC,
                                              "bookmarks made from named anchors, which the engine does not support"};
constexpr Unsupported COMMAND_LINE_EXTERNALS{
    SPEC, "an external document given on the command line, which the engine does not support"};
constexpr Unsupported EXPORT_ALL{SPEC,
                                 "the export-all option without its export flag, which the engine does not support"};
constexpr Unsupported NAME_MACRO{SPEC, "a \\X macro in the document name, which the engine does not support"};
constexpr Unsupported NO_SOURCE{SPEC, "a document without source"};
constexpr Unsupported EXCLUDE_NOT_ASCII{
    SPEC, "an exclude pattern holding a byte beyond ASCII, which the engine does not support"};
constexpr Unsupported HTML_WITH_CHARSET{
    "convert/driver: page loop",
    "an HTML page converted with a source charset option, which the engine does not support"};

std::string as_text(ByteView bytes) {
    return utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Dates: SOURCE_DATE_EPOCH, the local time, the civil date
//-----------------------------------------------------------------------------

DocumentDate civil_date_from_unix(std::uint64_t seconds) {
    const std::uint64_t days = seconds / 86400, t = seconds % 86400;
    const std::uint64_t z = days + 719468;
    const std::uint64_t era = z / 146097, doe = z % 146097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    if (year > 65535) return {65535, 12, 31, 23, 59, 59};
    return {static_cast<std::uint16_t>(year),         static_cast<std::uint8_t>(month),
            static_cast<std::uint8_t>(day),           static_cast<std::uint8_t>(t / 3600),
            static_cast<std::uint8_t>(t % 3600 / 60), static_cast<std::uint8_t>(t % 60)};
}

std::optional<std::uint64_t> parse_source_date_epoch(std::string_view value) {
    if (!utf8::is_valid(value)) return std::nullopt;
    // White_Space trimmed at both ends, characters decoded one by one.
    std::size_t begin = 0, end = value.size();
    while (begin < end) {
        std::size_t i = begin;
        if (!unicode::is_white_space(utf8::next_char(value, i))) break;
        begin = i;
    }
    std::size_t last_kept = begin;
    for (std::size_t i = begin; i < end;) {
        const bool blank = unicode::is_white_space(utf8::next_char(value, i));
        if (!blank) last_kept = i;
    }
    std::string_view s = value.substr(begin, last_kept - begin);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

DocumentDate document_date() {
    if (const char* env = std::getenv("SOURCE_DATE_EPOCH")) {
        if (const auto n = parse_source_date_epoch(env)) return civil_date_from_unix(*n);
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (localtime_r(&t, &tm) != nullptr) {
        const long year = static_cast<long>(tm.tm_year) + 1900;
        auto byte = [](int v) { return v >= 0 && v <= 255; };
        if (year >= 0 && year <= 65535 && byte(tm.tm_mon + 1) && byte(tm.tm_mday) && byte(tm.tm_hour) &&
            byte(tm.tm_min) && byte(tm.tm_sec)) {
            return {static_cast<std::uint16_t>(year),      static_cast<std::uint8_t>(tm.tm_mon + 1),
                    static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_hour),
                    static_cast<std::uint8_t>(tm.tm_min),  static_cast<std::uint8_t>(tm.tm_sec)};
        }
    }
    return civil_date_from_unix(secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
}

//-----------------------------------------------------------------------------
// [SECTION] Refusals: checks of the DocumentSpec and its options
//-----------------------------------------------------------------------------

namespace {

bool has_line_separator(std::string_view text) {
    return text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos;
}

bool has_high_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) > 0x7F; });
}

// The options the engine refuses, before anything is built.
EngineResult<void> check_document_spec(const DocumentSpec& spec) {
    const ConversionOptions& o = spec.options;
    if (!o.list_option.empty()) return std::unexpected(EngineError(LIST_OPTION));
    for (const auto& text : o.messages) {
        if (!text) continue;
        if (has_line_separator(*text)) return std::unexpected(EngineError(MESSAGE_LINE_SEPARATOR));
        if (o.messages_recoded && has_high_byte(*text)) return std::unexpected(EngineError(MESSAGE_RECODED));
    }
    if (o.bookmarks_use_file && o.charset != 0) return std::unexpected(EngineError(BOOKMARKS_CHARSET));
    if (o.bookmarks_use_file && !o.bookmark_file) return std::unexpected(EngineError(BOOKMARKS_NO_PATH));
    if (o.bookmarks_named_anchors) return std::unexpected(EngineError(BOOKMARKS_NAMED_ANCHORS));
    if (spec.command_line_externals) return std::unexpected(EngineError(COMMAND_LINE_EXTERNALS));
    const bool export_bit = o.export_names.export_names;
    if ((export_bit && !o.export_names.export_enabled) || spec.export_all != export_bit) {
        return std::unexpected(EngineError(EXPORT_ALL));
    }
    if (spec.name.find("\\X") != std::string::npos) return std::unexpected(EngineError(NAME_MACRO));
    if (spec.sources.empty()) return std::unexpected(EngineError(NO_SOURCE));
    return {};
}

// The text records' helper threads, started now for the text the pages at
// hand promise (about one record per 64 KiB of page): they start, and make
// their first allocations, while the pages are parsed, rather than when the
// text is ready. A short page starts none. Nor does a long one: its pools
// grow into mappings of their own that move as they grow, and each move
// would have to reach the processors of the waiting helpers too; its helpers
// start when its text is ready, and start during its long assembly.
void start_compression_helpers(const DocumentSpec& spec) {
    constexpr std::size_t EARLY_START_BELOW = 2 << 20;
    std::size_t bytes = 0;
    for (const InlinePage& p : spec.inline_pages) bytes += p.bytes.size();
    if (bytes < EARLY_START_BELOW) write::text_records::start_helpers(bytes / (2 * write::text_records::RECORD_TEXT));
}

bool any_message(const ConversionOptions& o) {
    return std::any_of(o.messages.begin(), o.messages.end(), [](const auto& m) { return m.has_value(); });
}

}  // namespace

Bytes messages_record(const ConversionOptions& o) {
    constexpr std::size_t CHUNK = 2048;
    // The slot table, then the chunks of texts, each text ended by a NUL.
    Bytes table;
    std::vector<Bytes> chunks;
    std::uint32_t base = 0;
    for (const auto& text : o.messages) {
        std::uint32_t address = 0;
        if (text) {
            std::string_view t = *text;
            if (chunks.empty()) {
                chunks.emplace_back(1, 0);
                t = t.substr(0, CHUNK - 2);
            } else if (chunks.back().size() + t.size() >= CHUNK) {
                chunks.emplace_back();
                base += 0x800;
                t = t.substr(0, CHUNK - 1);
            }
            Bytes& c = chunks.back();
            address = base + static_cast<std::uint32_t>(c.size());
            c.insert(c.end(), t.begin(), t.end());
            c.push_back(0);
        }
        bytes::put16(table, address);
    }

    std::vector<Bytes> pieces;
    pieces.push_back(std::move(table));
    for (Bytes& c : chunks) pieces.push_back(std::move(c));
    std::vector<std::vector<write::deflate::Token>> tokens;
    for (const Bytes& p : pieces) tokens.push_back(write::deflate::find_matches(p));
    const auto codes = write::deflate::count_symbols(tokens);

    // Segment offsets count from the end of the payload's 4-byte head.
    constexpr std::size_t HEAD = 4;
    std::size_t at = HEAD + 2 + 2 * pieces.size();
    at = (at + 3) / 4 * 4;
    std::vector<Bytes> segments;
    segments.push_back(write::deflate::build_model(codes));
    for (const auto& t : tokens) segments.push_back(write::deflate::code_block(codes, t));
    for (Bytes& seg : segments) {
        write::deflate::pad_segment(seg, at - HEAD);
        write::deflate::reverse_words(seg);
        at += seg.size();
    }

    Bytes payload{0x04, static_cast<std::uint8_t>(chunks.size()), 0, 0};
    for (const Bytes& seg : segments) bytes::put16(payload, static_cast<std::uint32_t>(seg.size() / 4));
    while (payload.size() % 4 != 0) payload.push_back(0);
    for (const Bytes& seg : segments) payload.insert(payload.end(), seg.begin(), seg.end());
    return write::framing::frame_record(format::RecordKind::Messages, payload);
}

//-----------------------------------------------------------------------------
// [SECTION] Pages: set-up, sources and the page loop
//-----------------------------------------------------------------------------

namespace {

// The Builder set up from the options: flags, exclude patterns, limits.
// The document charset follows the first page, unless `in_utf8` asks for
// UTF-8 from the start.
EngineResult<void> set_up(Converter& cv, const DocumentSpec& spec, bool in_utf8) {
    const ConversionOptions& o = spec.options;
    doc::builder::Builder& b = cv.builder;
    Converter::set_link_pattern_list(b, SLOT_CLEAR_EXCLUDE, {});
    for (const std::string& pattern : spec.excludes) {
        if (has_high_byte(pattern)) return std::unexpected(EngineError(EXCLUDE_NOT_ASCII));
        Converter::set_link_pattern_list(b, SLOT_ADD_EXCLUDE, as_bytes(pattern));
    }
    Converter::set_link_pattern_list(b, SLOT_CLEAR_KEEP, {});
    b.shrink_images_to_fit = o.images.shrink_to_fit;
    b.max_image_width = o.max_image_width;
    b.max_image_height = o.max_image_height;
    b.document_charset = in_utf8 ? format::mib(format::Charset::Utf8) : 0;
    b.builder_flags |= doc::builder::CHOOSE_CHARSET;
    b.external_documents.clear();
    for (const ExternalDocumentSpec& e : o.external_documents) Converter::add_external_document(b, e);
    return {};
}

struct Sources {
    // A page's bytes are handed to its conversion and freed after it.
    std::vector<std::pair<std::uint32_t, InlinePage*>> inline_pages;
    // The inline pages whose bytes were handed over.
    std::vector<InlinePage*> spent;
    // With stored text, the largest buffer of a page converted, from a huge
    // page up: memory written once already, which the database image (about
    // as large as the text) takes rather than fresh memory the system must
    // find and clear. Compressed, the image is smaller and the buffer is
    // freed at once, which keeps it out of the writer's peak.
    Bytes spare;
    std::uint32_t count = 0;
};

// The sources queued as the first pages, in their order.
EngineResult<Sources> queue_sources(Converter& cv, DocumentSpec& spec) {
    Sources s;
    for (const std::string& path : spec.sources) {
        auto url = path_to_file_url(path);
        if (!url) return std::unexpected(url.error());
        const auto r = Converter::register_page(cv.builder, as_bytes(*url));
        if (!r) return std::unexpected(EngineError(r.error()));
        if (const InlinePage* p = find_page_override(spec.inline_pages, path))
            s.inline_pages.emplace_back(r->index,
                                        &spec.inline_pages[static_cast<std::size_t>(p - spec.inline_pages.data())]);
        if (r->index == s.count) s.count += 1;
    }
    return s;
}

struct LoopState {
    bool& plain_text_converted;
    std::optional<std::string>& failing_page;
    std::uint32_t document_charset = 0;
    // The charset was chosen from the first page: a character it does not
    // hold sends the conversion back to start in UTF-8.
    bool may_restart = false;
    // The URL of the last page taken from the queue while its name is not
    // yet looked up: an index page queues thousands of pages the loop then
    // skips, and naming one asks the file system. It is named when a report
    // or a warning may need it.
    link::Url unnamed_url;
    bool name_pending = false;

    void take_page(const link::Url& url) {
        unnamed_url = url;
        name_pending = true;
    }
    // The failing page and the warnings' file become the last page taken.
    void name_page(Converter& cv) {
        if (!name_pending) return;
        name_pending = false;
        doc::builder::Builder& b = cv.builder;
        failing_page = link::file_name_on_disk(cv.lookups(), unnamed_url);
        b.warnings.set_file(*failing_page);
    }
};

// One text/plain page, or a source of unknown kind taken as text.
EngineResult<void> plain_page(Converter& cv, const DocumentSpec& spec, LoopState& st, ByteView bytes,
                              const QueuedPage& page) {
    st.plain_text_converted = true;
    if (spec.options.charset == 0 && spec.convert_unknown_as_text)
        return walk::plain::convert_undeclared_page(cv, bytes, page);
    return walk::plain::convert_plain_page(cv, bytes, page, spec.options.charset);
}

// A page's bytes: those given for it inline, taken (each page is converted
// once: its bytes are not needed after it), or else read from its file;
// none for a missing file.
EngineResult<std::optional<Bytes>> page_bytes(Converter& cv, Sources& sources, const QueuedPage& page) {
    for (const auto& [i, p] : sources.inline_pages) {
        if (i != page.index) continue;
        sources.spent.push_back(p);
        return std::optional<Bytes>(std::move(p->bytes));
    }
    const auto guard = engine::timing_start(TimingCategory::Fetch);
    bool missing_as_written = false;
    auto bytes = fetch_page(cv.lookups(), page.url, cv.builder.warnings, &missing_as_written);
    if (missing_as_written) cv.note_missing_as_written(page.index);
    return bytes;
}

// The page converted as what its content is; answers whether it was.
EngineResult<bool> convert_by_kind(Converter& cv, const DocumentSpec& spec, LoopState& st, ByteView bytes,
                                   const QueuedPage& page) {
    doc::builder::Builder& b = cv.builder;
    const ContentKind kind = page_content_kind(page.url, bytes, page.index);
    switch (kind.tag) {
        case ContentKind::Tag::Unknown:
            if (page.depth == 0 && spec.convert_unknown_as_text && looks_like_text(bytes)) {
                if (auto r = plain_page(cv, spec, st, bytes, page); !r) return std::unexpected(r.error());
                return true;
            }
            if (page.depth == 0) {
                const std::string url = as_text(page.url);
                const engine::ReportNote note{"url", url};
                b.warnings.add_report(engine::format_report(
                    "warning", "Unsupported content type: the source is not converted", {&note, 1}));
            }
            b.referrer = page.index;
            return false;
        case ContentKind::Tag::PlainText:
            if (auto r = plain_page(cv, spec, st, bytes, page); !r) return std::unexpected(r.error());
            return true;
        case ContentKind::Tag::Html: {
            if (spec.options.charset != 0) return std::unexpected(EngineError(HTML_WITH_CHARSET));
            walk::PageSlot slot{std::nullopt, doc::builder::Bytes(page.url.bytes().begin(), page.url.bytes().end())};
            const auto r = walk::convert_html_page(cv, bytes, slot, page);
            if (slot.deferred) return std::unexpected(EngineError(*slot.deferred));
            if (!r) return std::unexpected(r.error());
            // The format has no page background: the page is written
            // on the reader's own.
            if (b.open_page != doc::builder::NONE &&
                (b.page_state.page_flags & doc::builder::page_flag::BACKGROUND) != 0)
                b.warnings.add("a page background");
            return true;
        }
        case ContentKind::Tag::Unsupported:
            // A source of such a kind is refused; a linked one is left
            // out, as a missing file would be.
            if (page.depth == 0) {
                return std::unexpected(
                    EngineError(Unsupported{"convert/driver: page loop", kind.unsupported_kind.refusal}));
            }
            b.warnings.add(kind.unsupported_kind.what);
            b.referrer = page.index;
            return false;
    }
    return false;
}

// Gives a page's bytes back to its inline slot, for a conversion that
// starts again.
void give_back(Sources& sources, const QueuedPage& page, Bytes& bytes) {
    for (const auto& [i, p] : sources.inline_pages) {
        if (i != page.index) continue;
        p->bytes = std::move(bytes);
        std::erase(sources.spent, p);
        return;
    }
}

enum class LoopEnd : std::uint8_t { Done, RestartInUtf8 };

// The page loop: each waiting page admitted, read, sniffed and converted.
EngineResult<LoopEnd> page_loop(Converter& cv, const DocumentSpec& spec, Sources& sources, LoopState& st) {
    doc::builder::Builder& b = cv.builder;
    const CrawlOptions& crawl = spec.options.crawl;
    const LoopParameters lp{.max_link_depth = spec.max_link_depth,
                            .max_offsite_depth = spec.options.max_offsite_depth,
                            .follow_other_hosts = crawl.follow_other_hosts,
                            .stay_under_source_folders = crawl.stay_under_source_folders,
                            .sources = sources.count};
    // Followed pages are checked against the sources' folders as resolved
    // once, before the loop.
    std::vector<std::string> folders;
    if (lp.stay_under_source_folders) folders = source_folders(cv.lookups(), b, sources.count);
    std::uint32_t index = 0;
    // One page taken from the queue at a time, each in the room of the last.
    QueuedPage page;
    for (;;) {
        const auto next = Converter::next_page_into(b, index, page);
        if (next == Converter::Next::NameTooLong) return std::unexpected(EngineError(QUEUED_NAME_TOO_LONG));
        if (next == Converter::Next::None) break;
        st.take_page(page.url);

        const auto admitted = admit_page(cv.lookups(), b, lp, page, &folders);
        if (!admitted) return std::unexpected(admitted.error());
        if (*admitted == Admission::Skip) {
            index = page.index + 1;
            continue;
        }
        // A missing page is passed over unnamed: naming it asks the file
        // system, and an index page may link to a million of them.
        auto fetched = page_bytes(cv, sources, page);
        if (!fetched || *fetched) st.name_page(cv);
        if (!fetched) return std::unexpected(fetched.error());
        if (!*fetched) {
            b.referrer = page.index;
            index = page.index + 1;
            continue;
        }
        const auto converted = convert_by_kind(cv, spec, st, **fetched, page);
        if (!converted) return std::unexpected(converted.error());
        if (*converted) {
            if (const auto c = filter_document_charset(st.document_charset, cv.page_charset)) {
                st.document_charset = *c;
                b.document_charset = *c;
            }
        }
        if (st.may_restart && b.text_unfit) {
            give_back(sources, page, **fetched);
            return LoopEnd::RestartInUtf8;
        }
        if (Bytes& spent = **fetched;
            spec.options.stored_text && maps_large(spent.capacity()) && spent.capacity() > sources.spare.capacity())
            sources.spare = std::move(spent);
        index = page.index + 1;
    }
    return LoopEnd::Done;
}

// Before a conversion starts again: the inline pages already handed over
// are read from their files.
void drop_spent_pages(DocumentSpec& spec, const Sources& sources) {
    std::erase_if(spec.inline_pages, [&](const InlinePage& p) {
        return std::find(sources.spent.begin(), sources.spent.end(), &p) != sources.spent.end();
    });
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Writing: flush, assembly, names, writer, record 0, database
//-----------------------------------------------------------------------------

namespace {

struct Written {
    std::vector<doc::database::Record> records;
    std::uint8_t depth_flags = 0;
    std::optional<write::text_records::PlacedText> placed_text;
};

// The framed 0x0F or 0x10 records of planned name chunks.
std::vector<Bytes> name_records(std::uint8_t kind, const std::vector<names::export_names::NameRecordChunks>& plans) {
    std::vector<Bytes> out;
    out.reserve(plans.size());
    for (const auto& p : plans) out.push_back(write::names::write_name_record(kind, p.header, p.lists));
    return out;
}

// The bookmark file: a missing one is not an error.
EngineResult<void> read_bookmark_file(Converter& cv, const std::string& path, std::uint32_t charset) {
    const auto url = path_to_file_url(path);
    if (!url) return std::unexpected(url.error());
    const auto bytes = link::read_linked_file(cv.lookups(), as_bytes(*url), cv.builder.warnings);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return {};
    return names::bookmark_files::add_bookmarks(cv.builder, as_bytes(*url), **bytes, charset);
}

// After the pages, the images, read the way pages are (a page on another
// host counts against the off-site depth as a followed page would). Answers
// the references the pixel budget left out whose alt text would stand in
// their place and does not yet.
EngineResult<std::vector<images::image_refs::ImageHandle>> load_page_images(Converter& cv, const DocumentSpec& spec) {
    const ConversionOptions& o = spec.options;
    const image_loading::ImageFetch fetch{
        .page = [&lookups = cv.lookups(), &warnings = cv.builder.warnings](
                    std::span<const std::uint8_t> url) { return fetch_page(lookups, url, warnings); },
        .differs = [](const doc::builder::Builder& builder, std::uint32_t page,
                      std::span<const std::uint8_t> url) { return url_matches_slot(builder, page, url); },
        .prepared = [&prepared = cv.prepared_images](
                        std::span<const std::uint8_t> url) -> std::optional<image_loading::PreparedImage> {
            const auto found = prepared.find(std::string(url.begin(), url.end()));
            if (found == prepared.end()) return std::nullopt;
            auto ready = std::move(found->second);
            prepared.erase(found);
            return ready;
        },
        .file_name = [&lookups = cv.lookups()](
                         std::span<const std::uint8_t> url) { return link::file_name_on_disk(lookups, url); }};
    images::decoding::PixelBudget budget(spec.pixel_budget);
    // The images made ready while the pages were written move into the
    // area one by one: room for them all at once spares the area's growth,
    // each step of which would hold its old and new bytes beside them.
    std::uint64_t ready_bytes = 0;
    for (const auto& [url, ready] : cv.prepared_images) ready_bytes += image_loading::record_bytes(ready);
    auto& area = cv.builder.loaded_images;
    if (ready_bytes != 0 && area.write_offset + ready_bytes <= 0xFFFFFFFF) {
        try {
            area.bytes.reserve(static_cast<std::size_t>(area.write_offset + ready_bytes));
        } catch (const std::bad_alloc&) {
        }
    }
    std::vector<images::image_refs::ImageHandle> past_budget;
    auto loaded = image_loading::load_images(cv.builder, o.crawl.follow_other_hosts, o.max_offsite_depth, fetch, budget,
                                             &past_budget);
    // Those the loader did not take (a source it leaves out) are not needed.
    cv.prepared_images.clear();
    if (!loaded) return std::unexpected(loaded.error());
    // The references written with their alt text in place of their image
    // meet the same images in the same order, so the budget leaves them out
    // again. Only a file changed on disk between the two runs can make one
    // fit now: it then shows both its picture and its text, which loses
    // nothing, rather than failing the whole document.
    std::vector<images::image_refs::ImageHandle> shown;
    std::set_intersection(past_budget.begin(), past_budget.end(), cv.alt_references.begin(), cv.alt_references.end(),
                          std::back_inserter(shown));
    std::erase_if(shown, [&](auto handle) {
        return std::binary_search(cv.alt_past_budget.begin(), cv.alt_past_budget.end(), handle);
    });
    return shown;
}

// What the assembly reads of the options: how tables and images are written.
doc::AssemblyOptions assembly_options(const ConversionOptions& o) {
    const TableOptions& t = o.tables;
    const ImageOptions& i = o.images;
    // ImageDepth's order is the depths' bit order: BITS_1 gives 1 ... BITS_16 16.
    const std::uint32_t depth = i.depth == ImageDepth::NONE ? 0 : 1u << (static_cast<unsigned>(i.depth) - 1);
    return {.tables = {.skip_walk = t.skip_walk,
                       .use_minimum_depth = t.use_minimum_depth,
                       .use_maximum_bottom_reach = t.use_maximum_bottom_reach,
                       .unfold_full_page_tables = t.unfold_full_page_tables,
                       .no_cell_sizes = t.no_cell_sizes},
            .images = {.depth = depth,
                       .tone_curve = i.grey_curve,
                       .dither = i.dithering,
                       .compress = i.compress,
                       .lossy_level = i.lossy_level}};
}

// The framed name records: the export names' when asked for, the links'.
struct NameRecords {
    std::vector<Bytes> exports, links;
};

EngineResult<NameRecords> make_name_records(doc::builder::Builder& b, const ConversionOptions& o,
                                            const doc::externals::ExternalDocuments* externals) {
    const auto guard = engine::timing_start(TimingCategory::NameTables);
    NameRecords out;
    if (o.export_names.export_names) {
        auto table = names::write_name_table(b);
        if (!table) return std::unexpected(table.error());
        auto plans = names::export_names::plan_export_names(*table);
        if (!plans) return std::unexpected(plans.error());
        out.exports = name_records(0x0F, *plans);
    }
    auto plans = names::link_names::plan_link_names(externals);
    if (!plans) return std::unexpected(plans.error());
    out.links = name_records(0x10, *plans);
    return out;
}

// After the pages: images, bookmarks, the final flush, the assembly, the
// name tables, the writer and the bookmark record.
EngineResult<Written> write_records(Converter& cv, const DocumentSpec& spec, const DocumentDate& date,
                                    const std::optional<Bytes>& messages, std::uint32_t document_charset,
                                    engine::Warnings& warnings) {
    const ConversionOptions& o = spec.options;
    doc::builder::Builder& b = cv.builder;
    if (o.bookmarks_use_file && o.bookmark_file) {
        if (auto r = read_bookmark_file(cv, *o.bookmark_file, document_charset); !r) return std::unexpected(r.error());
    }

    std::optional<doc::externals::ExternalDocuments> externals;
    if (!b.external_documents.empty()) externals.emplace().entries = b.external_documents;
    std::optional<std::string_view> heading;
    if (o.crawl.unresolved_links_page) heading = doc::UNRESOLVED_HEADING;

    // Once the text is final its records are made on the helper threads,
    // during the link resolution, the assembly and the name tables, and
    // taken by the writer. The text moves into the assembled document
    // without moving its bytes; `assembled` is declared first so that the
    // records' helpers are stopped before it, and the text with it, goes on
    // any failure.
    std::optional<EngineResult<doc::AssembledForWriter>> assembled;
    std::optional<write::text_records::PendingRecords> pending;
    // The writer keeps the records' segments when it replays its records
    // into a Store, which it opens for images and tables.
    const auto start_records = [&] {
        pending.emplace(
            b.text, write::text_records::WriteOptions{.keep_segments = b.loaded_images.count != 0 || b.table_total != 0,
                                                      .stored = o.stored_text});
    };
    // The links are resolved in the builder's tables, not in the text, which
    // only grows by the page of unresolved links when it is asked for.
    if (!heading) start_records();
    if (auto r = doc::finish(b, heading, externals ? &*externals : nullptr); !r) return std::unexpected(r.error());
    if (!pending) start_records();
    // The text goes to the writer as it is: the builder's copy is not needed after.
    assembled.emplace(doc::assemble_for_writer(b, assembly_options(o)));
    if (!*assembled) return std::unexpected(assembled->error());
    for (const std::string& w : (*assembled)->warnings) warnings.add_report(w);

    auto names = make_name_records(b, o, externals ? &*externals : nullptr);
    if (!names) return std::unexpected(names.error());

    doc::WriterOptions options;
    options.messages = messages;
    options.export_names = o.export_names.export_names;
    options.text_charset = write::names::NAMES_UTF8;
    options.document_charset = document_charset;
    options.pending_text = &*pending;
    options.stored_text = o.stored_text;
    const std::uint8_t depth_flags = (*assembled)->depth_flags;
    auto written = doc::write_assembled(std::move(**assembled), options, doc::DocumentDate{date.packed()},
                                        std::move(names->links), std::move(names->exports));
    if (!written) return std::unexpected(written.error());

    auto bookmark = doc::write_bookmark_record(b);
    if (!bookmark) return std::unexpected(bookmark.error());
    Written out{std::move(written->records), depth_flags, std::move(written->placed_text)};
    if (auto r = doc::database::replace_bookmark_record(out.records, std::move(*bookmark)); !r) {
        return std::unexpected(r.error());
    }
    return out;
}

}  // namespace

EngineResult<ConversionResult> convert_document(DocumentSpec spec, bool& plain_text_converted,
                                                std::optional<std::string>& failing_page,
                                                link::path_lookup::Lookups* lookups) {
    ConversionResult result;
    std::vector<doc::database::Record> records;
    std::optional<write::text_records::PlacedText> placed_text;
    Bytes spent_bytes;  // a page's buffer the database image may take
    // One conversion's lookups, kept across its restarts.
    std::optional<link::path_lookup::Lookups> own_lookups;
    if (lookups == nullptr)
        lookups = &own_lookups.emplace(spec.options.file_system ? *spec.options.file_system : files::disk());
    {
        const auto guard = engine::timing_start(TimingCategory::Driver);
        const DocumentDate date = document_date();
        failing_page.reset();
        if (auto c = check_document_spec(spec); !c) return std::unexpected(c.error());
        start_compression_helpers(spec);
        std::optional<Bytes> messages;
        if (any_message(spec.options)) messages = messages_record(spec.options);

        // The document charset follows the first page. Where the pages hold
        // a character that charset (a code page) does not, the conversion
        // starts again with the document in UTF-8, which holds them all; a
        // page that fits keeps its bytes, and a sheet read is not read twice.
        //
        // Which images the pixel budget keeps is known only once they are
        // loaded, after every page: a reference met later, even on a later
        // page, charges a copy of its image ahead of the images first met
        // after that image, and a damaged file's charge is known only by
        // decoding it. When the budget leaves out references whose alt text
        // would stand in their place, the conversion starts again once,
        // writing that text for them; their references stay, so the loader
        // meets the same images in the same order and leaves out the same.
        std::unique_ptr<Converter> cv;
        std::uint32_t document_charset = 0;
        std::vector<images::image_refs::ImageHandle> alt_past_budget;
        bool in_utf8 = false;
        for (bool images_redone = false;;) {
            result.warnings.clear();
            plain_text_converted = false;
            auto kept_sheets = cv ? std::move(cv->kept_sheets) : decltype(cv->kept_sheets){};
            cv = std::make_unique<Converter>(spec.options, lookups);
            cv->kept_sheets = std::move(kept_sheets);
            cv->keep_sheets = !in_utf8;
            cv->alt_past_budget = alt_past_budget;
            if (auto s = set_up(*cv, spec, in_utf8); !s) return std::unexpected(s.error());
            auto sources = queue_sources(*cv, spec);
            if (!sources) return std::unexpected(sources.error());

            LoopState st{plain_text_converted, failing_page, cv->builder.document_charset, !in_utf8, {}, false};
            const auto looped = page_loop(*cv, spec, *sources, st);
            st.name_page(*cv);
            if (!looped) return std::unexpected(looped.error());
            if (*looped == LoopEnd::RestartInUtf8) {
                drop_spent_pages(spec, *sources);
                in_utf8 = true;
                continue;
            }
            document_charset = st.document_charset;
            spent_bytes = std::move(sources->spare);
            failing_page.reset();
            auto past_budget = load_page_images(*cv, spec);
            if (!past_budget) return std::unexpected(past_budget.error());
            if (!past_budget->empty() && !images_redone) {
                images_redone = true;
                alt_past_budget = std::move(*past_budget);
                drop_spent_pages(spec, *sources);
                continue;
            }
            break;
        }
        failing_page.reset();

        auto written = write_records(*cv, spec, date, messages, document_charset, cv->builder.warnings);
        if (!written) return std::unexpected(written.error());
        records = std::move(written->records);
        placed_text = std::move(written->placed_text);
        result.warnings = cv->builder.warnings.report_texts();
        if (records.empty()) fault("the writer made no record 0");
        doc::database::patch_record_zero(records[0], doc::database::writer_code_page(document_charset),
                                         written->depth_flags);
    }
    const std::string name = spec.name.empty() ? std::string("Untitled") : spec.name;
    const auto guard = engine::timing_start(TimingCategory::Database);
    auto db = doc::database::serialise(name, records, placed_text ? &*placed_text : nullptr, std::move(spent_bytes));
    result.database = std::move(db.bytes);
    result.record_count = records.size();
    return result;
}

}  // namespace folivex::convert
