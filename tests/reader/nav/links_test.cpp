// Links and page names: normal forms, targets, hover texts, names resolved
// with their fall-backs, and the file of another document.
#include "reader/nav/links.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "format/read/open_document.hpp"
#include "tests/support/isilo_names.hpp"
#include "tests/support/isilo_pages.hpp"

namespace folivex::reader::nav {
namespace {

namespace fs = std::filesystem;
using read::page::ExternalTarget;
using read::page::PageLink;

// Follows a link from its raw names to what the reader shows or opens. Names are normalised, a
// link becomes a target, a page and anchor become an offset, and the name of another document
// becomes a file in a folder. Most tests run a table of inputs; links are built in memory, and the
// document they refer to is a small one of three pages that is built and then opened like a real
// file. The file searches work in a temporary folder made anew for each test.
TEST(NormalisePageName, Table) {
    // The pairs hold views so that the entry with a NUL can carry its length of 5; a plain literal
    // would end after its first letter. In "abcdef:gh:i" the first colon is byte 6 and stays, the
    // second is byte 9 and becomes %3a.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"page:Accueil B", "page:accueil%20b"},
        {"abcdef:gh:i", "abcdef:gh%3ai"},  // the exemption ends after 7 bytes
        {"a:b", "a:b"},
        {":ab", "%3aab"},
        {"C:\\Docs\\Page.htm", "c:/docs/page.htm"},
        {"Chapitre 1/Intro#x", "chapitre%201/intro%23x"},
        {"100%", "100%"},
        {"abcde:f\xC3\xA9", "abcde:f%c3%a9"},
        {std::string_view("a\0b~_", 5), "a%00b~_"},
        {"http://x y", "http://x%20y"},
        {"https://x y", "https://x%20y"},  // the exemption covers "https:/" only
        {"abc", "abc"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalise_page_name(in), out) << in;
}

// Builds a link that leads out by names. An absent part is passed as an empty view and becomes an
// empty string, not a null pointer.
PageLink external(std::string_view document, std::string_view page, std::string_view anchor) {
    auto shared = [](std::string_view s) {
        return std::make_shared<const read::names::ByteString>(s.begin(), s.end());
    };
    return PageLink{ExternalTarget{shared(document), shared(page), shared(anchor)}, 0, 1};
}

TEST(ResolveLink, Table) {
    using T = LinkTarget;
    // An address is the document, the page and, if the anchor is not empty, a # and the anchor,
    // joined after escaping: "tel:" with "+33 1" gives "tel:+33%201" and no #. The escapes use
    // upper-case digits here, unlike those of normalised page names. A document name that is no
    // address is not escaped; its byte FF becomes the replacement character instead.
    const struct {
        const char* what;
        PageLink link;
        LinkTarget target;
    } cases[] = {
        {"offset", {read::page::OffsetTarget{42}, 0, 1}, {T::Internal{42}}},
        {"no offset", {read::page::OffsetTarget{0xFFFFFFFF}, 0, 1}, {T::Unresolved{}}},
        {"special", {read::page::SpecialTarget{0x90000000}, 0, 1}, {T::Unresolved{}}},
        {"empty document", external("", "p.htm", ""), {T::Unresolved{}}},
        {"mailto any case", external("MAILTO:quelqu'un", "", ""), {T::Address{"MAILTO:quelqu'un"}}},
        {"bare mailto is a name", external("mailto", "", ""), {T::OtherDocument{"mailto", "", ""}}},
        {"tel", external("tel:", "+33 1", ""), {T::Address{"tel:+33%201"}}},
        {"escaped upper", external("doc://\xC3\xA4 b", "", ""), {T::Address{"doc://%C3%A4%20b"}}},
        {"page and anchor", external("http://h/", "a\"b|", "x y"), {T::Address{"http://h/a%22b%7C#x%20y"}}},
        {"document", external("b\xFF", "p2.htm", "x"), {T::OtherDocument{"b\xEF\xBF\xBD", "p2.htm", "x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_link(c.link, std::nullopt), c.target) << c.what;
    // A special link passed beside the link wins over its names: without it, "b" and "p" would
    // give another document.
    EXPECT_EQ(resolve_link(external("b", "p", ""), read::page::SpecialLink{}), LinkTarget{T::Unresolved{}});
}

// Each page holds one word, at 0, 4 and 8. The first page has no exported name, so an offset of 0
// in a test can only come from the fall-back to the home page. A non-zero home_field is patched
// into the finished bytes before they are opened.
std::shared_ptr<const read::Document> named_document(std::uint16_t home_field = 0) {
    testsupport::PageDocSpec spec;
    spec.text = "one.two.three.";
    spec.page_starts = {0, 4, 8};
    testsupport::ExportedNames names;
    names.pages = {{"p1.htm", {{"", 4}, {"top", 5}}}, {"dir/p2.htm", {{"", 8}}}};
    spec.name_records = {names.build()};
    auto bytes = spec.build();
    if (home_field != 0) {
        // Record 0 starts at the offset held in the first record-list entry.
        const std::size_t r0 = (std::size_t{bytes[78]} << 24) | (bytes[79] << 16) | (bytes[80] << 8) | bytes[81];
        // The field is two bytes, high byte first: 3 is stored as 00 03.
        bytes[r0 + 56] = static_cast<std::uint8_t>(home_field >> 8);
        bytes[r0 + 57] = static_cast<std::uint8_t>(home_field);
    }
    auto d = read::doc::open_document(std::move(bytes));
    // An ASSERT returns without a value and so cannot be used in this function. The failure is
    // recorded here, and the null result lets the caller stop with its own ASSERT.
    EXPECT_TRUE(d.has_value());
    return d ? *d : nullptr;
}

Bytes b(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(ResolveName, FallsBackToPageThenHome) {
    const auto doc = named_document();
    ASSERT_NE(doc, nullptr);
    // A missing anchor falls back to the start of its page, 4, and a missing page to the home
    // page, 0, even though "top" exists in p1.htm. Both give a message. An empty page name simply
    // means the home page and gives none. Case and backslashes do not matter, as "dir\P2.htm"
    // shows.
    const struct {
        const char* page;
        const char* anchor;
        std::uint32_t offset;
        std::optional<std::string> message;
    } cases[] = {
        {"P1.HTM", "top", 5, std::nullopt},
        {"p1.htm", "", 4, std::nullopt},
        {"dir\\P2.htm", "", 8, std::nullopt},
        {"p1.htm", "zz", 4, "ancre \u00ab zz \u00bb absente de p1.htm"},
        {"nope.htm", "top", 0, "page \u00ab nope.htm \u00bb absente : page d\u2019accueil"},
        {"", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = resolve_name(*doc, b(c.page), b(c.anchor));
        EXPECT_EQ(r.offset, c.offset) << c.page << "#" << c.anchor;
        EXPECT_EQ(r.message, c.message) << c.page << "#" << c.anchor;
    }
}

TEST(HomeOffset, Record0FieldNamesThePageWhenInRange) {
    // The field counts pages from 1: 2 gives the second start, 4, and 3 gives the third, 8. A 4 is
    // past the three pages and falls back to offset 0, as does 0xFFFF.
    const std::pair<std::uint16_t, std::uint32_t> cases[] = {{0, 0}, {2, 4}, {3, 8}, {4, 0}, {0xFFFF, 0}};
    for (const auto& [field, offset] : cases) {
        const auto doc = named_document(field);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(home_offset(*doc), offset) << field;
    }
}

TEST(DescribeLink, Table) {
    const auto doc = named_document();
    ASSERT_NE(doc, nullptr);
    using S = read::page::SpecialLink;
    const PageLink internal{read::page::OffsetTarget{9}, 0, 1};
    // An offset is shown as the page that contains it, counted from 1: 9 lies after the third
    // start, 8, so it is page 3, while 3 lies before the second start, 4, so it is page 1. A
    // special link replaces this text even though the link itself has a valid offset. The octet
    // shown for the object is 0x123456 in decimal.
    const struct {
        PageLink link;
        std::optional<S> special;
        std::string text;
    } cases[] = {
        {internal, std::nullopt, "Page 3"},
        {{read::page::OffsetTarget{3}, 0, 1}, std::nullopt, "Page 1"},
        {internal, S{S::Kind::Menu, 7}, "Menu 7 (non pris en charge)"},
        {internal, S{S::Kind::ClickableImage, 65535}, "Image cliquable 65535 (non prise en charge)"},
        {internal, S{S::Kind::Object71, 0x123456},
         "Objet incorpor\u00e9 (vCard\u2026, zone 1, octet 1193046) : non ouvert"},
        {external("b", "p2.htm", ""), std::nullopt, "b \u25b8 p2.htm"},
        {external("b", "p2.htm", "x"), std::nullopt, "b \u25b8 p2.htm#x"},
        {external("mailto:a@b", "", ""), std::nullopt, "mailto:a@b"},
        {{read::page::SpecialTarget{0x9000000A}, 0, 1}, std::nullopt, "Lien non r\u00e9solu (0x9000000a)"},
        {external("", "", ""), std::nullopt, "Lien non r\u00e9solu"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_link(*doc, c.link, c.special), c.text) << c.text;
    read::page::Page page;
    // A number with no link behind it gives the text of an unresolved link.
    EXPECT_EQ(describe_link_number(*doc, page, 0), "Lien non r\u00e9solu");
}

class LinkedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("folivex-nav-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed can be the same in two runs, so a folder left by an interrupted run is cleared
        // first; a leftover file could otherwise satisfy a search.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is a temporary, so the file is closed by the end of the statement and exists
    // before the search. A folder in the name must already be there.
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
    fs::path dir_;
};

TEST_F(LinkedFolder, ExactNameThenCaseFoldedRegularFile) {
    touch("Guide.PDB");
    touch("exact.pdb");
    touch("\xC3\x89T\xC3\x89.pdb");  // ÉTÉ.pdb
    EXPECT_EQ(find_linked_document(dir_, "exact"), dir_ / "exact.pdb");
    EXPECT_EQ(find_linked_document(dir_, "guide"), dir_ / "Guide.PDB");
    // The two spellings differ in the bytes 89 and A9, so folding has to cover more than ASCII
    // letters.
    EXPECT_EQ(find_linked_document(dir_, "\xC3\xA9t\xC3\xA9"), dir_ / "\xC3\x89T\xC3\x89.pdb");
    EXPECT_EQ(find_linked_document(dir_, "absent"), std::nullopt);
}

TEST_F(LinkedFolder, SymbolicLinkCountsOnlyByItsExactName) {
    touch("target.bin");
    fs::create_symlink(dir_ / "target.bin", dir_ / "Link.PDB");
    fs::create_symlink(dir_ / "target.bin", dir_ / "exact.pdb");
    // Link.PDB would match once case is folded, but that second search takes regular files only.
    // The exact name below is accepted although it is a link too.
    EXPECT_EQ(find_linked_document(dir_, "link"), std::nullopt);
    EXPECT_EQ(find_linked_document(dir_, "exact"), dir_ / "exact.pdb");
}

TEST_F(LinkedFolder, NamesThatCouldLeaveTheFolderAreRefused) {
    fs::create_directories(dir_ / "a");
    // With ".pdb" added, "a/b" and "." would name this file and the next one. Both exist, so an
    // empty result shows that the name itself was refused, not that nothing was found.
    touch("a/b.pdb");
    touch("..pdb");
    touch("..pdb.pdb");
    for (const std::string_view name :
         {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
          std::string_view("c:d"), std::string_view("e\\f"), std::string_view("b\0x", 3)})
        EXPECT_EQ(find_linked_document(dir_, name), std::nullopt) << name;
    // A folder that cannot be listed gives no result and no exception.
    EXPECT_EQ(find_linked_document(dir_ / "missing", "b"), std::nullopt);
}

TEST(AddressKind, SchemesIgnoringAsciiCase) {
    EXPECT_EQ(address_kind("HTTPS://x"), LinkKind::Web);
    // The scheme and its colon are enough; no slashes are needed. An unknown scheme and a text
    // without a colon both give no kind.
    EXPECT_EQ(address_kind("http:x"), LinkKind::Web);
    EXPECT_EQ(address_kind("MailTo:a"), LinkKind::Mail);
    EXPECT_EQ(address_kind("Tel:1"), LinkKind::Telephone);
    EXPECT_EQ(address_kind("doc://x"), std::nullopt);
    EXPECT_EQ(address_kind("nocolon"), std::nullopt);
}

TEST(LogSafe, ControlCharactersAndBadBytesBecomeReplacement) {
    // C2 85 is valid UTF-8 for one control character, so its two bytes give one replacement, while
    // the lone FF is replaced as a bad byte. The literal is split because the "c" would otherwise
    // be read as part of the hexadecimal escape.
    EXPECT_EQ(log_safe("a\nb\x7F\xC2\x85"
                       "c\xFF"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD"
              "c\xEF\xBF\xBD");
    EXPECT_EQ(log_safe("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace folivex::reader::nav
