// PNG writing and reading with libpng. Errors leave libpng through longjmp,
// so no C++ object with a destructor lives between setjmp and the calls.
#include "platform/png.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace folivex::platform::png {

namespace {

// The 8 KiB buffered writer over a file descriptor; it records the first
// system error so the caller can report it with the path.
struct FileSink {
    int fd = -1;
    // The errno of the first failed write, 0 while all is well. Once set, write and flush do no
    // more output.
    int error = 0;
    std::size_t used = 0;
    std::uint8_t buffer[8192];

    // Fills the buffer and flushes only when more data arrives for a full one. From empty, 10000
    // bytes go in as 8192, a flush, then 1808, which stay buffered until the next flush.
    void write(const std::uint8_t* data, std::size_t n) {
        while (n > 0 && error == 0) {
            if (used == sizeof buffer) flush();
            std::size_t take = std::min(n, sizeof buffer - used);
            std::memcpy(buffer + used, data, take);
            used += take;
            data += take;
            n -= take;
        }
    }
    void flush() {
        std::size_t done = 0;
        while (done < used && error == 0) {
            ssize_t w = ::write(fd, buffer + done, used - done);
            if (w < 0) {
                // An interrupted call wrote nothing and is simply repeated; a short write advances
                // `done` and the loop sends the rest.
                if (errno == EINTR) continue;
                error = errno;
            } else {
                done += static_cast<std::size_t>(w);
            }
        }
        used = 0;
    }
};

struct ErrorText {
    char text[256] = {};
};

// libpng requires that an error handler never returns. The message is copied to the caller's fixed
// buffer, truncated if needed, before the jump to the setjmp point.
void on_error(png_structp png, png_const_charp message) {
    auto* err = static_cast<ErrorText*>(png_get_error_ptr(png));
    std::snprintf(err->text, sizeof err->text, "%s", message);
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void sink_write(png_structp png, png_bytep data, png_size_t n) {
    auto* sink = static_cast<FileSink*>(png_get_io_ptr(png));
    sink->write(data, n);
    // Turns a failed write into a libpng error, so encoding stops at once instead of compressing
    // the remaining rows. The errno stays in the sink for write_rgba.
    if (sink->error) png_error(png, "write error");
}
void sink_flush(png_structp png) { static_cast<FileSink*>(png_get_io_ptr(png))->flush(); }

// Runs the libpng part of the write; returns false with the error text set.
bool encode(FileSink& sink, ErrorText& err, int width, int height, const std::uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_error, on_warning);
    if (!png) {
        std::snprintf(err.text, sizeof err.text, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Every later libpng error resumes here with a non-zero result. `png` and `info` are set
    // before the setjmp and not changed until cleanup, so their values are still valid then.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // An empty text means that no libpng error was raised, so creating the info struct is what
        // failed.
        if (!err.text[0]) std::snprintf(err.text, sizeof err.text, "out of memory");
        return false;
    }
    png_set_write_fn(png, &sink, sink_write, sink_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        png_write_row(png, rgba + static_cast<std::size_t>(y) * stride);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

void source_read(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    // The subtraction can't wrap, because `pos` never exceeds `size`; adding `n` to `pos` instead
    // could overflow.
    if (n > src->size - src->pos) png_error(png, "truncated PNG data");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

}  // namespace

std::expected<void, std::string> write_rgba(const std::string& path, int width, int height,
                                            std::span<const std::uint8_t> rgba) {
    // Checked before the open, which truncates: a call with a wrong size leaves an existing file
    // untouched.
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return std::unexpected(fmt::format("invalid image size {}x{} for {} bytes", width, height, rgba.size()));
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
    auto sink = std::make_unique<FileSink>();
    sink->fd = fd;
    ErrorText err;
    bool ok = encode(*sink, err, width, height, rgba.data());
    // The end of the image may still sit in the buffer, so this flush must come before the error
    // is read and the file closed.
    if (ok) sink->flush();
    int system_error = sink->error;
    // Closing can report a delayed write error, but an earlier error takes precedence as the
    // cause.
    if (::close(fd) != 0 && system_error == 0) system_error = errno;
    // Tested before `ok`, since a failed write also makes encode fail and the system's reason says
    // more than "write error".
    if (system_error != 0) return std::unexpected(fmt::format("{}: {}", path, std::strerror(system_error)));
    if (!ok) return std::unexpected(std::string(err.text));
    return {};
}

// Keeps the samples in the file's own layout: no expansion of palettes, depths or channels.
// `max_pixels` bounds width times height.
std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
    // The length test comes first because the signature check reads 8 bytes. It consumes nothing,
    // so libpng reads the signature again from position 0.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::unexpected(std::string("not a PNG file"));
    Source src{bytes.data(), bytes.size()};
    ErrorText err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, on_error, on_warning);
    if (!png) return std::unexpected(std::string("out of memory"));
    png_infop info = png_create_info_struct(png);
    // Heap state whose pointer stays unchanged after setjmp, so a longjmp
    // back here finds it intact and its destructor frees everything.
    struct State {
        Image image;
        std::vector<png_bytep> rows;
    };
    auto state = std::make_unique<State>();
    Image& image = state->image;
    std::vector<png_bytep>& rows = state->rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::unexpected(std::string(err.text[0] ? err.text : "out of memory"));
    }
    png_set_read_fn(png, &src, source_read);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Checked before the pixel buffer is allocated. The product needs 64 bits: 65536 x 65536 would
    // wrap to 0 in 32. The error goes through the setjmp above, which frees the structs.
    if (static_cast<std::uint64_t>(w) * h > max_pixels) png_error(png, "image too large");
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    // Must follow the interlace setting and precede the queries below, which report the layout of
    // the rows as they will be delivered.
    png_read_update_info(png, info);
    switch (png_get_color_type(png, info)) {
        case PNG_COLOR_TYPE_GRAY:
            image.color_type = ColorType::Gray;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            image.color_type = ColorType::GrayAlpha;
            break;
        case PNG_COLOR_TYPE_RGB:
            image.color_type = ColorType::Rgb;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            image.color_type = ColorType::Rgba;
            break;
        default:
            image.color_type = ColorType::Palette;
            break;
    }
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.bit_depth = png_get_bit_depth(png, info);
    // Rows are packed to whole bytes: 10 pixels take 30 bytes as 8-bit RGB but 2 bytes with a
    // 1-bit palette.
    image.row_bytes = png_get_rowbytes(png, info);
    image.data.resize(image.row_bytes * h);
    rows.resize(h);
    // The row pointers aim into `image.data`, which must not be resized from here until the image
    // has been read.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = image.data.data() + y * image.row_bytes;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so data cut off after the last row is still reported as an error.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // `image` is a reference into `state`, so without the move the whole pixel buffer would be
    // copied.
    return std::move(image);
}

// Handles only 8-bit RGB and RGBA; every other layout gives an empty vector, which callers must
// take as unsupported.
std::vector<std::uint8_t> rgba8(const Image& image) {
    if (image.bit_depth != 8) return {};
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (image.color_type == ColorType::Rgba) return image.data;
    if (image.color_type != ColorType::Rgb) return {};
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
        const std::uint8_t* row = image.data.data() + y * image.row_bytes;
        std::uint8_t* dst = out.data() + y * static_cast<std::size_t>(image.width) * 4;
        for (int x = 0; x < image.width; ++x) {
            // Three source bytes become four: pixel 2 is read from bytes 6 to 8 and written to
            // bytes 8 to 11, with opaque alpha last.
            dst[x * 4 + 0] = row[x * 3 + 0];
            dst[x * 4 + 1] = row[x * 3 + 1];
            dst[x * 4 + 2] = row[x * 3 + 2];
            dst[x * 4 + 3] = 255;
        }
    }
    return out;
}

}  // namespace folivex::platform::png
