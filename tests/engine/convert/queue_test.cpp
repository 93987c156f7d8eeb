// The page queue: source URLs, registration, the next page, admission,
// fetching, kinds, the text sniff and the document charset.
#include "engine/convert/queue.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/convert/files.hpp"
#include "tests/support/png_file.hpp"

namespace folivex::convert {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(PageQueue, SourcePathsToFileUrls) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"/tmp/a b.htm", "file:////tmp/a%20b.htm"},
        {"\\\\srv\\share\\x.htm", "file://srv/share/x.htm"},
        {"", "file:///"},
        {"\\\\", "file://///"},  // two bytes: not a UNC path
        {"\\x", "file:////x"},
        {"/t/é#?%:;@[]^`{|}~\x7F\"&+,", "file:////t/%C3%A9%23%3F%25%3A%3B%40%5B%5D%5E%60%7B%7C%7D~%7F%22%26%2B%2C"},
        {"/t/a-b_c.d!$'()*=", "file:////t/a-b_c.d!%24'()*%3D"},
    };
    for (const auto& [path, url] : rows) {
        const auto got = path_to_file_url(path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(*got, url) << path;
    }
    // A lone E9 byte is not a complete UTF-8 sequence; the path is refused instead of being
    // escaped as raw bytes.
    const auto not_utf8 = path_to_file_url("/t/\xE9.txt");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message(), "a source path that is not UTF-8");

    // 8 bytes of head: a path of 2040 bytes makes 2048, one more is refused.
    const std::string longest = "/" + std::string(2039, 'a');
    EXPECT_EQ(path_to_file_url(longest).value().size(), 2048u);
    EXPECT_EQ(path_to_file_url(longest + "a").error(), engine::EngineError(convert::Status::URL_TOO_LONG));
    // Escapes count three bytes each.
    EXPECT_EQ(path_to_file_url("/" + std::string(682, ' ')).error(),
              engine::EngineError(convert::Status::URL_TOO_LONG));
    // 8 + 1 + 679 * 3 + 1 = 2047, just inside the limit.
    EXPECT_EQ(path_to_file_url("/" + std::string(679, ' ') + "a").value().size(), 2047u);
}

TEST(PageQueue, InlinePagesMatchComponentByComponent) {
    const InlinePage pages[] = {{"a/b", bytes("1")}, {"/a/b", bytes("2")}, {"/a//b/", bytes("3")}};
    // Doubled slashes separate the same components, so the relative page is found.
    EXPECT_EQ(find_page_override(pages, "a//b")->bytes, bytes("1"));
    // A "." in the middle is passed over. The leading slash counts, so this finds the absolute
    // page and not "a/b".
    EXPECT_EQ(find_page_override(pages, "/a/./b")->bytes, bytes("2"));
    EXPECT_EQ(find_page_override(pages, "//a/b")->bytes, bytes("2"));
    EXPECT_EQ(find_page_override(pages, "a/c"), nullptr);
    // A "." at the start is not passed over, unlike one in the middle.
    EXPECT_EQ(find_page_override(pages, "./a/b"), nullptr);
}

// A name table filled by hand. Tests use the index add() returns as the slot, and a name without a
// referrer stands for a source.
struct Table {
    doc::builder::Builder b;
    std::uint32_t add(std::string_view url, std::uint32_t depth = 0, std::uint32_t referrer = doc::builder::NONE) {
        doc::builder::NameEntry e;
        e.depth = depth;
        e.referrer = referrer;
        return doc::builder::add_name(b, bytes(url), e).value().index;
    }
};

TEST(PageQueue, RegistrationAndTheNextPage) {
    Table t;
    // Set before registering, because a registered page takes its referrer from the builder.
    t.b.referrer = 7;
    const auto first = Converter::register_page(t.b, bytes("file:////t/a.txt"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->added);
    EXPECT_EQ(t.b.name_entries[first->index].referrer, 7u);
    EXPECT_EQ(t.b.name_entries[first->index].depth, 0u);
    // The same URL again is no error: it gives back the old index, with added false, so the table
    // does not grow.
    const auto again = Converter::register_page(t.b, bytes("file:////t/a.txt"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->added);
    EXPECT_EQ(again->index, first->index);

    const std::uint32_t converted = t.add("file:////t/b.txt");
    const std::uint32_t excluded = t.add("file:////t/c.txt", 1, 0);
    const std::uint32_t waiting = t.add("file:////t/d.txt", 2, 0);
    // A name with a target is already converted, and the search must pass over it.
    t.b.name_entries[converted].target = 0;
    t.b.name_entries[excluded].flags = doc::builder::NAME_EXCLUDED;
    QueuedPage next;
    // From index 1 the search passes the converted name and the excluded one and stops at the
    // third. Depth and referrer come along from its table entry.
    ASSERT_EQ(Converter::next_page_into(t.b, 1, next), Converter::Next::Found);
    EXPECT_EQ(next.index, waiting);
    const auto url = next.url.bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(url.begin(), url.end()), bytes("file:////t/d.txt"));
    ASSERT_TRUE(next.url.split()) << "the page's URL is taken apart as it leaves the queue";
    EXPECT_EQ(next.url.parts(), *link::split_url(url));
    EXPECT_EQ(next.depth, 2u);
    EXPECT_EQ(next.referrer, 0u);
    QueuedPage none;
    // The search runs forward only: nothing waits after this name, although it is still waiting
    // itself.
    EXPECT_EQ(Converter::next_page_into(t.b, waiting + 1, none), Converter::Next::None);
    // A start far past the end is the same as an empty queue, not an error.
    EXPECT_EQ(Converter::next_page_into(t.b, 1000, none), Converter::Next::None);
    // Taken into the room of a longer page's URL, a page is as taken fresh.
    const std::uint32_t longer_url = t.add("http://host:8080/t/some/longer/path.txt?query=1#frag", 1, 0);
    QueuedPage reused;
    ASSERT_EQ(Converter::next_page_into(t.b, longer_url, reused), Converter::Next::Found);
    // The shorter URL must replace every part of the longer one. A port, query or fragment left
    // behind would make the parts differ from those of the fresh page.
    ASSERT_EQ(Converter::next_page_into(t.b, waiting, reused), Converter::Next::Found);
    EXPECT_TRUE(std::ranges::equal(reused.url.bytes(), next.url.bytes()));
    EXPECT_EQ(reused.url.parts(), next.url.parts());
    EXPECT_EQ(reused.index, waiting);
    EXPECT_EQ(reused.depth, 2u);
    EXPECT_EQ(reused.referrer, 0u);
    EXPECT_EQ(Converter::next_page_into(t.b, longer_url + 1, reused), Converter::Next::None);

    Table longer;
    // 9 + 2039 = 2048 bytes. The table accepts this name, but taking it as the next page gives
    // NameTooLong, which a caller can tell apart from an empty queue.
    longer.add("file:////" + std::string(2039, 'a'));
    QueuedPage too_long;
    EXPECT_EQ(Converter::next_page_into(longer.b, 0, too_long), Converter::Next::NameTooLong);
}

TEST(PageQueue, HostRuleComparesSchemesByBytesAndHostsWithoutCase) {
    Table t;
    const std::uint32_t s = t.add("http://Example.COM/a.htm");
    // False means that the URL stays on the slot's host, true that it leaves it; here the hosts
    // differ only in case.
    EXPECT_EQ(url_matches_slot(t.b, s, bytes("http://example.com/b.htm")), false);
    // The host is the same, but the scheme is compared byte by byte, so capitals alone count as
    // leaving.
    EXPECT_EQ(url_matches_slot(t.b, s, bytes("HTTP://example.com/b.htm")), true);
    EXPECT_EQ(url_matches_slot(t.b, s, bytes("http://other.com/b.htm")), true);
    // Without a slot there is no host to leave, while an index past the table, in the next check,
    // counts as leaving.
    EXPECT_EQ(url_matches_slot(t.b, doc::builder::NONE, bytes("http://other.com/")), false);
    EXPECT_EQ(url_matches_slot(t.b, 99, bytes("http://example.com/")), true);
}

TEST(PageQueue, Admission) {
    Table t;
    link::path_lookup::Lookups lookups(files::disk());
    const std::uint32_t source = t.add("file:////t/s/index.htm");
    const std::uint32_t same = t.add("file:////t/s/sub/a.htm", 1, source);
    const std::uint32_t outside = t.add("file:////t/other.htm", 1, source);
    const std::uint32_t offhost = t.add("http://h/x.htm", 1, source);
    // Makes the queued page straight from its table entry, so a page can be tested without
    // searching the queue for it.
    auto page = [&](std::uint32_t i) {
        const doc::builder::NameEntry& e = t.b.name_entries[i];
        return QueuedPage{t.b.name_list[i], i, e.depth, e.referrer};
    };
    // The defaults of the file entry: depth 0 only.
    LoopParameters defaults{0, 1, true, false, 1};
    EXPECT_EQ(admit_page(lookups, t.b, defaults, page(source)), Admission::Admit);
    // The page is one link deep and the first parameter allows 0; with 3 in its place, below, the
    // same page is admitted.
    EXPECT_EQ(admit_page(lookups, t.b, defaults, page(same)), Admission::Skip);

    LoopParameters deeper{3, 0, false, false, 1};
    EXPECT_EQ(admit_page(lookups, t.b, deeper, page(same)), Admission::Admit);
    EXPECT_EQ(admit_page(lookups, t.b, deeper, page(outside)), Admission::Admit);
    EXPECT_EQ(admit_page(lookups, t.b, deeper, page(offhost)), Admission::Skip);

    LoopParameters folder{3, 3, false, true, 1};
    EXPECT_EQ(admit_page(lookups, t.b, folder, page(same)), Admission::Admit);
    // /t/other.htm is not below /t/s/, the folder of the source, whereas sub/a.htm is.
    EXPECT_EQ(admit_page(lookups, t.b, folder, page(outside)), Admission::Skip);

    // Other hosts followed: one step off the source's host is allowed by
    // depth 1, not by depth 0 (with the link limit above it).
    LoopParameters offsite1{3, 1, true, false, 1};
    EXPECT_EQ(admit_page(lookups, t.b, offsite1, page(offhost)), Admission::Admit);
    // Reached through offhost and on yet another host, this page is two steps away from the
    // source's host: too far for a limit of 1, within a limit of 2. Its link depth of 2 is under 3
    // both times, so only the host limit decides.
    const std::uint32_t twice = t.add("http://g/y.htm", 2, offhost);
    EXPECT_EQ(admit_page(lookups, t.b, offsite1, page(twice)), Admission::Skip);
    LoopParameters offsite2{3, 2, true, false, 1};
    EXPECT_EQ(admit_page(lookups, t.b, offsite2, page(twice)), Admission::Admit);
}

TEST(PageQueue, Fetching) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/t/a.txt", std::string_view("hello"));
    link::path_lookup::Lookups lookups(fs);
    engine::Warnings w;
    // Two layers are opened here: the outer one is for errors, the inner one for whether there was
    // a file.
    EXPECT_EQ(fetch_page(lookups, bytes("file:////t/a.txt"), w).value().value(), bytes("hello"));
    // A missing file is a success with nothing in it, so callers must test the inner value before
    // using the bytes.
    EXPECT_FALSE(fetch_page(lookups, bytes("file:////t/missing.txt"), w).value().has_value());
    // Schemes the engine does not fetch read as missing files, never as errors.
    for (const char* url : {"http://h/a.htm", "HTTPS://h/a.htm", "source://DS1", "source://D", "mailto:a@b"})
        EXPECT_FALSE(fetch_page(lookups, bytes(url), w).value().has_value()) << url;
    // Pages that were not fetched leave no warning behind either.
    EXPECT_TRUE(w.empty());
}

TEST(PageQueue, PalmDatabasesByTheirHeader) {
    // The smallest full header: 78 zero bytes, with the type at 60 and the creator at 64, four
    // bytes each.
    auto header = [](std::string_view type, std::string_view creator) {
        Bytes h(78, 0);
        std::copy(type.begin(), type.end(), h.begin() + 60);
        std::copy(creator.begin(), creator.end(), h.begin() + 64);
        return h;
    };
    const Bytes url = bytes("file:////t/x.pdb");
    // One byte short of a header, so type and creator are not used and only the general kind is
    // given.
    EXPECT_EQ(page_content_kind(url, Bytes(77, 0), 0), ContentKind::unsupported(PALM_DATABASE));
    EXPECT_EQ(page_content_kind(url, header("TEXt", "REAd"), 3), ContentKind::unsupported(PALMDOC));
    EXPECT_EQ(page_content_kind(url, header("SDoc", "SilX"), 0), ContentKind::unsupported(ISILO_DOCUMENT));
    EXPECT_EQ(page_content_kind(url, header("ToGo", "ToGo"), 0), ContentKind::unsupported(ISILO_DOCUMENT));
    // The same header as two checks above; only the last argument changed, from 0 to 1, and the
    // kind is no longer recognised.
    EXPECT_EQ(page_content_kind(url, header("SDoc", "SilX"), 1), ContentKind::unknown());
    EXPECT_EQ(page_content_kind(url, header("DATA", "abcd"), 0), ContentKind::unknown());
    // A .txt name decides before the header is considered, so even PalmDoc marks leave it plain
    // text.
    EXPECT_EQ(page_content_kind(bytes("file:////t/x.txt"), header("TEXt", "REAd"), 0), ContentKind::plain_text());
}

// Bytes as many times as fit in n.
Bytes repeated(std::string_view s, std::size_t n) {
    // Whole copies only: 35 bytes into 20000 go 571 times, giving 19985. The text must not be
    // empty, or the loop would not end.
    Bytes b;
    while (b.size() + s.size() <= n) b.insert(b.end(), s.begin(), s.end());
    return b;
}

TEST(PageQueue, TextSniffs) {
    // 200 NULs, the last at 8191, are binary; starting at 8192, past the
    // sniffed bytes, they are not looked at.
    Bytes late(9000, 'a');
    std::fill(late.begin() + 8192, late.begin() + 8392, 0);
    Bytes early(9000, 'a');
    std::fill(early.begin() + 7992, early.begin() + 8192, 0);
    // No bytes at all count as text. A single NUL does not, as it has too little text around it,
    // but behind a UTF-16 mark zero bytes are expected.
    const std::pair<Bytes, bool> text_rows[] = {
        {{}, true},           {{0x61}, true},
        {{0x00}, false},      {{0xFF, 0xFE, 'a', 0x00}, true},  // UTF-16 behind its mark
        {{0xFE, 0xFF}, true}, {{0xEF, 0xBB, 0xBF}, true},
        {{0xFF}, true},       {late, true},
        {early, false},
    };
    for (const auto& [b, expected] : text_rows) EXPECT_EQ(looks_like_text(b), expected) << b.size();

    // A stray NUL in a page or text is no sign of binary content; NULs and
    // control bytes in numbers are.
    const std::string page =
        "<p>The character <code>'\\0'</code> is written here: [" + std::string(1, '\0') + "].</p>\n";
    Bytes one_nul = repeated("<p>Lorem ipsum dolor sit amet.</p>\n", 20000);
    // Inserted near the front so that the NUL lies within the 8192 bytes looked at.
    one_nul.insert(one_nul.begin() + 40, page.begin(), page.end());
    Bytes utf16le_ascii, utf32le_ascii;
    for (const char c : std::string_view("Plain text in UTF-16 or UTF-32 without a mark.\n")) {
        // Every other byte becomes NUL here, and three of four in the line below, far more than a
        // stray one.
        utf16le_ascii.insert(utf16le_ascii.end(), {static_cast<std::uint8_t>(c), 0});
        utf32le_ascii.insert(utf32le_ascii.end(), {static_cast<std::uint8_t>(c), 0, 0, 0});
    }
    Bytes controls = repeated("text\x01\x02\x03 more text and more text and more\n", 4000);
    // One NUL in about 4000 bytes would pass by itself; the bytes 1, 2 and 3 in every copy are
    // what tip it to binary.
    controls[100] = 0;
    // The result is n + 1 bytes long, so 63 gives the 64 bytes named in the rows below.
    const auto x_then_nul = [](std::size_t n) {
        Bytes b(n, 'x');
        b.push_back(0);
        return b;
    };
    Bytes iso2022 = repeated("\x1b$B$3$s$K$A$O\x1b(B, \x0e!!\x0f\x1a\f\t\r\n", 4000);
    // Also a single NUL among many control bytes, but these are escapes, shifts and line ends that
    // real text uses, so they do not count against it.
    iso2022[7] = 0;
    const struct {
        const char* what;
        Bytes bytes;
        bool text;
    } stray_rows[] = {
        {"one NUL in a long page", one_nul, true},
        {"one NUL in 64 bytes", x_then_nul(63), true},  // the least text that may hold one
        {"one NUL in 63 bytes", x_then_nul(62), false},
        {"UTF-16 without a mark", utf16le_ascii, false},
        {"UTF-32 without a mark", utf32le_ascii, false},
        {"a NUL among control bytes", controls, false},
        {"a NUL among the escapes and shifts of a text", iso2022, true},
    };
    for (const auto& r : stray_rows) EXPECT_EQ(looks_like_text(r.bytes), r.text) << r.what;
}

// A file that cannot be opened reads as empty, and empty bytes pass for text, so a missing file
// would fail the checks below instead of slipping through.
Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A gzip stream (zlib's) of the text.
Bytes gzipped(std::string_view text) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // Room for the largest possible result, so that one deflate call with Z_FINISH completes the
    // stream.
    Bytes out(deflateBound(&z, text.size()) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(PageQueue, RealBinariesStayBinary) {
    const Bytes ls = read_all("/bin/ls");
    // More than 8192 bytes, so the sniff has its full length to look at.
    ASSERT_GT(ls.size(), 8192u) << "/bin/ls is missing: install coreutils";
    std::vector<std::uint8_t> rgba(64 * 64 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const std::string png_path = ::testing::TempDir() + "/sniff.png";
    ASSERT_EQ(testsupport::write_png(png_path, 64, 64, rgba), "");
    std::string words;
    // The multiplier spreads the numbers and none comes twice, which keeps the text from shrinking
    // to a very short stream.
    for (int i = 0; i < 3000; ++i) words += "word" + std::to_string(i * 7919 % 10007) + " ";
    const std::pair<const char*, Bytes> rows[] = {
        {"/bin/ls", ls},
        {"a PNG image", read_all(png_path)},
        {"a gzip file", gzipped(words)},
    };
    for (const auto& [what, b] : rows) EXPECT_FALSE(looks_like_text(b)) << what;

    // True needs both well-formed UTF-8 and at least one byte beyond ASCII, so empty and plain
    // ASCII input give false. A sequence cut short, as C3 alone, is not well-formed.
    const std::pair<Bytes, bool> utf8_rows[] = {
        {{}, false},
        {bytes("ascii"), false},
        {{0xC3, 0xA9}, true},
        {{0xC3}, false},
        {{0xE9}, false},
        {{0xED, 0xA0, 0x80}, false},  // a surrogate
        {{0xC0, 0xAF}, false},        // overlong
        {{'a', 0xF0, 0x9F, 0x98, 0x80}, true},
    };
    for (const auto& [b, expected] : utf8_rows) EXPECT_EQ(is_utf8_not_ascii(b), expected);
}

TEST(PageQueue, DocumentCharset) {
    EXPECT_EQ(filter_document_charset(0, 0), std::nullopt);
    // The second value would give 2252 by itself; with 106 as the first there is no result.
    EXPECT_EQ(filter_document_charset(106, 2252), std::nullopt);
    // Values in this list come back unchanged; 2250 and 2258 are kept while their outer
    // neighbours, in the last loop, are not.
    for (std::uint32_t kept : {17u, 18u, 38u, 106u, 114u, 2025u, 2026u, 2084u, 8000u, 2250u, 2258u}) {
        EXPECT_EQ(filter_document_charset(0, kept), kept);
    }
    // Any of these is replaced by 2252 and not dropped, so a result is still given.
    for (std::uint32_t other : {1015u, 3u, 4u, 2249u, 2259u}) EXPECT_EQ(filter_document_charset(0, other), 2252u);
}

}  // namespace
}  // namespace folivex::convert
