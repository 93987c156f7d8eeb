// The file conversion entry: its checks before the driver, their report
// texts, the document name, and the report of a driver failure.
#include "engine/convert/entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/convert/files.hpp"
#include "tests/support/converted_document.hpp"

namespace folivex::convert {
namespace {

// Builds the full report expected for a refused conversion: a fixed first line, then the file and
// the reason, each indented by two spaces, with no newline at the end. The caller passes the name
// as the report shows it, which can differ from the path that was asked for.
std::string refusal(std::string_view file, std::string_view reason) {
    return "error: the file cannot be converted\n  file: " + std::string(file) + "\n  reason: " + std::string(reason);
}

// Each row pairs a path with the exact report it must give. The rows also fix the order of the
// checks: a path that is both missing and badly encoded is reported as not found, so existence is
// settled before the name is judged.
TEST(Entry, RefusalsBeforeTheDriver) {
    convert::files::MemoryFileSystem fs;
    fs.add_directory("/t/dir");
    fs.add_special("/t/pipe");
    fs.add_file("/t/x.png", std::string_view("x"));
    // Appending a char keeps the NUL, since std::string counts its length, so the file holds
    // eleven bytes and the NUL is the last.
    fs.add_file("/t/nul.txt", std::string(10, 'a') + '\0');
    fs.add_file("/t/one_nul", std::string(1, '\0'));
    // A lone E9 byte is not valid UTF-8. Reports show it as U+FFFD, the bytes EF BF BD.
    fs.add_file("/t/\xE9.txt", std::string_view("x"));
    fs.add_file("/t/" + std::string(300, 'a') + ".txt", std::string_view("x"));
    // A path of 259 characters passes the name check; 260 do not.
    const std::string p259 = "/t/" + std::string(252, 'b') + ".txt";
    // The lengths add up as 3 for "/t/", 252 or 253 letters and 4 for ".txt", which gives 259 and
    // 260.
    const std::string p260 = "/t/" + std::string(253, 'b') + ".txt";
    fs.add_file(p259, std::string_view("x"));
    fs.add_file(p260, std::string_view("x"));
    std::string deep = "/t";
    while (deep.size() < 1900) deep += "/" + std::string(200, ' ');
    fs.add_file(deep + "/a.txt", std::string_view("x"));
    const FileOptions in_tree = testsupport::reading(fs);

    // A folder and a FIFO are reported as not found, just like a path that does not exist.
    // "/t/X.PNG" finds "/t/x.png", and the report then gives the name as the tree spells it.
    const std::pair<std::string, std::string> rows[] = {
        {"/t/none.txt", "error: file not found\n  file: /t/none.txt"},
        {"/t/dir", "error: file not found\n  file: /t/dir"},
        {"/t/pipe", "error: file not found\n  file: /t/pipe"},
        {"/u/\xFF.txt", "error: file not found\n  file: /u/\xEF\xBF\xBD.txt"},
        {"/t/x.png", refusal("/t/x.png", "an image file, which the engine converts only inside a page")},
        {"/t/X.PNG", refusal("/t/x.png", "an image file, which the engine converts only inside a page")},
        {"/t/nul.txt", refusal("/t/nul.txt", "binary content (a NUL in its first 8 KiB)")},
        {"/t/one_nul", refusal("/t/one_nul", "binary content (a NUL in its first 8 KiB)")},
        {"/t/\xE9.txt", refusal("/t/\xEF\xBF\xBD.txt", "a path the converter cannot name (not UTF-8)")},
        {p260, refusal(p260, "a path the converter cannot name (longer than 259 characters)")},
        {deep + "/a.txt",
         refusal(deep + "/a.txt", "a path the converter cannot name (its file URL is over 2048 bytes)")},
    };
    // The assertion on failure comes first because error() may be read only when the result holds
    // no value.
    for (const auto& [path, report] : rows) {
        const auto r = convert_file_with(path, in_tree);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), report) << path;
    }
    // Past the name check, the driver's own answer follows.
    const auto ok = convert_file_with(p259, in_tree);
    // Success is accepted as well as another error: the row tests the length limit alone, so only
    // the name check's reason is ruled out.
    if (!ok) {
        EXPECT_EQ(ok.error().find("a path the converter cannot name"), std::string::npos);
    }
}

// Converts each source twice, by its path and from bytes handed over, and expects the same
// outcome: equal documents and warnings, or equal error texts.
TEST(Entry, BytesTheHostReadAreCheckedAndConvertedAsTheFileWouldBe) {
    // The bytes given are converted: the file system is not asked for them.
    ::setenv("SOURCE_DATE_EPOCH", "0", 1);  // both documents dated alike
    // One page that converts, then one source for each of four refusals: a NUL, an image name, a
    // name that is not UTF-8, and a path of 3 + 253 + 4 = 260 characters.
    const std::pair<std::string, std::string> files[] = {
        {"/t/a.html", "<p>Cl\xC3\xA9 <a href=\"b.htm\">b</a>"},
        {"/t/nul.txt", std::string(10, 'a') + '\0'},
        {"/t/x.png", "x"},
        {"/t/\xE9.txt", "x"},
        {"/t/" + std::string(253, 'b') + ".txt", "x"},
    };
    for (const auto& [path, text] : files) {
        convert::files::MemoryFileSystem with_file;
        with_file.add_file(path, std::string_view(text));
        std::expected<ConvertedFile, std::string> by_path;
        by_path = convert_file_with(path, testsupport::reading(with_file));
        // This tree holds no files, so a lookup of the source here would find it missing, and the
        // two results could agree only if that did not matter.
        convert::files::MemoryFileSystem empty;
        const auto by_bytes =
            convert_read_file(path, convert::files::Bytes(text.begin(), text.end()), testsupport::reading(empty));
        // The two must agree on success before either value or error is read below, since the
        // branch is chosen from by_path alone.
        ASSERT_EQ(by_bytes.has_value(), by_path.has_value()) << path;
        if (by_path) {
            EXPECT_EQ(by_bytes->bytes, by_path->bytes) << path;
            EXPECT_EQ(by_bytes->warnings, by_path->warnings) << path;
        } else {
            EXPECT_EQ(by_bytes.error(), by_path.error()) << path;
        }
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
}

// In UTF-16 each ASCII character carries a NUL byte, so these files would fall to the check for a
// NUL in the first 8 KiB if the mark were not looked at first.
TEST(Entry, PagesAndTextsBehindAUtf16MarkAreTextNotBinary) {
    convert::files::MemoryFileSystem fs;
    // "<p>Clé" in UTF-16, little- and big-endian, each behind its mark; a
    // text, and one of no known kind, the same.
    fs.add_file("/t/le.html", std::string_view("\xFF\xFE<\0p\0>\0C\0l\0\xE9\0", 14));
    // The length is given because the literal contains NULs: a view made from the pointer alone
    // would end at the first. The mark takes 2 bytes and the six characters 12, hence 14.
    fs.add_file("/t/be.htm", std::string_view("\xFE\xFF\0<\0p\0>\0C\0l\0\xE9", 14));
    fs.add_file("/t/le.txt", std::string_view("\xFF\xFE<\0p\0>\0C\0l\0\xE9\0", 14));
    fs.add_file("/t/be", std::string_view("\xFE\xFF\0<\0p\0>\0C\0l\0\xE9", 14));
    const FileOptions in_tree = testsupport::reading(fs);
    for (const char* path : {"/t/le.html", "/t/be.htm", "/t/le.txt", "/t/be"}) {
        const auto r = convert_file_with(path, in_tree);
        EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error());
    }
}

// A file with no bytes and one with only a byte order mark both pass the checks on name and
// content. They fail for want of text, in the same three-line report as the earlier refusals.
TEST(Entry, AFailureOfTheWholeDocumentNamesTheSource) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/t/empty.txt", std::string_view());
    fs.add_file("/t/mark.txt", std::string_view("\xFE\xFF"));
    const FileOptions in_tree = testsupport::reading(fs);
    for (const char* path : {"/t/empty.txt", "/t/mark.txt"}) {
        const auto r = convert_file_with(path, in_tree);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), refusal(path, "no text at all: the document would be empty"));
    }
}

// A relative path is looked up from the tree's current directory. An image is used because its
// refusal shows that the file was found, where a failed lookup would say "file not found".
TEST(Entry, RelativePathsAreConvertedFromTheCurrentDirectory) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/home/u/doc/x.png", std::string_view("x"));
    fs.set_current_directory("/home/u/doc");
    const FileOptions in_tree = testsupport::reading(fs);
    // The note keeps the path as given.
    EXPECT_EQ(convert_file_with("x.png", in_tree).error(),
              refusal("x.png", "an image file, which the engine converts only inside a page"));
    // Resolves to /home/u/doc/x.png: ".." leaves doc, "doc" enters it again and "." changes
    // nothing.
    EXPECT_EQ(convert_file_with("../doc/./x.png", in_tree).error(),
              refusal("../doc/./x.png", "an image file, which the engine converts only inside a page"));
}

// Runs on the real disk, through the overload that takes no options, so the size comes from an
// actual file.
TEST(Entry, SourcesLargerThanTheCapCannotBeRead) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char dir[] = "/tmp/fxentry-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/big.txt";
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // 102480 * 1024 bytes make exactly the 102480 KiB of the report, with nothing to round.
        ASSERT_EQ(::ftruncate(::fileno(f), std::int64_t{102480} * 1024), 0);  // sparse
        std::fclose(f);
    }
    const auto r = convert_file(path);
    ASSERT_FALSE(r);
    // The size and the limit, as the reader gives them.
    EXPECT_EQ(r.error(), refusal(path, "too large to be converted (102480 KiB, at most 65536 KiB)"));
    // One byte past the cap counts as a KiB more.
    {
        // Mode "w" empties the file first, so its size is then set by the new ftruncate alone.
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // 67108865 bytes are 65536 KiB and one byte, which the report rounds up to 65537. Rounded
        // down, it would name a size equal to the limit it calls exceeded.
        ASSERT_EQ(::ftruncate(::fileno(f), (std::int64_t{64} << 20) + 1), 0);
        std::fclose(f);
    }
    EXPECT_EQ(convert_file(path).error(), refusal(path, "too large to be converted (65537 KiB, at most 65536 KiB)"));
    std::filesystem::remove_all(dir);
}

// The name is the last path component without its last extension: "a.b.txt" gives "a.b". A leading
// dot starts no extension, so ".profile" stays whole, and "..", "/" and an empty path give an
// empty name.
TEST(Entry, DocumentNames) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"/t/notes.txt", "notes"},
        {"/t/.profile", ".profile"},
        {"/t/a.b.txt", "a.b"},
        {"notes", "notes"},
        {"/t/iSilo.htm", "iSilo"},
        {"/", ""},
        {"/t/..", ""},
        {"", ""},
    };
    for (const auto& [path, name] : rows) EXPECT_EQ(file_stem(path), name) << path;
}

}  // namespace
}  // namespace folivex::convert
