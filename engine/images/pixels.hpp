// PixelBuffer, the engine's one image type: 1 (grey) or 3 (R, G, B) planes of
// 8- or 16-bit samples, at most 16000 x 16000, with single-sample accessors
// and RGB row readers and writers. Positions are linear indices
// x + y * stride checked only against the samples, so x = width addresses the
// first sample of the next row (the dithering relies on it). Indices are
// computed in 64 bits. Failures are the image stage's status cases.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/images/images_status.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::images::pixels {

inline constexpr std::uint32_t MAX_SIDE = 16000;
inline constexpr std::uint32_t FLAG_RGB = 1;
inline constexpr std::uint32_t FLAG_WIDE = 2;  // 16-bit samples, low byte first, signed
inline constexpr std::uint32_t IMAGE_TRANSPARENT = 4;
inline constexpr std::uint32_t IMAGE_JPEG = 8;

inline constexpr auto TOO_LARGE = images::Status::TOO_LARGE;
inline constexpr auto NO_PLANE = images::Status::NO_PLANE;
inline constexpr auto BAD_POSITION = images::Status::BAD_POSITION;
inline constexpr auto NOT_RGB = images::Status::NOT_RGB;

template <class T>
using PixResult = std::expected<T, images::Status>;

// A plane's samples. Large planes are mapped in huge pages and come zero
// from the kernel: a 12-megapixel picture's planes are then neither filled
// with zeros before decoding nor faulted in 4 KiB at a time.
using Plane = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

struct PixelBuffer {
    std::vector<Plane> planes;
    std::uint32_t flags = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    std::uint32_t rows = 0;
    std::uint32_t samples = 0;  // per plane: stride x rows
    std::uint32_t image_flags = 0;
    std::uint8_t transparent_r = 0, transparent_g = 0, transparent_b = 0;
    // Opacity of each sample position of an 8-bit buffer (255 opaque), laid
    // out like the planes; empty when the image is opaque. The loader
    // composites it on the reference's background before the image is
    // shrunk and quantised, then drops it.
    Plane alpha;

    // Zero-filled planes of width x height samples; TOO_LARGE past 16000.
    static PixResult<PixelBuffer> create(std::uint32_t width, std::uint32_t height, std::uint32_t flags);

    bool wide() const { return (flags & FLAG_WIDE) != 0; }
    std::size_t sample_size() const { return wide() ? 2 : 1; }
};

PixResult<std::int32_t> sample(const PixelBuffer& buffer, std::uint32_t plane, std::uint32_t x, std::uint32_t y);
std::int32_t grey_sample(const PixelBuffer& buffer, std::uint32_t x, std::uint32_t y);
void set_grey_sample(PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::int32_t value);
// A copy whose stride is its width; each row keeps width samples.
PixResult<PixelBuffer> copy_buffer(const PixelBuffer& source);
// n triples of row y from column x (n cut to width - x); out holds 3n bytes.
PixResult<void> read_rgb_row(const PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n,
                             std::span<std::uint8_t> out);
void write_rgb_row(PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n,
                   std::span<const std::uint8_t> src);

// Floyd-Steinberg shares of `error` from (x, y) to its neighbours, by the
// parity of y (the serpentine path). The grey form goes through
// grey_sample/set_grey_sample; the plane form skips neighbours that `sample`
// refuses and clamps only 8-bit results.
void diffuse_error_grey(PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::int32_t error);
void diffuse_error(PixelBuffer& buffer, std::uint32_t plane, std::uint32_t x, std::uint32_t y, std::int32_t error);

// Composites an 8-bit RGB buffer with an alpha plane on `background`:
// each colour becomes (c * a + background * (255 - a)) / 255, rounded to
// nearest. The alpha plane is dropped; a buffer without one is left alone.
void composite_alpha(PixelBuffer& buffer, const std::array<std::uint8_t, 3>& background);

// Area-average shrinking in place to width w (height by the aspect ratio,
// rounded up); nothing unless 0 < w < width. Stride and rows are kept.
void shrink_to_width(PixelBuffer& buffer, std::uint32_t w);

// The largest factor, 8, 4, 2 or else 1, by which a W x H image may be
// decoded reduced before shrink_to_width would take it to width w: the
// size kept (w, and the height shrink_to_width gives) at most that
// fraction of the image in both directions.
std::uint32_t reduction_for(std::uint32_t W, std::uint32_t H, std::uint32_t w);

// The pieces along one side of an image decoded reduced by `factor`: the
// side's cells of `factor` samples (the last cut at the side's length),
// each split further where a pixel of a shrink the layout was made for
// ends. A piece's reduced sample is the mean of the image's samples over
// exactly its extent, so a shrink to one of those sizes weighs every piece
// wholly inside one output pixel: the samples of a cell that a pixel's
// boundary cuts are not averaged across it. Without sizes, one piece a cell.
struct ReducedAxis {
    // Piece k covers [bounds[k], bounds[k + 1]) in the image's samples.
    std::vector<double> bounds;
    // The first piece of cell c; first[cells] is the count of pieces.
    std::vector<std::uint32_t> first;

    std::uint32_t cells() const { return static_cast<std::uint32_t>(first.size() - 1); }
    std::uint32_t pieces() const { return first.back(); }
    // Pieces [begin, end) of the cells [c, c + n) that lie inside the side.
    std::uint32_t begin(std::uint32_t c) const { return first[std::min(c, cells())]; }
    std::uint32_t end(std::uint32_t c, std::uint32_t n) const { return first[std::min(c + n, cells())]; }
    // The last cell stops short at the side's end.
    bool short_last = false;
    // Whether the cells [c, c + n) are each one piece and whole: a short
    // last cell's piece is not the mean of its block's samples.
    bool plain(std::uint32_t c, std::uint32_t n) const {
        if (short_last && c + n >= cells()) return false;
        return end(c, n) - begin(c) == std::min(c + n, cells()) - std::min(c, cells());
    }
};

// The layout of a W x H image decoded reduced by `factor` for shrinks to
// the widths given: columns split for those widths, rows for their heights.
// Widths a reduction by `factor` cannot serve are left out, and so are
// widths past the first few, in increasing order, whose pieces would make
// the buffer larger than the whole image.
struct ReducedLayout {
    ReducedAxis cols, rows;
};
ReducedLayout reduced_layout(std::uint32_t W, std::uint32_t H, std::uint32_t factor,
                             std::span<const std::uint32_t> widths);

// shrink_to_width(w) of a W x H image for a buffer of 8-bit samples that
// holds it reduced by `factor`, laid out by reduced_layout(W, H, factor,
// widths): each sample stands for its piece of the image. The area averages
// are taken over the image's own area, so the size and the weights are
// those shrink_to_width gives the whole image. Nothing unless w is at most
// W / factor and the buffer has the layout's size; a factor of 1 is
// shrink_to_width.
void shrink_reduced(PixelBuffer& buffer, std::uint32_t factor, std::uint32_t W, std::uint32_t H, std::uint32_t w,
                    std::span<const std::uint32_t> widths = {});

// The shrink over pieces sums its rows of pieces down each column as
// sums[c] += weight * row[c] for c < n (sums[c] = weight * row[c] for the
// first row), in doubles, in two forms that give the same bits: two
// columns at a time, and four (x86-64 with AVX2 only; the shrink asks the
// processor which).
void add_weighted_row(double* sums, const std::uint8_t* row, std::uint32_t n, double weight, bool first);
#if defined(__x86_64__)
void add_weighted_row_avx2(double* sums, const std::uint8_t* row, std::uint32_t n, double weight, bool first);
#endif

}  // namespace folivex::images::pixels
