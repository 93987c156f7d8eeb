// Oracle plumbing: a temporary input file, popen for the output, and a small
// reader of the binary PNM formats the tools answer in.
#include "tests/support/netpbm.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace folivex::testsupport {

bool have_programs(const std::vector<std::string>& names) {
    // The shell's command -v exits with a nonzero status for a name it can't find. The first such
    // name ends the search; an empty list answers true.
    for (const std::string& n : names) {
        const std::string cmd = "command -v " + n + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> run_filter(const std::string& command,
                                                    const std::vector<std::uint8_t>& input) {
    // popen connects one direction only, so the input goes through a file. This also avoids a
    // deadlock in which both sides wait on full pipes. mkstemp fills in the X's, which is why the
    // path is a writable array.
    char path[] = "/tmp/folivex-filter-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::nullopt;
    // A short write counts as a failure: the command is not run, but control still reaches the
    // unlink below.
    const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    std::optional<std::vector<std::uint8_t>> out;
    if (written) {
        // The parentheses apply both redirections to the whole command, so in a pipeline the first
        // program reads the file and the errors of all of them are dropped.
        const std::string line = "(" + command + ") < " + path + " 2>/dev/null";
        if (FILE* p = popen(line.c_str(), "r")) {
            std::vector<std::uint8_t> bytes;
            std::uint8_t buf[65536];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) bytes.insert(bytes.end(), buf, buf + n);
            // The output is read to its end before pclose waits for the shell. It is kept only
            // after a normal exit with status 0; for a pipeline that is the status of its last
            // program.
            const int status = pclose(p);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) out = std::move(bytes);
        }
    }
    unlink(path);
    return out;
}

namespace {

// Reads the next header number, skipping white space and comments.
std::optional<std::uint32_t> number(const std::vector<std::uint8_t>& f, std::size_t& at) {
    // A comment is skipped up to its newline, which the next round takes as white space, so
    // comments and blanks may alternate.
    while (at < f.size() && (f[at] == ' ' || f[at] == '\n' || f[at] == '\r' || f[at] == '\t' || f[at] == '#')) {
        if (f[at] == '#')
            while (at < f.size() && f[at] != '\n') ++at;
        else
            ++at;
    }
    if (at >= f.size() || f[at] < '0' || f[at] > '9') return std::nullopt;
    std::uint32_t v = 0;
    while (at < f.size() && f[at] >= '0' && f[at] <= '9') v = v * 10 + (f[at++] - '0');
    return v;
}

}  // namespace

std::optional<RgbImage> parse_pnm(const std::vector<std::uint8_t>& f) {
    if (f.size() < 2 || f[0] != 'P' || (f[1] != '4' && f[1] != '5' && f[1] != '6')) return std::nullopt;
    const char kind = static_cast<char>(f[1]);
    std::size_t at = 2;
    // The declarators are evaluated left to right, and both move the shared position, so the width
    // is read before the height.
    const auto w = number(f, at), h = number(f, at);
    if (!w || !h) return std::nullopt;
    // A P4 header has no maximum value, so none is read for it; the other two kinds must give one.
    std::uint32_t maxval = 1;
    if (kind != '4') {
        const auto m = number(f, at);
        // Zero would be a divisor below, and above 255 a sample takes two bytes, which the raster
        // loop doesn't read.
        if (!m || *m == 0 || *m > 255) return std::nullopt;
        maxval = *m;
    }
    ++at;  // the single white space before the raster
    RgbImage img{*w, *h, {}};
    img.rgb.reserve(std::size_t{*w} * *h * 3);
    if (kind == '4') {
        // P4 rows start on a byte boundary: a width of 10 takes 2 bytes per row.
        const std::size_t row = (*w + 7) / 8;
        if (f.size() < at + row * *h) return std::nullopt;
        for (std::uint32_t y = 0; y < *h; ++y)
            for (std::uint32_t x = 0; x < *w; ++x) {
                // The leftmost pixel is the highest bit, so x = 10 tests bit 0x20 of the row's
                // second byte.
                const bool black = f[at + y * row + x / 8] & (0x80 >> (x % 8));
                img.rgb.insert(img.rgb.end(), 3, black ? 0 : 255);
            }
        return img;
    }
    const std::size_t channels = kind == '5' ? 1 : 3;
    if (f.size() < at + channels * *w * *h) return std::nullopt;
    for (std::size_t i = 0; i < std::size_t{*w} * *h; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            // A grey sample is read three times to fill red, green and blue.
            const std::uint32_t v = f[at + i * channels + (channels == 1 ? 0 : c)];
            // Scales to 0..255, rounding down: with a maximum of 15, sample 7 becomes 119.
            img.rgb.push_back(static_cast<std::uint8_t>(v * 255 / maxval));
        }
    return img;
}

// The samples are appended as they come, so rgb must hold width * height * 3 bytes for the header
// to be true.
std::vector<std::uint8_t> make_ppm(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb) {
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

}  // namespace folivex::testsupport
