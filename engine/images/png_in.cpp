// The PNG reader.
//
// The chunk walk reads only what it needs, through bounds-checked offsets in
// 64 bits (the next chunk's start wraps in 32 bits as the file format's own
// arithmetic does; the chunk counter bounds the walk). libpng is reached
// through the small C-style shim below: setjmp lives inside each shim call
// and no C++ object with a destructor is alive in a frame a longjmp crosses.
// CRCs are neither computed nor compared and Adler-32 is not checked, so a
// stream whose rows are complete decodes whatever its trailer says.
#include "engine/images/png_in.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "engine/images/pixel_budget.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::images::png_in {

using engine::EngineError;
using engine::EngineResult;

namespace {

// Answers for a file the chunk walk finds malformed. Once libpng is running, its failures go
// through decoder_refusal instead.
EngineError bad() { return EngineError(decoding::BAD_IMAGE); }

EngineError decoder_refusal() {
    return EngineError::unsupported("images/png_in: image data", "a PNG whose image data is damaged or cut short");
}

// ---- libpng shim: plain C data only -------------------------------------

struct ShimSource {
    // Borrowed view of the caller's file bytes. The rule at <= size holds from shim_open on, since
    // shim_read moves `at` only after checking what is left.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

struct ShimHeader {
    png_uint_32 width, height;
    int bit_depth, colour_type, interlace;
    std::size_t row_bytes;
};

// Holds the state shared by the shim calls, used in the order open, prepare, read, close. libpng
// keeps a pointer to `source`, so a Shim must stay at one address after shim_open.
struct Shim {
    png_structp png;
    png_infop info;
    ShimSource source;
};

void shim_read(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<ShimSource*>(png_get_io_ptr(png));
    // Comparing against size - at, rather than adding length to at, cannot overflow. png_error
    // does not return: it ends in shim_error's jump, so the copy below runs only when enough bytes
    // remain.
    if (src->size - src->at < length) png_error(png, "read past the end of the file");
    std::memcpy(out, src->data + src->at, length);
    src->at += length;
}

// libpng requires its error handler not to return. The jump lands in the setjmp of the shim call
// in progress, which sees a non-zero value and answers failure.
void shim_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void shim_warning(png_structp, png_const_charp) {}

// Creates the decoder and reads the header; false on any libpng error.
bool shim_open(Shim* s, const std::uint8_t* data, std::size_t size, ShimHeader* header) {
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, shim_error, shim_warning);
    if (s->png == nullptr) return false;
    s->info = png_create_info_struct(s->png);
    // On failure the half-built state stays in the Shim, and shim_close frees whatever was
    // created.
    if (s->info == nullptr) return false;
    s->source = {data, size, 0};
    // Each shim call that enters libpng this way sets the jump target again, because jumping into
    // a function that has already returned is undefined behaviour.
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_read_fn(s->png, &s->source, shim_read);
    png_set_crc_action(s->png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(s->png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    // Caps what libpng may allocate for one chunk at 0x4000000 bytes, which is 64 MiB.
    png_set_chunk_malloc_max(s->png, 0x4000000);
    // Errors libpng classes as benign become warnings, which shim_warning drops, so decoding goes
    // on.
    png_set_benign_errors(s->png, 1);
    // Reads up to the start of the image data. The getters below have values to report only after
    // this.
    png_read_info(s->png, s->info);
    header->width = png_get_image_width(s->png, s->info);
    header->height = png_get_image_height(s->png, s->info);
    header->bit_depth = png_get_bit_depth(s->png, s->info);
    header->colour_type = png_get_color_type(s->png, s->info);
    header->interlace = png_get_interlace_type(s->png, s->info);
    header->row_bytes = png_get_rowbytes(s->png, s->info);
    return true;
}

// Asks libpng for rows of 8-bit grey, grey and alpha, RGB or RGBA: palettes
// and grey of 1, 2 or 4 bits are expanded, 16-bit samples cut to their high
// byte, and the transparency of a palette or low-depth grey image becomes an
// alpha sample (the tRNS colour of 8- and 16-bit grey and RGB stays a colour
// key, which the reader records instead). Only the transformations that
// change something are set: any one of them makes libpng run its
// transformation pass on every row. Answers the row length and the samples a
// pixel, 0 on error.
std::size_t shim_prepare(Shim* s, int bit_depth, int colour_type, bool interlaced, int* channels) {
    if (setjmp(png_jmpbuf(s->png))) return 0;
    const bool palette = colour_type == PNG_COLOR_TYPE_PALETTE;
    const bool low_grey = colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8;
    if (palette) png_set_palette_to_rgb(s->png);
    if (low_grey) png_set_expand_gray_1_2_4_to_8(s->png);
    // Without a tRNS chunk no alpha is added, so an opaque palette image comes out with 3 channels
    // and an opaque low-depth grey one with 1.
    if ((palette || low_grey) && png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(s->png);
    // Only interlaced images are cut to 8 bits here, which keeps their whole frame at four bytes a
    // pixel or less. Rows read one at a time keep both bytes, and convert_row takes the high one.
    if (bit_depth == 16 && interlaced) png_set_strip_16(s->png);
    // Must be set before the update below, so that png_read_image can merge the interlace passes
    // into complete rows.
    if (interlaced) png_set_interlace_handling(s->png);
    // Applies the transformations chosen above, so the channels and row length read next describe
    // the output. An 8-bit palette image 10 pixels wide with tRNS goes from 10 bytes a row to 4
    // channels and 40 bytes.
    png_read_update_info(s->png, s->info);
    *channels = png_get_channels(s->png, s->info);
    return png_get_rowbytes(s->png, s->info);
}

// The caller owns `rows`, which must have room for `height` pointers. Keeping that vector out of
// this frame means a longjmp skips no destructor. All rows are handed over at once because
// interlace passes return to the same rows.
bool shim_read_frame(Shim* s, std::uint8_t* frame, std::size_t row_length, png_uint_32 height, png_bytep* rows) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = frame + std::size_t{y} * row_length;
    png_read_image(s->png, rows);
    return true;
}

// For images without interlacing, where one pass gives finished rows. Call it once for each row,
// from the top down.
bool shim_read_row(Shim* s, std::uint8_t* row) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_row(s->png, row, nullptr);
    return true;
}

void shim_close(Shim* s) {
    // Copes with each stage shim_open can stop at: nothing created, only the read struct, or both
    // structs.
    if (s->png != nullptr) png_destroy_read_struct(&s->png, s->info != nullptr ? &s->info : nullptr, nullptr);
}

// ---- chunk walk ---------------------------------------------------------

struct Walker {
    std::span<const std::uint8_t> b;
    bool has(std::uint64_t at, std::uint64_t n) const { return bytes::in_bounds(b.size(), at, n); }
    // Dereferences without a test, so the caller must first have checked with has() that the four
    // bytes are there.
    std::uint32_t u32(std::uint64_t at) const { return *bytes::be32_at(b, at); }
};

// Packs four letters into the big-endian number u32 reads from the file, so types compare as
// integers: "IDAT" is 0x49444154. Going through uint8_t first keeps a negative char from spreading
// its sign bits.
constexpr std::uint32_t tag(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint8_t(t[3]);
}

// Colour types are PNG's own numbers: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
// Refusing other values here lets later code assume one of these five.
bool depth_allowed(std::uint8_t type, std::uint8_t depth) {
    switch (type) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

// The zlib header's two bytes, gathered across IDAT chunks of length 0 or 1.
std::expected<void, EngineError> check_zlib_header(const Walker& w, std::uint32_t pos) {
    std::uint8_t header[2];
    std::size_t got = 0;
    for (;;) {
        const std::uint32_t length = w.u32(pos);
        const std::uint64_t data = std::uint64_t{pos} + 8;
        // Takes no more than is still missing. A first chunk of length 1 gives one byte and the
        // next IDAT with data gives the other.
        const std::size_t take = std::min<std::size_t>(length, 2 - got);
        if (!w.has(data, take)) return std::unexpected(bad());
        for (std::size_t i = 0; i < take; ++i) header[got++] = w.b[data + i];
        if (got == 2) break;
        // Only chunks of length 0 or 1 get this far, so pos moves on by 12 or 13 bytes: 8 of
        // length and type, the data, and 4 of CRC.
        pos = static_cast<std::uint32_t>(data + length + 4);
        if (!w.has(pos, 8) || w.u32(pos + 4) != tag("IDAT")) return std::unexpected(bad());
    }
    // The low four bits of the first byte must name deflate (8), and bit 0x20 of the second, which
    // announces a preset dictionary, must be clear. The common pair 0x78 0x9C passes: 0x78 & 0x0F
    // is 8 and 0x9C & 0x20 is 0.
    if ((header[0] & 0x0F) != 8 || (header[1] & 0x20) != 0) return std::unexpected(bad());
    return {};
}

// Checks the fixed header, then steps from chunk to chunk, keeping what bKGD, tRNS and PLTE say.
// Success comes only at the first IDAT, and every other way out is an error.
std::expected<PngState, EngineError> walk_chunks(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const Walker w{bytes};
    // The size test must come first, since the comparisons after it read the bytes. The 29 bytes
    // are the signature, the IHDR length and type, and its 13 data bytes at offsets 16 to 28.
    if (!w.has(0, 8 + 8 + 13) || std::memcmp(bytes.data(), SIGNATURE, 8) != 0 || w.u32(8) != 13 ||
        w.u32(12) != tag("IHDR")) {
        return std::unexpected(bad());
    }
    PngState s;
    s.width = w.u32(16);
    s.height = w.u32(20);
    s.bit_depth = bytes[24];
    s.colour_type = bytes[25];
    s.interlace = bytes[28];
    // Bytes 26 and 27 are the compression and filter methods, for which only 0 is accepted.
    if (!depth_allowed(s.colour_type, s.bit_depth) || bytes[26] != 0 || bytes[27] != 0 || s.interlace > 1) {
        return std::unexpected(bad());
    }
    // The IHDR CRC must be present although its value is not looked at. The next chunk then starts
    // at 29 + 4 = 33.
    if (!w.has(29, 4)) return std::unexpected(bad());
    std::uint32_t pos = 33;
    for (std::uint32_t count = 0;;) {
        // Also the way out for a file that ends before any IDAT.
        if (!w.has(pos, 8)) return std::unexpected(bad());
        const std::uint32_t length = w.u32(pos), type = w.u32(pos + 4);
        if (type == 0xFFFFFFFF) return std::unexpected(bad());
        const std::uint64_t data = std::uint64_t{pos} + 8;
        if (type == tag("IDAT")) {
            auto zlib = check_zlib_header(w, pos);
            if (!zlib) return std::unexpected(zlib.error());
            return s;
        }
        if (type == tag("bKGD")) {
            // The size of a background depends on the colour type: one grey value, three RGB
            // values, or one palette index. A grey or RGB chunk that is too short leaves n at 0
            // and nothing is copied. The bytes are kept as they stand in the file.
            std::size_t n = 0;
            if ((s.colour_type == 0 || s.colour_type == 4) && length >= 2) n = 2;
            if ((s.colour_type == 2 || s.colour_type == 6) && length >= 6) n = 6;
            if (s.colour_type == 3) n = 1;
            if (!w.has(data, n)) return std::unexpected(bad());
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(data), n, s.background.begin());
        } else if (type == tag("tRNS")) {
            if (s.colour_type == 0 && length >= 2) {
                if (!w.has(data, 2)) return std::unexpected(bad());
                s.trns_grey = *bytes::be16_at(bytes, data);
                s.trns_seen = true;
            } else if (s.colour_type == 2 && length >= 6) {
                if (!w.has(data, 6)) return std::unexpected(bad());
                s.trns_red = *bytes::be16_at(bytes, data);
                s.trns_green = *bytes::be16_at(bytes, data + 2);
                s.trns_blue = *bytes::be16_at(bytes, data + 4);
                s.trns_seen = true;
            } else if (s.colour_type == 3) {
                // The alpha count below is clipped to palette_count, which stays 0 until a PLTE
                // has been read.
                if (!s.plte_seen) {
                    return std::unexpected(EngineError::unsupported(
                        "images/png_in: chunks", "a palette PNG whose transparency chunk comes before its palette"));
                }
                const std::uint32_t k = std::min(s.palette_count, length);
                if (!w.has(data, k)) return std::unexpected(bad());
                // Entries the chunk does not cover are opaque. With 16 palette entries and 3 bytes
                // of tRNS, alpha[0] to alpha[2] come from the file and the rest are 255.
                for (std::uint32_t i = 0; i < 256; ++i) s.alpha[i] = i < k ? bytes[data + i] : 255;
                s.alpha_count = k;
                s.trns_seen = true;
            }
        } else if (type == tag("PLTE")) {
            // Bytes after the last full triple are ignored, so a length of 10 gives 3 entries. The
            // cap keeps the writes inside the 256-entry table.
            const std::uint32_t entries = std::min<std::uint32_t>(length / 3, 256);
            // A tRNS before the first PLTE has already been refused, so this concerns a further
            // PLTE. It may not hold more entries than the alpha data covered: after a 2-byte tRNS,
            // one of 4 entries is refused.
            if (s.colour_type == 3 && s.trns_seen && s.alpha_count < entries) {
                return std::unexpected(EngineError::unsupported(
                    "images/png_in: chunks", "a palette PNG whose palette comes after its transparency chunk"));
            }
            if (!w.has(data, std::uint64_t{entries} * 3)) return std::unexpected(bad());
            for (std::uint32_t i = 0; i < entries; ++i) {
                for (int c = 0; c < 3; ++c) s.palette[i][c] = bytes[data + 3 * i + c];
            }
            s.palette_count = entries;
            s.plte_seen = true;
        }
        // Counts the chunks passed over since IHDR, so the 32,000th is refused.
        if (++count >= 32000) {
            return std::unexpected(EngineError::unsupported("images/png_in: chunks",
                                                            "a PNG of 32,000 chunks or more before its image data"));
        }
        // The sum can wrap to an earlier offset. An unrecognised chunk at 33 with length
        // 0xFFFFFFF4 leads to 41 + 4294967284 + 4, which is 33 again in 32 bits, and only the
        // counter ends that loop. A position past the end fails the has() test at the top.
        pos = static_cast<std::uint32_t>(data + length + 4);
    }
}

// The decoding proper, after the walk accepted the file.
EngineResult<void> run_decoder(std::span<const std::uint8_t> bytes, const PngState& state, pixels::PixelBuffer& out,
                               decoding::PixelBudget& budget) {
    // Zeroed, so that the closer below can run on every return, even when shim_open created
    // nothing.
    Shim shim{};
    struct Closer {
        Shim* s;
        ~Closer() { shim_close(s); }
    } closer{&shim};
    ShimHeader header{};
    if (!shim_open(&shim, bytes.data(), bytes.size(), &header)) return std::unexpected(decoder_refusal());
    // The buffer in `out` was sized from the walk's header, so libpng's own reading of the header
    // must agree before any row is stored.
    if (header.width != state.width || header.height != state.height || header.bit_depth != state.bit_depth ||
        header.colour_type != state.colour_type) {
        return std::unexpected(decoder_refusal());
    }
    const bool interlaced = header.interlace != PNG_INTERLACE_NONE;
    int channels = 0;
    const std::size_t row_length = shim_prepare(&shim, header.bit_depth, header.colour_type, interlaced, &channels);
    // A row length of 0 is how shim_prepare reports an error. The channel range is what RowFormat
    // and the converters can handle.
    if ((row_length == 0 && state.width != 0) || channels < 1 || channels > 4) {
        return std::unexpected(decoder_refusal());
    }
    // Depth 16 survives only without interlacing, because shim_prepare strips the other case, and
    // depths below 8 have been expanded by now.
    const RowFormat format{.width = state.width,
                           .depth = !interlaced && state.bit_depth == 16 ? 16u : 8u,
                           .channels = static_cast<std::uint32_t>(channels)};
    if (format.channels == 2 || format.channels == 4) {
        // The alpha plane costs a third of the colour planes.
        if (!budget.charge((std::uint64_t{state.width} * state.height + 2) / 3)) {
            return std::unexpected(EngineError(images::Status::TOO_LARGE));
        }
        // Must be done before the rows are converted, since convert_row silently drops alpha that
        // falls outside this plane.
        out.alpha.resize(out.samples);
    }
    if (interlaced) {
        // The frame holds at most four bytes a pixel.
        if (!budget.charge(std::uint64_t{state.width} * state.height * 4 / 3)) {
            return std::unexpected(EngineError(images::Status::TOO_LARGE));
        }
        // Zero as allocated (libpng writes every byte of a frame it completes),
        // and mapped in huge pages when large.
        std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>> frame(row_length * state.height);
        // Built here rather than in the shim call, so that it is destroyed normally when libpng
        // fails.
        std::vector<png_bytep> rows(state.height);
        if (!shim_read_frame(&shim, frame.data(), row_length, state.height, rows.data())) {
            return std::unexpected(decoder_refusal());
        }
        if (auto converted = convert_rows(format, frame, row_length, out); !converted)
            return std::unexpected(converted.error());
        return {};
    }
    // One row buffer is used again for every row, so this path needs no whole frame and no further
    // charge.
    std::vector<std::uint8_t> row(row_length + 1);
    for (std::uint32_t y = 0; y < state.height; ++y) {
        // Rows already stored stay in `out` on failure, and decode then drops the whole buffer.
        if (!shim_read_row(&shim, row.data())) return std::unexpected(decoder_refusal());
        if (auto converted = convert_row(format, row, y, out); !converted) return std::unexpected(converted.error());
    }
    return {};
}

}  // namespace

std::uint32_t unpack_samples(std::span<const std::uint8_t> row, std::uint32_t depth, std::size_t index) {
    // At depth 16 sample 3 is bytes 6 and 7. Reading 0 past the end lets a short row be converted
    // without a check by the caller.
    if (depth == 16) return bytes::be16_at(row, 2 * index).value_or(0);
    return index < row.size() ? row[index] : 0;
}

namespace {

// The common case of convert_row: a whole row of 8- or 16-bit samples into
// an 8-bit buffer whose row lies inside its samples. Each sample is the byte
// (the high byte at depth 16) the general loop would store.
bool convert_whole_row(const RowFormat& f, std::span<const std::uint8_t> row, std::uint32_t y,
                       pixels::PixelBuffer& out) {
    const std::size_t bytes = f.depth == 16 ? 2 : f.depth == 8 ? 1 : 0;
    const bool colour = f.channels >= 3, alpha = f.channels == 2 || f.channels == 4;
    const std::size_t start = std::size_t{y} * out.stride;
    // These tests cover a whole row at once, because the loops below use raw pointers with no
    // checks. Answering false before anything is written lets convert_row start the row over in
    // its general loop.
    if (bytes == 0 || out.wide() || (colour && out.planes.size() < 3) || f.channels == 0 ||
        row.size() < std::size_t{f.width} * f.channels * bytes || start + f.width > out.samples ||
        (alpha && out.alpha.size() < start + f.width)) {
        return false;
    }
    const std::size_t step = f.channels * bytes;
    const std::uint8_t* in = row.data();
    if (alpha) {
        std::uint8_t* a = out.alpha.data() + start;
        // Alpha is the last sample of a pixel. For 16-bit RGBA the step is 8 and alpha starts at
        // byte 6, its high byte.
        const std::size_t at = (f.channels - 1) * bytes;
        for (std::uint32_t x = 0; x < f.width; ++x) a[x] = in[x * step + at];
    }
    if (!colour) {
        std::uint8_t* grey = out.planes[0].data() + start;
        for (std::uint32_t x = 0; x < f.width; ++x) grey[x] = in[x * step];
        return true;
    }
    std::uint8_t* r = out.planes[0].data() + start;
    std::uint8_t* g = out.planes[1].data() + start;
    std::uint8_t* b = out.planes[2].data() + start;
    // With 16-bit samples this picks bytes 0, 2 and 4 of the pixel, the three high bytes.
    for (std::uint32_t x = 0; x < f.width; ++x) {
        const std::uint8_t* px = in + x * step;
        r[x] = px[0];
        g[x] = px[bytes];
        b[x] = px[2 * bytes];
    }
    return true;
}

}  // namespace

pixels::PixResult<void> convert_row(const RowFormat& f, std::span<const std::uint8_t> row, std::uint32_t y,
                                    pixels::PixelBuffer& out) {
    const bool colour = f.channels >= 3, alpha = f.channels == 2 || f.channels == 4;
    // Checked up front because the general loop indexes three planes without looking again.
    if (colour && out.planes.size() < 3) return std::unexpected(pixels::NOT_RGB);
    if (convert_whole_row(f, row, y, out)) return {};
    // Reduces a 16-bit sample to its high byte: 0x1234 becomes 0x12.
    const std::uint32_t shift = f.depth == 16 ? 8 : 0;
    for (std::uint32_t x = 0; x < f.width; ++x) {
        const std::uint64_t at = std::uint64_t{y} * out.stride + x;
        // Tested for each pixel, so a row that runs past the buffer fails only after its earlier
        // pixels have been stored.
        if (at >= out.samples) return std::unexpected(pixels::BAD_POSITION);
        const std::size_t first = std::size_t{x} * f.channels;
        if (alpha && at < out.alpha.size()) {
            out.alpha[at] = static_cast<std::uint8_t>(unpack_samples(row, f.depth, first + f.channels - 1) >> shift);
        }
        if (!colour) {
            pixels::set_grey_sample(out, x, y, static_cast<std::int32_t>(unpack_samples(row, f.depth, first) >> shift));
            continue;
        }
        for (std::size_t p = 0; p < 3; ++p) {
            out.planes[p][at] = static_cast<std::uint8_t>(unpack_samples(row, f.depth, first + p) >> shift);
        }
    }
    return {};
}

pixels::PixResult<void> convert_rows(const RowFormat& f, std::span<const std::uint8_t> frame, std::size_t row_length,
                                     pixels::PixelBuffer& out) {
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::size_t start = std::size_t{y} * row_length;
        // A frame that ends early gives a shorter or empty span, never one past its end. With rows
        // of 12 bytes and a frame of 30, row 2 gets 6 bytes and row 3 gets none, and the absent
        // samples read as 0.
        const auto row = start < frame.size() ? frame.subspan(start, std::min(row_length, frame.size() - start))
                                              : std::span<const std::uint8_t>{};
        if (auto converted = convert_row(f, row, y, out); !converted) return converted;
    }
    return {};
}

// The walk comes first, so a malformed file is refused before a buffer is made. The decoder then
// fills the buffer, using the walk's state for sizes and for the colour key.
EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes, decoding::PixelBudget& budget) {
    auto walked = walk_chunks(bytes);
    if (!walked) return std::unexpected(walked.error());
    const PngState& state = *walked;
    auto made = decoding::make_buffer(budget, state.width, state.height, pixels::FLAG_RGB);
    if (!made) return std::unexpected(made.error());
    pixels::PixelBuffer out = std::move(*made);
    // The tRNS colour of 8- and 16-bit grey and RGB images is a colour key;
    // palettes and grey of fewer bits get an alpha plane instead.
    if (state.trns_seen && state.colour_type != 3 && state.bit_depth >= 8) {
        // Cuts the key the same way as the samples it will be compared with: 0xC8FF at depth 16
        // and 0x00C8 at depth 8 both give 200.
        const auto pick = [&](std::uint16_t v) {
            return static_cast<std::uint8_t>(state.bit_depth == 16 ? v >> 8 : v & 0xFF);
        };
        out.image_flags |= pixels::IMAGE_TRANSPARENT;
        if (state.colour_type == 0) {
            out.transparent_r = out.transparent_g = out.transparent_b = pick(state.trns_grey);
        } else {
            out.transparent_r = pick(state.trns_red);
            out.transparent_g = pick(state.trns_green);
            out.transparent_b = pick(state.trns_blue);
        }
    }
    auto decoded = run_decoder(bytes, state, out, budget);
    if (!decoded) return std::unexpected(decoded.error());
    // The converters put grey into plane 0 only, while the buffer was made as RGB, so the other
    // two planes are filled here. Palette images are not included, as libpng has already expanded
    // them to three colours.
    if (state.colour_type == 0 || state.colour_type == 4) {
        out.planes[1] = out.planes[0];
        out.planes[2] = out.planes[0];
    }
    return out;
}

}  // namespace folivex::images::png_in
