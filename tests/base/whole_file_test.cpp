// The whole-file read past the size fstat gave: a file that grew since is
// read on to its end, through the growing buffer, and stops one byte past
// the cap. (What opening answers for folders, FIFOs and missing paths is
// tested through the engine's disk file system.)
#include "platform/base/whole_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using folivex::whole_file::Status;

TEST(WholeFile, ReadsOnPastTheExpectedSizeUpToTheCap) {
    fs::path dir = fs::temp_directory_path() / ("fxwhole-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // 10000 bytes: more than two of the 4 KiB steps taken past a full buffer.
    std::vector<std::uint8_t> content(10000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    std::ofstream(dir / "f", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));

    const struct {
        const char* name;
        std::uint64_t expected_size, cap;
        Status status;
    } cases[] = {
        {"the size fstat gave", 10000, 1 << 20, Status::Ok},
        {"the file grew from nothing", 0, 1 << 20, Status::Ok},
        {"the file grew from a few bytes", 3, 1 << 20, Status::Ok},
        {"grown to exactly the cap", 3, 10000, Status::Ok},
        {"grown one byte past the cap", 3, 9999, Status::TooLarge},
        {"grown far past the cap", 0, 4096, Status::TooLarge},
        {"expected at the cap, one byte more", 9999, 9999, Status::TooLarge},
    };
    for (const auto& c : cases) {
        const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const folivex::whole_file::Fd owner(fd);
        const auto r = folivex::whole_file::read_rest(fd, c.expected_size, c.cap);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == Status::Ok) {
            EXPECT_EQ(r.bytes, content) << c.name;
        } else {
            EXPECT_EQ(r.error, EFBIG) << c.name;
            EXPECT_TRUE(r.bytes.empty()) << c.name;
        }
    }
    fs::remove_all(dir);
}

}  // namespace

// A large file is read in stretches side by side; the bytes, the end found
// and the file position after it are those of one read from where the file
// stood, whether fstat's size was exact, too large (the file shrank: the
// last stretch comes short) or too small (it grew).
TEST(WholeFile, LargeFileReadInStretchesFromAnyPosition) {
    fs::path dir = fs::temp_directory_path() / ("fxwhole-large-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr std::size_t SIZE = (std::size_t{40} << 20) + 4321;
    std::vector<std::uint8_t> content(SIZE);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12) * 7 + (i >> 20));
    std::ofstream(dir / "f", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));

    const struct {
        const char* name;
        std::size_t position;
        std::int64_t size_off;  // fstat's size against the bytes left
    } cases[] = {
        {"from the start, the size exact", 0, 0},
        {"from an odd position, the size exact", 12345, 0},
        {"the file shrank by a megabyte and more", 77, (1 << 20) + 3},
        {"the file grew by a megabyte and more", 4096, -((1 << 20) + 5)},
    };
    for (const auto& c : cases) {
        const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const folivex::whole_file::Fd owner(fd);
        ASSERT_EQ(::lseek(fd, static_cast<off_t>(c.position), SEEK_SET), static_cast<off_t>(c.position));
        const auto left = static_cast<std::int64_t>(SIZE - c.position);
        const auto r = folivex::whole_file::read_rest(fd, static_cast<std::uint64_t>(left + c.size_off), 1u << 30);
        ASSERT_EQ(r.status, Status::Ok) << c.name;
        ASSERT_EQ(r.bytes.size(), SIZE - c.position) << c.name;
        EXPECT_TRUE(
            std::equal(r.bytes.begin(), r.bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(c.position)))
            << c.name;
        std::uint8_t probe;
        EXPECT_EQ(::read(fd, &probe, 1), 0) << c.name;
    }
    fs::remove_all(dir);
}
