// The loader on real files: databases opened by name or by header, the
// refusals of what is not a regular file (without blocking), the size limits
// on sparse files, the exact error texts, cancellation, progress, the record
// built from the document, the load thread's channel, and the file probes.
#include "reader/opening/load_thread.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "format/read/image.hpp"
#include "format/read/page/page.hpp"
#include "format/read/page_text.hpp"
#include "tests/reader/binary.hpp"
#include "tests/reader/books.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace folivex;
using test::palmdoc_of_lines;
using testsupport::ByteVec;

using testsupport::write_file;

// Extending an empty file leaves a hole instead of data, so files beyond the limits of several GiB
// cost almost no disk space. A failed assertion leaves only this helper, not the test that called
// it.
void sparse_file(const fs::path& path, std::uint64_t size) {
    std::ofstream(path).close();
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// Each test gets its own fixture, hence its own folder and its own progress counters. Loads made
// within one test share progress_, so a test that needs separate counters or a cancel flag makes
// its own LoadProgress.
class Loading : public test::TempHome {
protected:
    reader::loading::LoadResult load(const fs::path& path, std::uint32_t start_page = 0) {
        return reader::loading::load_document(path, start_page, progress_);
    }
    // A load that succeeds gives "opened", so a file accepted by mistake shows up as a plain
    // difference of texts in the table of refusals.
    std::string error_of(const fs::path& path) {
        auto r = load(path);
        if (r) return "opened";
        return r.error().message();
    }
    reader::loading::LoadProgress progress_;
};

TEST_F(Loading, RefusalsAndErrorsWithTheirTexts) {
    const ByteVec doc = palmdoc_of_lines("Doc", 5000);
    ByteVec truncated(doc.begin(), doc.begin() + 120);
    // The type and creator of a Palm database sit at bytes 60 to 67 of its header, hence 60 filler
    // bytes before the eight letters that the expected message quotes.
    const std::string bad_header = std::string(60, 'x') + "BOOKMOBI" + std::string(30, 'x');
    ::mkdir((home_ / "folder.pdb").c_str(), 0755);
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here:
    // a loader that opened it that way before checking its kind would hang the test.
    ASSERT_EQ(::mkfifo((home_ / "pipe.pdb").c_str(), 0644), 0);
    write_file(home_ / "empty.PDB", "");
    write_file(home_ / "empty.txt", "");
    write_file(home_ / "bad.pdb", testsupport::to_bytes(bad_header));
    write_file(home_ / "cut.pdb", truncated);
    // The explicit length keeps the NUL and the "c" after it; built from the literal alone, the
    // view would end at "ab".
    write_file(home_ / "binary.txt", testsupport::to_bytes(std::string_view("ab\0c", 4)));
    write_file(home_ / ".pdb", testsupport::to_bytes("plain text, not a database\n"));
    // One byte over each limit is the smallest size refused. The messages divide and round down,
    // so the text limit plus one, 67108865 bytes, still prints as 65536 KiB.
    sparse_file(home_ / "huge.pdb", reader::loading::MAX_DOCUMENT_BYTES + 1);
    sparse_file(home_ / "huge.txt", reader::loading::MAX_CONVERT_BYTES + 1);

    // The expected text comes from the parser itself, given the same bytes, so this row checks
    // that the loader passes a format error on unaltered, whatever its wording.
    auto format_error = [](const ByteVec& bytes) { return read::doc::open_document(bytes).error().message(); };
    const struct {
        const char* name;
        fs::path path;
        std::string message;
    } cases[] = {
        {"missing", home_ / "none.pdb", "cannot read the file: No such file or directory"},
        {"directory", home_ / "folder.pdb", "cannot read the file: not a regular file"},
        {"fifo without a writer", home_ / "pipe.pdb", "cannot read the file: not a regular file"},
        {"character device", "/dev/zero", "cannot read the file: not a regular file"},
        {"empty database", home_ / "empty.PDB", "the file is empty"},
        {"empty text, not converted", home_ / "empty.txt", "the file is empty"},
        {"header of another kind", home_ / "bad.pdb", "not an iSilo document (type/creator BOOKMOBI)"},
        {"truncated database", home_ / "cut.pdb", format_error(truncated)},
        {"dot-first name is probed, then refused by its extension", home_ / ".pdb",
         "the file cannot be converted file: " + (home_ / ".pdb").string() +
             " reason: a Palm database, which the engine does not convert"},
        {"binary text, refused by the conversion", home_ / "binary.txt",
         "the file cannot be converted file: " + (home_ / "binary.txt").string() +
             " reason: binary content (a NUL in its first 8 KiB)"},
        {"database over 4 GiB", home_ / "huge.pdb",
         "the file is too large (4096 MB): an iSilo document never exceeds 4 GiB"},
        {"text over 64 MiB", home_ / "huge.txt",
         "the file is too large to be converted (65536 KiB, at most 65536 KiB)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.path), c.message) << c.name;
}

TEST_F(Loading, OpensAPalmDocAndBuildsItsRecord) {
    const ByteVec bytes = palmdoc_of_lines("Mon livre ", 200000);  // four pages of at most 64 KiB
    write_file(home_ / "book.pdb", bytes);
    auto r = load(home_ / "book.pdb", 1000);
    ASSERT_TRUE(r) << r.error().message();
    // The trailing space survives: a database name that is not blank is used as it stands.
    EXPECT_EQ(r->title, "Mon livre ");
    EXPECT_EQ(r->document->header().date, (read::CalendarDate{2024, 3, 5, 14, 7, 9}));
    EXPECT_EQ(r->page_count, 4u);
    EXPECT_EQ(r->current_page, 3u);  // the start page is held to the last one
    EXPECT_EQ(r->file_size, bytes.size());
    EXPECT_EQ(r->path, home_ / "book.pdb");
    EXPECT_TRUE(r->warnings.empty());
    EXPECT_FALSE(r->shown_page);
    ASSERT_TRUE(r->identity);
    // The identity holds the resolved path, whereas the path checked above is the one the caller
    // gave.
    EXPECT_EQ(r->identity->path, fs::canonical(home_ / "book.pdb"));
    EXPECT_EQ(r->identity->size, bytes.size());
    EXPECT_GT(r->identity->mtime, 0u);
    EXPECT_EQ(progress_.file_size.load(), bytes.size());
    EXPECT_EQ(progress_.bytes_read.load(), bytes.size());

    EXPECT_EQ(read::page::page_of_offset(*r->document, 0), 0u);
    // A page holds at most 65536 bytes, so offset 65600 cannot be on the first one. An offset past
    // the end of the text, as in the next check, gives the last page instead of failing.
    EXPECT_EQ(read::page::page_of_offset(*r->document, 65600), 1u);
    EXPECT_EQ(read::page::page_of_offset(*r->document, 0xFFFFFFFF), 3u);
}

TEST_F(Loading, APalmDocShorterThanItsRecord0SaysOpensWithItsNoteForTheLog) {
    // As a maker that turned CRLF into LF writes it: record 0 keeps the
    // source's 12 bytes, the records hold 10.
    testsupport::PalmDocFile f;
    // Ten bytes: 2 + 1 + 4 + 1 + 2. With its two line ends as CRLF the same text would have the 12
    // that record 0 announces.
    f.text = "un\ndeux\ntr";
    f.text_length = 12;
    write_file(home_ / "lf.pdb", f.build());
    auto r = load(home_ / "lf.pdb");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->page_count, 1u);
    EXPECT_EQ(r->warnings,
              std::vector<std::string>{"PalmDoc text of 10 bytes where record 0 says 12: the 10 bytes are read"});
}

TEST_F(Loading, OtherFilesAreConvertedInMemory) {
    // An extension the engine does not know: converted as text, since it
    // looks like text.
    write_file(home_ / "notes.md", testsupport::to_bytes("plain text,\tnot a database\n"));
    auto r = load(home_ / "notes.md");
    ASSERT_TRUE(r) << r.error().message();
    // A converted file is titled by its name without the extension, unlike a database with a blank
    // name, which takes the whole file name.
    EXPECT_EQ(r->title, "notes");
    EXPECT_EQ(r->page_count, 1u);
    // The size is that of the source, 27 bytes, not of the converted text, which is longer because
    // of its tab.
    EXPECT_EQ(r->file_size, 27u);
    EXPECT_TRUE(r->warnings.empty());
    std::vector<std::uint8_t> text;
    ASSERT_TRUE(read::page::page_text(*r->document, 0, r->document->header().text_length, text));
    // The tab stands at column 11 and is expanded to the next multiple of 8, column 16, hence five
    // spaces.
    EXPECT_EQ(std::string(text.begin(), text.end()), "plain text,     not a database\n");
    EXPECT_EQ(progress_.bytes_read.load(), 27u);
}

// A 24-bit bitmap, w x h, white with a black left half of its top row and a
// red bottom-right pixel: enough to see that a tiled image comes back whole.
ByteVec marked_bmp(std::uint32_t w, std::uint32_t h) {
    // BMP rows are padded to a multiple of four bytes: 30 pixels take 90 bytes and are stored in
    // 92.
    const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
    // The two headers take 14 + 40 = 54 bytes. Filling everything with 0xFF makes the pixels white
    // at once; the header part is then cleared, so the fields not set below are zero.
    ByteVec b(54 + std::size_t{stride} * h, 0xFF);
    const auto le = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::fill(b.begin(), b.begin() + 54, 0);
    b[0] = 'B';
    b[1] = 'M';
    // These are the offset of the pixels, the size of the second header, the width and the height,
    // each in 32 bits. The planes and the bits per pixel that follow are 16-bit fields, whose high
    // bytes are already zero.
    le(10, 54);
    le(14, 40);
    le(18, w);
    le(22, h);
    b[26] = 1;
    b[28] = 24;
    const std::size_t top = 54 + std::size_t{stride} * (h - 1);  // rows are stored bottom-up
    std::fill(b.begin() + top, b.begin() + top + (w / 2) * 3, 0);
    // The first stored row is the bottom one, so its last pixel is the bottom-right corner. Pixels
    // are stored blue, green, red, which is why the third byte is the one set.
    const std::size_t corner = 54 + std::size_t{w - 1} * 3;
    b[corner] = 0, b[corner + 1] = 0, b[corner + 2] = 0xFF;
    return b;
}

// The table covers both outcomes: 600 x 700 and 40 x 30 come back unchanged, and 2048 x 1024 is
// halved on both sides to 1024 x 512, keeping its proportions.
TEST_F(Loading, ImagesKeepTheirSizeUpToAScreenInTheReadersConversion) {
    struct Case {
        std::uint32_t w, h;            // the file's
        std::uint32_t want_w, want_h;  // the document's
    };
    // The file conversion's defaults would give 124 x 144 and 144 x 72.
    const Case cases[] = {{600, 700, 600, 700}, {2048, 1024, 1024, 512}, {40, 30, 40, 30}};
    for (const Case& c : cases) {
        // Each case overwrites the same two files, so the page always refers to the picture of the
        // current case, found beside it by its relative name.
        write_file(home_ / "diagram.bmp", marked_bmp(c.w, c.h));
        write_file(home_ / "page.html", testsupport::to_bytes("<p>Figure:<img src=\"diagram.bmp\" alt=\"d\"></p>"));
        auto r = load(home_ / "page.html");
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
        const auto entry = read::image::image_entry(*r->document, 0);
        ASSERT_TRUE(entry) << c.w;
        // The size is checked twice, in the document's image entry and in the decoded pixels,
        // since the two could disagree.
        EXPECT_EQ(entry->width, c.want_w);
        EXPECT_EQ(entry->height, c.want_h);
        const auto image = read::image::decode_image(*r->document, 0);
        ASSERT_TRUE(image) << c.w;
        ASSERT_EQ(image->width, c.want_w);
        ASSERT_EQ(image->height, c.want_h);
        // Decoded pixels are four bytes each, in rows without padding and from the top down; the
        // alpha byte is left out of the comparison.
        const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* p = &image->rgba[(std::size_t{y} * image->width + x) * 4];
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        if (c.want_w != c.w) continue;  // shrunk: the marks are blurred
        EXPECT_EQ(pixel(0, 0), (std::array<int, 3>{0, 0, 0})) << c.w;
        EXPECT_EQ(pixel(c.w - 1, 0), (std::array<int, 3>{255, 255, 255})) << c.w;
        EXPECT_EQ(pixel(c.w - 1, c.h - 1), (std::array<int, 3>{255, 0, 0})) << c.w;
        EXPECT_EQ(pixel(c.w / 2, c.h / 2), (std::array<int, 3>{255, 255, 255})) << c.w;
    }
}

TEST_F(Loading, ABlankNameGivesTheFileNameAndTheHeaderDecidesOverTheExtension) {
    // The name says text but the content has a database header. Were the extension to decide, the
    // file would be converted and titled "notes" instead of "notes.txt".
    write_file(home_ / "notes.txt", palmdoc_of_lines("   ", 10));
    auto r = load(home_ / "notes.txt", 5);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->title, "notes.txt");
    EXPECT_EQ(r->page_count, 1u);
    // Start page 5 is held to the only page there is, index 0.
    EXPECT_EQ(r->current_page, 0u);
}

TEST_F(Loading, ALargeFileIsReadWholeInChunksAndACancelStopsIt) {
    // More than two chunks, so the reading loop runs several times and ends
    // exactly at the file's end.
    const ByteVec bytes = palmdoc_of_lines("Big", 2 * reader::loading::READ_CHUNK_BYTES + 12345);
    write_file(home_ / "big.pdb", bytes);
    auto r = load(home_ / "big.pdb");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->file_size, bytes.size());
    EXPECT_EQ(r->document->file_bytes().size(), bytes.size());
    EXPECT_EQ(progress_.bytes_read.load(), bytes.size());

    reader::loading::LoadProgress cancelled;
    // The flag is set before the load starts, which keeps the outcome independent of timing. The
    // file's size is still published, as the last check shows, but the reading ends short of it.
    cancelled.cancel = true;
    auto c = reader::loading::load_document(home_ / "big.pdb", 0, cancelled);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "opening cancelled");
    EXPECT_LT(cancelled.bytes_read.load(), bytes.size());
    EXPECT_EQ(cancelled.file_size.load(), bytes.size());
}

TEST_F(Loading, MemoryThatCannotBeHadForTheWholeFileIsALoadError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    // A valid header followed by 1 GiB of holes; the reading runs in a child
    // whose address space is held to 256 MiB, so the whole file cannot fit.
    ByteVec head = palmdoc_of_lines("Big", 100);
    write_file(home_ / "big.pdb", head);
    // 1 GiB stays below the 4 GiB limit on documents, so the size check lets the file through and
    // it is the memory for it that runs out.
    ASSERT_EQ(::truncate((home_ / "big.pdb").c_str(), off_t{1} << 30), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The limit on address space covers a whole process and would starve the tests that follow, so
    // only a child takes it. The child sends its result through the pipe and leaves by _exit,
    // which skips the destructors that it shares with the parent, such as the fixture's.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{256u << 20, 256u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        reader::loading::LoadProgress progress;
        auto r = reader::loading::load_document(home_ / "big.pdb", 0, progress);
        const std::string text = r ? "opened" : r.error().message();
        [[maybe_unused]] auto n = ::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    // The reading ends when no writer is left. That is why the parent closes its own copy of the
    // write end first; with it open, this loop would never see the end of the pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal, for instance by an allocation failure that nobody caught, fails
    // here even if it wrote some text before.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text, "cannot read the file: Cannot allocate memory");
#endif
}

TEST_F(Loading, TheLoadThreadAnswersOnceAndADroppedJobCancels) {
    write_file(home_ / "a.pdb", palmdoc_of_lines("A", 100));
    auto [sender, receiver] = channel::make_channel<reader::loading::LoadResult>();
    auto progress = std::make_shared<reader::loading::LoadProgress>();
    int wakes = 0;
    // The thread's function is called directly, on the test's own thread. It has finished by the
    // next line, so the counter needs no lock and the result can be read without waiting.
    reader::loading::loader_thread(std::move(sender), home_ / "a.pdb", 0, progress, [&] { ++wakes; });
    EXPECT_EQ(wakes, 1);
    auto first = receiver.try_recv();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->has_value());
    // The sender was moved into the call and died with it: after the single result the channel
    // reports its end, not merely that it is empty.
    EXPECT_EQ(receiver.try_recv().error(), channel::RecvError::Disconnected);

    // A result nobody waits for any more is dropped; the wake-up still comes.
    auto [late_sender, late_receiver] = channel::make_channel<reader::loading::LoadResult>();
    { auto gone = std::move(late_receiver); }
    reader::loading::loader_thread(std::move(late_sender), home_ / "a.pdb", 0, progress, [&] { ++wakes; });
    EXPECT_EQ(wakes, 2);

    auto shared = std::make_shared<reader::loading::LoadProgress>();
    {
        reader::loading::LoadJob job(channel::make_channel<reader::loading::LoadResult>().second, "x.pdb", {}, shared,
                                     reader::loading::PendingNavigation{reader::loading::PendingNavigation::Plain{}});
        // Moving a job must hand over the duty to cancel. If the emptied source still held it, or
        // the move itself cancelled, a load would be stopped while its job is only being stored
        // elsewhere.
        reader::loading::LoadJob moved = std::move(job);
        EXPECT_FALSE(shared->cancel.load());
    }
    // Both objects are gone at the end of the block, and the destruction of the one that owns the
    // job raises the flag the loader reads.
    EXPECT_TRUE(shared->cancel.load());
}

// The start document's load, begun before the window: the first opening of
// that document at that page takes it, once; any other opening finds none.
TEST_F(Loading, AnEarlyLoadIsTakenOnceByItsOwnOpening) {
    write_file(home_ / "a.pdb", palmdoc_of_lines("A", 200000));
    const auto slot = reader::loading::EarlyLoadSlot::start(home_ / "a.pdb", 2);
    // The path and the page must both match. A refused request leaves the load in its slot, or the
    // matching one below would find nothing.
    EXPECT_FALSE(slot->take(home_ / "b.pdb", 2));
    EXPECT_FALSE(slot->take(home_ / "a.pdb", 0));
    auto early = slot->take(home_ / "a.pdb", 2);
    ASSERT_TRUE(early);
    EXPECT_FALSE(slot->take(home_ / "a.pdb", 2));
    // This waits for the loading thread, since the early load may still be running when it is
    // taken.
    auto result = early->receiver.recv();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->current_page, 2u);
    // The load also brings the decoded start page, and that page alone, index 2, so the first
    // display has it ready.
    ASSERT_EQ((*result)->prepared.size(), 1u);
    EXPECT_EQ((*result)->prepared[0].index, 2u);
}

TEST(LoadError, DisplayTexts) {
    const struct {
        reader::loading::LoadError error;
        std::string text;
    } cases[] = {
        {reader::loading::LoadError::read_text("the opening stopped before its end"),
         "cannot read the file: the opening stopped before its end"},
        {reader::loading::LoadError::too_large(reader::loading::MAX_DOCUMENT_BYTES + 1),
         "the file is too large (4096 MB): an iSilo document never exceeds 4 GiB"},
        {reader::loading::LoadError::too_large_to_convert(67108865, reader::loading::MAX_CONVERT_BYTES),
         "the file is too large to be converted (65536 KiB, at most 65536 KiB)"},
        {reader::loading::LoadError::cancelled(), "opening cancelled"},
        {reader::loading::LoadError::document(read::FormatError::password_protected()),
         "password-protected iSilo document: not supported"},
        // A conversion report becomes one line.
        {reader::loading::LoadError::convert("error: cannot read page\n  file: a.htm\n\n"),
         "cannot read page file: a.htm"},
        {reader::loading::LoadError::convert("warning: odd\r\n  note: x"), "warning: odd note: x"},
        {reader::loading::LoadError::convert("error:   \nsecond line"), "second line"},
    };
    // For conversion reports, a leading "error:" is dropped, the lines are trimmed, blank ones are
    // skipped and the rest are joined by a space. "error:   \nsecond line" loses its whole first
    // line that way, while a "warning:" stays.
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(FileNames, ExtensionsOfDatabasesAndOpenableFiles) {
    // Letter case is ignored and the extension must match whole, so "a.pdbx" is no database. A
    // name whose only dot comes first has no extension: ".pdb" is refused by both probes, yet
    // "dir/.hidden.txt" has a second dot and counts as text.
    const struct {
        const char* path;
        bool database, openable;
    } cases[] = {
        {"/tmp/BOOK.PDB", true, true},
        {"a.Prc", true, true},
        {"Readme.MD", false, true},
        {"x.HTML", false, true},
        {".pdb", false, false},
        {"archive.zip", false, false},
        {"a.pdbx", false, false},
        {"/tmp/..", false, false},
        {"/", false, false},
        {"noext", false, false},
        {"dir/.hidden.txt", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reader::loading::has_database_extension(c.path), c.database) << c.path;
        EXPECT_EQ(reader::loading::has_openable_extension(c.path), c.openable) << c.path;
    }
}

TEST_F(Loading, FileProbesFollowLinksAndRefuseTheRest) {
    write_file(home_ / "f.pdb", ByteVec(42, 1));
    fs::create_symlink(home_ / "f.pdb", home_ / "link.pdb");
    fs::create_directory(home_ / "d");
    // The probe answers with the size of the file, not with a yes or no; an empty result covers a
    // folder, a missing file and a device alike.
    EXPECT_EQ(reader::loading::is_regular_file(home_ / "link.pdb"), 42u);
    EXPECT_EQ(reader::loading::is_regular_file(home_ / "d"), std::nullopt);
    EXPECT_EQ(reader::loading::is_regular_file(home_ / "none"), std::nullopt);
    EXPECT_EQ(reader::loading::is_regular_file("/dev/null"), std::nullopt);

    // The folder "d" exists, so "d/.." resolves. The identity is then that of the link's target,
    // which lets two ways of naming one file compare equal.
    const auto id = reader::loading::file_identity(home_ / "d/../link.pdb");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->path, fs::canonical(home_ / "f.pdb"));
    EXPECT_EQ(id->size, 42u);
    EXPECT_EQ(reader::loading::file_identity(home_ / "none"), std::nullopt);
}

}  // namespace

TEST_F(Loading, PathsWithANulByteNeverReachTheSystem) {
    // The part before the NUL names a real file: a system call would open it.
    write_file(home_ / "f.pdb", ByteVec(42, 1));
    // The path is built by joining strings, which keeps the NUL and the "x". Calls that take a C
    // string would stop at the NUL and see only the existing "f.pdb".
    const fs::path nul = (home_ / "f.pdb").native() + std::string(1, '\0') + "x";
    EXPECT_EQ(reader::loading::is_regular_file(nul), std::nullopt);
    EXPECT_EQ(reader::loading::file_identity(nul), std::nullopt);
    reader::loading::LoadProgress progress;
    const auto r = reader::loading::load_document(nul, 0, progress);
    ASSERT_FALSE(r);
    // This is the system's text for EINVAL, in the same form as any other reading error, so
    // callers need no special case for such a path.
    EXPECT_EQ(r.error().message(), "cannot read the file: Invalid argument");
}
