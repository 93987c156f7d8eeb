// The file-system seam: what the disk answers for files, folders, FIFOs and
// files past the cap, the in-memory tree answering the same, and the
// per-thread choice between them.
#include "engine/convert/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using namespace folivex::convert::files;

namespace {

// Owns a fresh directory for one test. The destructor removes it with its content, also when a
// failed ASSERT returns from the test early.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp needs a writable buffer ending in six X's and fills in the name there, so the
        // path is kept in a string of its own and not passed as a temporary's c_str().
        std::string tmpl = (fs::temp_directory_path() / "fxfiles-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// The four kinds of path are a regular file, a folder, a FIFO and nothing at all. read_file and
// metadata are asked about the same ones, so their answers can be compared.
TEST(DiskFiles, ReadsRegularFilesAndRefusesEverythingElse) {
    TempDir t;
    folivex::testsupport::write_file(t.path / "a.txt", std::string_view("hello"));
    folivex::testsupport::write_file(t.path / "empty", std::string_view(""));
    fs::create_directory(t.path / "pics");
    ASSERT_EQ(::mkfifo((t.path / "pipe").c_str(), 0600), 0);
    DiskFileSystem d;

    auto r = d.read_file((t.path / "a.txt").string());
    EXPECT_EQ(r.status, ReadStatus::Ok);
    EXPECT_EQ(text(r.bytes), "hello");
    // An empty file is a successful read of no bytes, to be told from a missing one by the status,
    // not by the size.
    r = d.read_file((t.path / "empty").string());
    EXPECT_EQ(r.status, ReadStatus::Ok);
    EXPECT_TRUE(r.bytes.empty());
    // A FIFO without a writer answers at once instead of blocking.
    EXPECT_EQ(d.read_file((t.path / "pipe").string()).status, ReadStatus::NotRegular);
    // read_file gives a folder and a FIFO the same status. Code that must tell them apart asks
    // metadata, which answers Directory and Other below.
    EXPECT_EQ(d.read_file((t.path / "pics").string()).status, ReadStatus::NotRegular);
    EXPECT_EQ(d.read_file((t.path / "nothing").string()).status, ReadStatus::Missing);
    // The path goes through a regular file as if it were a folder. That is an error of another
    // kind on the system's side, yet it is reported as Missing like a plain absent name.
    EXPECT_EQ(d.read_file((t.path / "a.txt/x").string()).status, ReadStatus::Missing);

    EXPECT_EQ(d.metadata((t.path / "a.txt").string()).kind, EntryKind::Regular);
    EXPECT_EQ(d.metadata((t.path / "a.txt").string()).size, 5u);
    EXPECT_EQ(d.metadata((t.path / "pics").string()).kind, EntryKind::Directory);
    EXPECT_EQ(d.metadata((t.path / "pipe").string()).kind, EntryKind::Other);
    EXPECT_EQ(d.metadata((t.path / "nothing").string()).kind, EntryKind::Missing);
}

TEST(DiskFiles, CapsTheSizeAtSixtyFourMebibytes) {
    TempDir t;
    // Creates an empty file, then extends it to the size wanted, so no content has to be written
    // even for 64 MiB. It returns the path in the form read_file takes.
    const auto write_sparse = [&](const char* name, std::uint64_t size) {
        std::ofstream(t.path / name).close();
        fs::resize_file(t.path / name, size);
        return (t.path / name).string();
    };
    DiskFileSystem d;
    // The cap is inclusive: 64 << 20 is 67108864 bytes, and a file of just that size is read in
    // full.
    const auto at_cap = d.read_file(write_sparse("cap", 64u << 20));
    EXPECT_EQ(at_cap.status, ReadStatus::Ok);
    EXPECT_EQ(at_cap.bytes.size(), 64u << 20);
    // One byte more is refused outright: the status, an error number and no bytes, so a caller
    // never gets a truncated file.
    const auto past = d.read_file(write_sparse("past", (64u << 20) + 1));
    EXPECT_EQ(past.status, ReadStatus::TooLarge);
    EXPECT_EQ(past.error, EFBIG);
    EXPECT_TRUE(past.bytes.empty());
}

TEST(DiskFiles, ListsAFolderWithoutDotEntries) {
    TempDir t;
    folivex::testsupport::write_file(t.path / "B", std::string_view("x"));
    fs::create_directory(t.path / "a");
    DiskFileSystem d;
    auto names = d.list_directory(t.path.string());
    ASSERT_TRUE(names);
    // A directory is listed in no promised order, so the names are sorted before they are
    // compared. The sort goes by byte value, which puts "B" before "a".
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"B", "a"}));
    // A regular file or a missing path gives no list, which differs from the empty list an empty
    // folder would give.
    EXPECT_FALSE(d.list_directory((t.path / "B").string()));
    EXPECT_FALSE(d.list_directory((t.path / "none").string()));
    EXPECT_EQ(d.current_directory(), fs::current_path().string());
}

// Puts the questions of the disk tests to the in-memory tree. Other tests rely on that tree in
// place of the disk, so its statuses have to match.
TEST(MemoryFiles, AnswersLikeTheDisk) {
    MemoryFileSystem m;
    m.add_file("/d/a.txt", std::string_view("hello"));
    m.add_special("/d/pipe");
    m.add_directory("/d/sub");
    // One byte past the cap, with the content really allocated: the tree applies the same 64 MiB
    // limit as the disk.
    m.add_file("/d/big", Bytes((64u << 20) + 1));
    // Gives the relative "a.txt" below its meaning; it becomes "/d/a.txt".
    m.set_current_directory("/d");

    EXPECT_EQ(text(m.read_file("/d/a.txt").bytes), "hello");
    EXPECT_EQ(text(m.read_file("a.txt").bytes), "hello");
    // The doubled slash and "." are dropped and "sub/.." cancels out, leaving "/d/a.txt".
    EXPECT_EQ(text(m.read_file("//d/./sub/../a.txt").bytes), "hello");
    EXPECT_EQ(m.read_file("/d/pipe").status, ReadStatus::NotRegular);
    EXPECT_EQ(m.read_file("/d/sub").status, ReadStatus::NotRegular);
    EXPECT_EQ(m.read_file("/d/big").status, ReadStatus::TooLarge);
    EXPECT_EQ(m.read_file("/d/none").status, ReadStatus::Missing);
    // "/d" was never added itself: adding an entry below it is enough to make it a directory.
    EXPECT_EQ(m.metadata("/d").kind, EntryKind::Directory);
    EXPECT_EQ(m.metadata("/d/a.txt").size, 5u);
    // The tree lists in sorted order, although "big" was added last, so unlike the disk's list
    // this one is compared directly.
    EXPECT_EQ(*m.list_directory("/d"), (std::vector<std::string>{"a.txt", "big", "pipe", "sub"}));
    EXPECT_EQ(*m.list_directory("/"), (std::vector<std::string>{"d"}));
    EXPECT_FALSE(m.list_directory("/d/a.txt"));
}

// The work is done on the text alone, with no lookup on disk. The base serves relative paths only,
// and with an empty base a relative path stays relative. A ".." that has nothing left to remove is
// dropped: "../../.." on "/c" ends at "/", and "../a" without a base becomes "a". Names such as
// ".x", "..y" and "..." are ordinary.
TEST(FilesSeam, NormalisesPathsLexically) {
    struct Case {
        const char* path;
        const char* base;
        const char* want;
    } cases[] = {
        {"/a/b", "/cwd", "/a/b"},
        {"a/b", "/cwd", "/cwd/a/b"},
        {"a//b/", "/", "/a/b"},
        {"a/../b", "/c", "/c/b"},
        {"a/./b", "/c", "/c/a/b"},
        {"../../..", "/c", "/"},
        {"/..", "", "/"},
        {"a/b", "", "a/b"},
        {"../a", "", "a"},
        {"", "/c/d", "/c/d"},
        {"", "", ""},
        {"///x", "/c", "/x"},
        {"/a/.", "", "/a"},
        {"/a/..", "", "/"},
        {"/a/", "", "/a"},
        {"/.x/..y/...", "", "/.x/..y/..."},
        {"/./a", "", "/a"},
        {"/", "/c", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_path(c.path, c.base), c.want) << c.path << " on " << c.base;
}

// A normal path starts with "/", has no empty, "." or ".." component, and does not end in "/"
// unless it is the root itself.
TEST(FilesSeam, KnowsWhichPathsAreAlreadyNormal) {
    const struct {
        std::string_view path;
        bool normal;
    } cases[] = {
        {"/", true},   {"/a/b", true}, {"/.x", true},     {"/a/..b", true}, {"/a/...", true},
        {"", false},   {"a/b", false}, {"//a", false},    {"/a/", false},   {"/a//b", false},
        {"/.", false}, {"/..", false}, {"/a/./b", false}, {"/a/..", false}, {"/a/.", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_normal_absolute(c.path), c.normal) << c.path;
        // Ties the two functions together: an absolute path is normal exactly when normalising
        // leaves it unchanged. Relative paths are kept out, since "a/b" with an empty base is also
        // unchanged and yet is not normal.
        if (c.path.starts_with('/')) {
            EXPECT_EQ(normalise_path(c.path, {}) == c.path, c.normal) << c.path;
        }
    }
}

// Long paths are screened sixteen bytes at a time: a "//", "." or ".."
// component is found wherever it falls against those steps, and names that
// only begin with dots stay normal.
TEST(FilesSeam, FindsAnOddComponentAnywhereInALongPath) {
    const struct {
        std::string_view inserted;
        bool normal;
    } cases[] = {
        {"/", false}, {"/.", false}, {"/..", false}, {"/.x", true}, {"/..y", true}, {"/...", true}, {"/z", true},
    };
    // The uneven lengths put the joints at 0, 2, 5, 9, 14, 16, 23, 26, 34, 36 and 40, so the
    // insertion lands at different places within a sixteen-byte step. At 14, "/.." takes bytes 14
    // to 16 and crosses from one step into the next.
    const std::string components[] = {"/a", "/bb", "/ccc", "/dddd", "/e", "/ffffff", "/gg", "/hhhhhhh", "/i", "/jjj"};
    for (const auto& c : cases) {
        // The bound is inclusive: the last round puts the insertion behind the final component,
        // where the inner loop never reaches.
        for (std::size_t at = 0; at <= std::size(components); ++at) {
            std::string path;
            for (std::size_t i = 0; i < std::size(components); ++i) {
                if (i == at) path += c.inserted;
                path += components[i];
            }
            if (at == std::size(components)) path += c.inserted;
            // A path ending in '/' is never normal, whatever the screening.
            const bool want = c.normal && !path.ends_with('/');
            EXPECT_EQ(is_normal_absolute(path), want) << path;
        }
    }
}

}  // namespace
