// PalmDoc reading: record 0, stored and LZ77 text, page starts and dates.
//
// The whole text is decoded once at opening into one buffer whose size is
// bounded before it is taken (by the record sizes and, for LZ77, by five times
// the file length), so hostile record 0 values cannot make us allocate more
// than a small multiple of the file.
#include "format/read/palmdoc.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/base/bytes.hpp"

namespace folivex::read::doc {

namespace {

constexpr std::uint16_t STORED = 1;
constexpr std::uint16_t LZ77 = 2;
constexpr std::uint64_t RECORD0_SIZE = 16;
constexpr std::uint64_t DEFAULT_RECORD_SIZE = 4096;
// The decoder may write up to this many bytes past the current record's
// limit (whole 8-byte words for short back-references); the buffer has room.
constexpr std::size_t SLACK = 16;

inline void copy8(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint64_t w;
    std::memcpy(&w, src, 8);
    std::memcpy(dst, &w, 8);
}

// Decodes one LZ77 record into out, which has room for `limit` + SLACK bytes.
// The window is this record's own output only. Returns the bytes produced.
//
// Token bytes: 0x00 and 0x09..0x7F are literals; 0x01..0x08 announce that
// many raw bytes; 0x80..0xBF start a two-byte back-reference (11-bit
// distance, 3-bit length - 3); 0xC0..0xFF stand for a space then b & 0x7F.
Result<std::size_t> decode_lz77_record(Bytes in, std::uint8_t* out, std::size_t limit) {
    const std::uint8_t* p = in.data();
    const std::uint8_t* const end = p + in.size();
    std::size_t o = 0;
    const auto too_long = [] {
        return std::unexpected(FormatError::damaged("PalmDoc record longer than its maximum size"));
    };
    while (p < end) {
        if constexpr (std::endian::native == std::endian::little) {
            // Runs of plain literals (0x09..0x7F) are the bulk of a text: take
            // up to eight at once. A byte is such a literal when its top bit is
            // clear and its low seven bits are at least 9; the per-byte
            // subtraction cannot borrow across bytes because every byte has
            // its top bit forced on first. All eight bytes are written (the
            // limit leaves room); only the k literals count. A run shorter
            // than eight ends at a byte that is not a plain literal, which the
            // token dispatch below takes at once.
            if (end - p >= 8 && limit - o >= 8) {
                constexpr std::uint64_t HIGH = 0x8080808080808080u;
                constexpr std::uint64_t NINES = 0x0909090909090909u;
                std::uint64_t w;
                std::memcpy(&w, p, 8);
                const std::uint64_t literal = ~w & ((w | HIGH) - NINES) & HIGH;
                std::memcpy(out + o, &w, 8);
                const std::size_t k =
                    literal == HIGH ? 8 : static_cast<std::size_t>(std::countr_zero(~literal & HIGH)) >> 3;
                p += k;
                o += k;
                if (k == 8) continue;
            }
        }
        const unsigned b = *p++;
        // Literals and space pairs are most tokens of a text: one path for
        // both, without a branch between them. Both bytes are always written
        // (the slack takes the spare one), the count says which stay.
        if ((b - 1u > 7u) & ((b & 0xC0u) != 0x80u)) {
            const unsigned pair = b >> 7;
            out[o] = static_cast<std::uint8_t>(pair ? 0x20u : b);
            out[o + 1] = static_cast<std::uint8_t>(b & 0x7Fu);
            o += 1 + pair;
            if (o > limit) return too_long();
        } else if (b >= 0x80) {
            if (p == end) return std::unexpected(FormatError::truncated("PalmDoc back-reference"));
            const unsigned w = (b << 8) | *p++;
            const std::size_t distance = (w >> 3) & 0x7FF;
            const std::size_t length = (w & 7) + 3;
            if (distance - 1 >= o)  // also catches distance 0
                return std::unexpected(FormatError::damaged("PalmDoc back-reference before its record"));
            if (limit - o < length) return too_long();
            std::uint8_t* dst = out + o;
            const std::uint8_t* src = dst - distance;
            if (distance >= 8) {
                // Two word copies cover the longest match (10 bytes); a second
                // word that overlaps the first reads bytes the first just wrote.
                copy8(dst, src);
                copy8(dst + 8, src + 8);
            } else {
                for (std::size_t k = 0; k < length; ++k) dst[k] = src[k];
            }
            o += length;
        } else {
            if (static_cast<std::size_t>(end - p) < b)
                return std::unexpected(FormatError::truncated("PalmDoc literal run"));
            if (limit - o < b) return too_long();
            std::memcpy(out + o, p, b);
            p += b;
            o += b;
        }
    }
    return o;
}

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

Result<PalmDocContents> read_palmdoc(const palm::PalmHeader& palm_header, Bytes file,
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

    // Room for the text, plus one record's overshoot (reading stops after the
    // record that reaches the length) and the decoder's slack.
    ByteBuffer text(text_length + max_record + SLACK);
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
            auto n = decode_lz77_record(*data, text.data() + produced, max_record);
            if (!n) return std::unexpected(n.error());
            produced += *n;
        }
        if (produced >= text_length) break;
    }
    if (produced < text_length)
        return std::unexpected(FormatError::truncated("PalmDoc text shorter than record 0 says"));
    text.truncate(text_length);

    PalmDocContents contents;
    DocumentHeader& h = contents.header;
    h.name = palm_header.name;
    h.type_creator = palm_header.type_creator;
    h.date = palm_date(palm_header.modified != 0 ? palm_header.modified : palm_header.created);
    h.created = palm_header.created;
    h.modified = palm_header.modified;
    h.record_count = static_cast<std::uint32_t>(record_count);
    h.text_length = text_length;
    h.attributes = palm_header.attributes;
    h.charset_number = PALMDOC_CHARSET;
    contents.page_starts = palmdoc_page_starts(text.bytes());
    contents.text = std::move(text);
    return contents;
}

}  // namespace folivex::read::doc
