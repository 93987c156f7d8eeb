// PalmDoc reading: record 0, stored and LZ77 text, page starts and dates.
//
// The whole text is decoded once at opening into one buffer whose size is
// bounded before it is taken (by the record sizes and, for LZ77, by five times
// the file length), so hostile record 0 values cannot make us allocate more
// than a small multiple of the file. Records are independent (each one's
// back-references stay inside its own output), so a large text is decoded on
// several threads, each into its own slice of that buffer.
#include "format/read/palmdoc.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>

#include "platform/base/bytes.hpp"
#include "platform/base/thread.hpp"

namespace folivex::read::doc {

namespace {

constexpr std::uint16_t STORED = 1;
constexpr std::uint16_t LZ77 = 2;
constexpr std::uint64_t RECORD0_SIZE = 16;
constexpr std::uint64_t DEFAULT_RECORD_SIZE = 4096;

// The fast loop runs while this much input and output room remain: one turn
// reads at most 16 bytes (a word of literals, then a run of up to 8 raw bytes
// behind its count byte, read as one word) and writes at most 7 + 16 (the
// literals kept, then a back-reference copied as two 8-byte words).
constexpr std::size_t FAST_IN = 16;
constexpr std::size_t FAST_OUT = 24;

// Texts shorter than this are decoded on the calling thread: starting
// threads would cost more than it saves.
constexpr std::uint64_t PARALLEL_MIN_TEXT = 4u << 20;
constexpr std::uint64_t TEXT_PER_THREAD = 2u << 20;

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline void store8(std::uint8_t* p, std::uint64_t w) { std::memcpy(p, &w, 8); }

// How many of the eight bytes of w, in memory order, are plain literals
// (0x09..0x7F) before the first byte that is not. A byte is such a literal
// when its top bit is clear and its low seven bits are at least 9; the
// per-byte subtraction cannot borrow across bytes because every byte has its
// top bit forced on first.
inline std::size_t plain_literals(std::uint64_t w) {
    constexpr std::uint64_t HIGH = 0x8080808080808080u;
    constexpr std::uint64_t NINES = 0x0909090909090909u;
    const std::uint64_t other = ~(~w & ((w | HIGH) - NINES)) & HIGH;
    if (other == 0) return 8;
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(other)) >> 3;
    else
        return static_cast<std::size_t>(std::countl_zero(other)) >> 3;
}

}  // namespace

// Token bytes: 0x00 and 0x09..0x7F are literals; 0x01..0x08 announce that
// many raw bytes; 0x80..0xBF start a two-byte back-reference (11-bit
// distance, 3-bit length - 3); 0xC0..0xFF stand for a space then b & 0x7F.
//
// The fast loop checks its room once per turn against the margins above, so
// no token inside it can run past either end. Each turn takes a word of
// eight input bytes, stores all eight and keeps as many as are plain
// literals (none, when the turn starts on another token), then dispatches
// the token that ended the run. Near the ends the careful loop takes one
// token at a time with every check. Neither writes past the window, and both
// report the same errors for the same input.
Result<std::size_t> decode_palmdoc_record(Bytes in, std::span<std::uint8_t> window) {
    const std::uint8_t* p = in.data();
    const std::uint8_t* const end = p + in.size();
    std::uint8_t* const out = window.data();
    const std::size_t limit = window.size();
    std::size_t o = 0;
    const auto before_record = [] {
        return std::unexpected(FormatError::damaged("PalmDoc back-reference before its record"));
    };

    while (static_cast<std::size_t>(end - p) >= FAST_IN && limit - o >= FAST_OUT) {
        const std::uint64_t w = load8(p);
        store8(out + o, w);
        const std::size_t k = plain_literals(w);
        p += k;
        o += k;
        if (k == 8) continue;
        const unsigned b = *p++;
        if (b >= 0xC0) {
            out[o] = 0x20;
            out[o + 1] = static_cast<std::uint8_t>(b & 0x7F);
            o += 2;
        } else if (b >= 0x80) {
            const unsigned t = (b << 8) | *p++;
            const std::size_t distance = (t >> 3) & 0x7FF;
            const std::size_t length = (t & 7) + 3;
            if (distance - 1 >= o) return before_record();  // also catches distance 0
            std::uint8_t* dst = out + o;
            const std::uint8_t* src = dst - distance;
            if (distance >= 8) {
                // Two words cover the longest match (10 bytes); a second word
                // that overlaps the first reads bytes the first just wrote.
                store8(dst, load8(src));
                store8(dst + 8, load8(src + 8));
            } else {
                for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
            }
            o += length;
        } else if (b != 0) {
            store8(out + o, load8(p));
            p += b;
            o += b;
        } else {
            out[o++] = 0;
        }
    }

    const auto too_long = [] {
        return std::unexpected(FormatError::damaged("PalmDoc record longer than its maximum size"));
    };
    while (p < end) {
        const unsigned b = *p++;
        if (b >= 0xC0) {
            if (limit - o < 2) return too_long();
            out[o] = 0x20;
            out[o + 1] = static_cast<std::uint8_t>(b & 0x7F);
            o += 2;
        } else if (b >= 0x80) {
            if (p == end) return std::unexpected(FormatError::truncated("PalmDoc back-reference"));
            const unsigned t = (b << 8) | *p++;
            const std::size_t distance = (t >> 3) & 0x7FF;
            const std::size_t length = (t & 7) + 3;
            if (distance - 1 >= o) return before_record();
            if (limit - o < length) return too_long();
            for (std::size_t i = 0; i < length; ++i) out[o + i] = out[o + i - distance];
            o += length;
        } else if (b >= 1 && b <= 8) {
            if (static_cast<std::size_t>(end - p) < b)
                return std::unexpected(FormatError::truncated("PalmDoc literal run"));
            if (limit - o < b) return too_long();
            std::memcpy(out + o, p, b);
            p += b;
            o += b;
        } else {
            if (o == limit) return too_long();
            out[o++] = static_cast<std::uint8_t>(b);
        }
    }
    return o;
}

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (Hinnant's
// days_from_civil), and its inverse.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

CalendarDate palm_date(std::uint32_t seconds) {
    if (seconds == 0) return {};
    constexpr std::int64_t EPOCH_1904 = days_from_civil(1904, 1, 1);
    const std::uint32_t in_day = seconds % 86400;
    std::int64_t z = EPOCH_1904 + seconds / 86400 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
    CalendarDate date;
    date.year = static_cast<std::uint16_t>(year);
    date.month = static_cast<std::uint8_t>(month);
    date.day = static_cast<std::uint8_t>(day);
    date.hour = static_cast<std::uint8_t>(in_day / 3600);
    date.minute = static_cast<std::uint8_t>(in_day / 60 % 60);
    date.second = static_cast<std::uint8_t>(in_day % 60);
    return date;
}

std::vector<std::uint32_t> palmdoc_page_starts(Bytes text) {
    constexpr std::uint64_t HALF = PALMDOC_PAGE_MAX / 2;
    std::vector<std::uint32_t> starts{0};
    const std::uint64_t total = text.size();
    std::uint64_t p = 0;
    while (total - p > PALMDOC_PAGE_MAX) {
        // The last line feed in [p + 32 768, p + 65 535] ends the page, so no
        // page but the last is shorter than half the maximum.
        const auto window = text.subspan(p + HALF, PALMDOC_PAGE_MAX - HALF);
        const auto it = std::find(window.rbegin(), window.rend(), std::uint8_t{'\n'});
        p = it == window.rend() ? p + PALMDOC_PAGE_MAX : p + HALF + static_cast<std::uint64_t>(window.rend() - it);
        starts.push_back(static_cast<std::uint32_t>(p));
    }
    return starts;
}

namespace {

// Decodes the LZ77 records of a large text on several threads, each into its
// own slice of `text`, on the guess that every record but the last fills
// its maximum size (as every maker writes them). True when the guess held
// and every record decoded; false when the text is small, or on any damage
// or a short record, and the caller then decodes in order, which finds the
// same text or reports the error that comes first.
template <class RecordOf>
bool decode_in_parallel(ByteBuffer& text, std::uint64_t text_length, std::uint64_t max_record,
                        std::uint64_t text_records, const RecordOf& record) {
    if (text_length < PARALLEL_MIN_TEXT) return false;
    const std::uint64_t needed = (text_length + max_record - 1) / max_record;
    if (needed > text_records) return false;
    const std::uint64_t last_size = text_length - (needed - 1) * max_record;
    const std::uint64_t workers =
        std::min<std::uint64_t>({thread::available_parallelism(), text_length / TEXT_PER_THREAD, needed});
    if (workers < 2) return false;

    // Records [first, end) counted from 1; each writes only inside its own
    // max_record bytes, so the slices never touch.
    const auto decode_slice = [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t r = first; r < end; ++r) {
            const auto data = record(r);
            if (!data) return false;
            auto n = decode_palmdoc_record(*data, std::span(text.data() + (r - 1) * max_record, max_record));
            if (!n || (r < needed ? *n != max_record : *n < last_size)) return false;
        }
        return true;
    };
    std::vector<char> ok(workers, 0);
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        const auto bound = [&](std::uint64_t w) { return 1 + w * needed / workers; };
        for (std::uint64_t w = 1; w < workers; ++w) {
            auto t = thread::spawn("palmdoc", [&, w] { ok[w] = decode_slice(bound(w), bound(w + 1)); });
            if (t)
                threads.push_back(std::move(*t));
            else
                ok[w] = decode_slice(bound(w), bound(w + 1));
        }
        ok[0] = decode_slice(bound(0), bound(1));
    }
    return std::all_of(ok.begin(), ok.end(), [](char x) { return x != 0; });
}

}  // namespace

Result<PalmDocLayout> read_palmdoc_layout(const palm::PalmHeader& palm_header, Bytes file,
                                          std::span<const std::uint64_t> offsets) {
    const std::uint64_t record_count = offsets.empty() ? 0 : offsets.size() - 1;
    const auto record = [&](std::uint64_t i) -> std::optional<Bytes> {
        if (offsets[i] > offsets[i + 1]) return std::nullopt;
        return bytes::slice(file, offsets[i], offsets[i + 1] - offsets[i]);
    };

    if (record_count == 0) return std::unexpected(FormatError::damaged("no PalmDoc record 0"));
    const auto record0 = record(0);
    if (!record0) return std::unexpected(FormatError::damaged("no PalmDoc record 0"));
    if (record0->size() < RECORD0_SIZE) return std::unexpected(FormatError::truncated("PalmDoc record 0"));

    const std::uint16_t compression = *bytes::be16_at(*record0, 0);
    const std::uint32_t text_length = *bytes::be32_at(*record0, 4);
    const std::uint64_t text_records = *bytes::be16_at(*record0, 8);
    const std::uint16_t size_field = *bytes::be16_at(*record0, 10);
    const std::uint64_t max_record = size_field == 0 ? DEFAULT_RECORD_SIZE : size_field;

    if (compression != STORED && compression != LZ77)
        return std::unexpected(FormatError::unsupported("PalmDoc compression other than 1 (none) and 2 (LZ77)"));
    if (text_records >= record_count) return std::unexpected(FormatError::truncated("PalmDoc text records"));
    // Bound the text by what the records can hold before taking memory for it.
    const std::uint64_t expansion = compression == STORED ? 1 : 5;
    const bool product_fits = file.size() <= UINT64_MAX / expansion;
    if (max_record * text_records < text_length || (product_fits && expansion * file.size() < text_length))
        return std::unexpected(FormatError::damaged("PalmDoc text length larger than its records"));

    PalmDocLayout layout;
    DocumentHeader& h = layout.header;
    h.name = palm_header.name;
    h.type_creator = palm_header.type_creator;
    h.date = palm_date(palm_header.modified != 0 ? palm_header.modified : palm_header.created);
    h.created = palm_header.created;
    h.modified = palm_header.modified;
    h.record_count = static_cast<std::uint32_t>(record_count);
    h.text_length = text_length;
    h.attributes = palm_header.attributes;
    h.charset_number = PALMDOC_CHARSET;
    layout.records = PalmDocRecords{compression == LZ77, static_cast<std::uint32_t>(max_record),
                                    static_cast<std::uint32_t>(text_records)};
    return layout;
}

Result<PalmDocContents> read_palmdoc(const palm::PalmHeader& palm_header, Bytes file,
                                     std::span<const std::uint64_t> offsets) {
    auto layout = read_palmdoc_layout(palm_header, file, offsets);
    if (!layout) return std::unexpected(layout.error());
    const auto record = [&](std::uint64_t i) -> std::optional<Bytes> {
        if (offsets[i] > offsets[i + 1]) return std::nullopt;
        return bytes::slice(file, offsets[i], offsets[i + 1] - offsets[i]);
    };
    const std::uint16_t compression = layout->records.compressed ? LZ77 : STORED;
    const std::uint32_t text_length = layout->header.text_length;
    const std::uint64_t text_records = layout->records.text_records;
    const std::uint64_t max_record = layout->records.record_text;

    // Room for the text plus one record's overshoot: reading stops after the
    // record that reaches the length.
    ByteBuffer text(text_length + max_record);
    const auto decode_in_order = [&]() -> Result<void> {
        std::uint64_t produced = 0;
        for (std::uint64_t r = 1; r <= text_records; ++r) {
            const auto data = record(r);
            if (!data) return std::unexpected(FormatError::truncated("PalmDoc text record"));
            if (compression == STORED) {
                if (data->size() > max_record)
                    return std::unexpected(FormatError::damaged("PalmDoc record longer than its maximum size"));
                std::memcpy(text.data() + produced, data->data(), data->size());
                produced += data->size();
            } else {
                auto n = decode_palmdoc_record(*data, std::span(text.data() + produced, max_record));
                if (!n) return std::unexpected(n.error());
                produced += *n;
            }
            if (produced >= text_length) break;
        }
        if (produced < text_length)
            return std::unexpected(FormatError::truncated("PalmDoc text shorter than record 0 says"));
        return {};
    };
    if (compression != LZ77 || !decode_in_parallel(text, text_length, max_record, text_records, record))
        if (auto r = decode_in_order(); !r) return std::unexpected(r.error());
    text.truncate(text_length);

    PalmDocContents contents;
    contents.header = std::move(layout->header);
    contents.page_starts = palmdoc_page_starts(text.bytes());
    contents.text = std::move(text);
    return contents;
}

}  // namespace folivex::read::doc
