// The small windows' contents: go-to entries, character-set names, the
// shortcut rows and the address shown in the link dialog.
#include "reader/dialogs/dialogs.hpp"

#include <gtest/gtest.h>

#include "format/read/open_document.hpp"
#include "reader/dialogs/options.hpp"
#include "tests/support/palmdb.hpp"

namespace folivex::reader::dialogs {
namespace {

// Flattens the answer to one string so that the table below can hold pages, fractions and refusals
// in the same column. The parsed page counts from 0, hence the + 1: the entry "12" is stored as 11
// and compared as "page 12". Whatever is neither a page nor a fraction reads "refused".
std::string answer(std::string_view entry, std::uint32_t pages) {
    const auto a = parse_go_to(entry, pages);
    if (const auto* p = std::get_if<GoToPage>(&a)) return "page " + std::to_string(p->page + 1);
    if (const auto* f = std::get_if<GoToFraction>(&a)) return "fraction " + std::to_string(f->fraction);
    return "refused";
}

TEST(ParseGoTo, Table) {
    // Numbers past the end go to the last page, 20 here, but only while they fit 32 bits:
    // 4294967295 is accepted and 4294967296 is refused. Percentages are not clamped in the same
    // way, so "150 %" is refused. A comma may stand for the decimal point once: "12,5 %" gives
    // 0.125.
    const std::pair<std::string_view, std::string> cases[] = {
        {"12", "page 12"},
        {" p12 ", "page 12"},
        {"Page 12", "page 12"},
        {"PAGE12", "page 12"},
        {"+12", "page 12"},
        {"999", "page 20"},
        {"4294967295", "page 20"},
        {"page 0", "refused"},
        {"0", "refused"},
        {"-3", "refused"},
        {"12abc", "refused"},
        {"pages 12", "refused"},
        {"4294967296", "refused"},
        {"", "refused"},
        {"abc", "refused"},
        {"50 %", "fraction 0.500000"},
        {"50%", "fraction 0.500000"},
        {" 12,5 % ", "fraction 0.125000"},
        {"1e1 %", "fraction 0.100000"},
        {"100 %", "fraction 1.000000"},
        {"150 %", "refused"},
        {"-1 %", "refused"},
        {"nan %", "refused"},
        {"inf %", "refused"},
        {"0x10 %", "refused"},
        {"1,2,3 %", "refused"},
        {"%", "refused"},
    };
    for (const auto& [entry, expected] : cases) EXPECT_EQ(answer(entry, 20), expected) << entry;
}

// The first argument stays 0 throughout, so only the charset number selects the name.
TEST(CharsetName, ByFamilyAndNumber) {
    // Encoding flags 0 with these charset numbers: the Latin-1 family or a
    // code page by its MIBenum (2084 koi8-r, 17 Shift_JIS, 2025 gb2312).
    const std::pair<std::uint16_t, std::string> cases[] = {
        {0, "Palm (windows-1252)"}, {3, "US-ASCII"},   {4, "ISO-8859-1"},      {2252, "windows-1252"}, {106, "UTF-8"},
        {2084, "KOI8-R"},           {17, "Shift_JIS"}, {2250, "windows-1250"},
    };
    for (const auto& [number, name] : cases) EXPECT_EQ(charset_name(0, number), name) << number;
}

TEST(ShortcutRows, OneRowPerCommandThenTheReadingKeys) {
    const auto rows = shortcut_rows();
    // 25 command rows and 8 reading rows make 33. A new command changes this total and also the
    // index 25 used below, where the reading rows begin.
    ASSERT_EQ(rows.size(), 33u);
    EXPECT_EQ(rows[0].name, "Ouvrir");
    EXPECT_EQ(rows[0].keys, "Ctrl+O");
    // Every key the reading area answers has its row.
    const std::pair<const char*, const char*> reading[] = {
        {"Faire d\u00e9filer, puis lire la page voisine", "\u2191 \u2193 \u00b7 molette"},
        {"\u00c9cran pr\u00e9c\u00e9dent ou suivant",
         "Page pr\u00e9c. \u00b7 Page suiv. \u00b7 Maj+Espace \u00b7 Espace"},
        {"Haut ou bas de la page", "D\u00e9but \u00b7 Fin"},
        {"D\u00e9but ou fin du document", "Ctrl+D\u00e9but \u00b7 Ctrl+Fin"},
        {"Tourner la page", "\u2190 \u00b7 \u2192"},
        {"D\u00e9filer un tableau large", "Maj+molette"},
        {"Fermer un menu ou une fen\u00eatre, quitter le plein \u00e9cran", "\u00c9chap"},
        {"Taille du texte", "Ctrl+molette"},
    };
    // Rows 25 to 32, in this exact order. The size check above is an ASSERT because these indices
    // would run past the end of a shorter list.
    for (std::size_t i = 0; i < std::size(reading); ++i) {
        EXPECT_EQ(rows[25 + i].name, reading[i].first);
        EXPECT_EQ(rows[25 + i].keys, reading[i].second);
    }
    int coming = 0;
    for (const auto& r : rows) {
        // Row names must not end with the ellipsis character, even for commands whose menu text
        // might carry one.
        EXPECT_FALSE(r.name.ends_with("\u2026")) << r.name;
        // The flag adds 0 or 1, so the sum is the number of rows marked as coming.
        coming += r.coming;
    }
    EXPECT_EQ(coming, 2);
}

TEST(InfoRows, ConversionDateWrittenLikeEveryOtherDate) {
    const struct {
        std::uint32_t modified;  // Palm seconds since 1904
        const char* shown;
    } cases[] = {
        {3792492429, "05/03/2024 14:07"},  // 2024-03-05 14:07:09
        {3880317041, "17/12/2026 01:50"},  // 2026-12-17 01:50:41
        {86400 + 3599, "02/01/1904 00:59"},
    };
    // The date goes through a whole built file and open_document, so the reading of the header
    // field is tested along with its formatting. Seconds are cut off, not rounded: 86400 + 3599 is
    // 00:59:59 on the second day and shows 00:59.
    for (const auto& c : cases) {
        testsupport::PalmDocFile f;
        f.modified = c.modified;
        f.text = "Du texte.";
        auto doc = read::doc::open_document(f.build());
        ASSERT_TRUE(doc);
        opening::OpenDocument d;
        d.document = *doc;
        const Rows rows = info_rows(d);
        // Stops the test before rows[2] is read from a list that is too short.
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[2].first, "Converti le");
        EXPECT_EQ(rows[2].second, c.shown) << c.modified;
    }
}

// The scheme is removed only if something remains: a bare "mailto:" is shown whole instead of as
// an empty text. Web addresses keep theirs.
TEST(ShownAddress, MailAndTelephoneWithoutTheirScheme) {
    EXPECT_EQ(shown_address("mailto:moi@example.org", nav::LinkKind::Mail), "moi@example.org");
    EXPECT_EQ(shown_address("mailto:", nav::LinkKind::Mail), "mailto:");
    EXPECT_EQ(shown_address("tel:+33123", nav::LinkKind::Telephone), "+33123");
    EXPECT_EQ(shown_address("http://x/", nav::LinkKind::Web), "http://x/");
}

}  // namespace
}  // namespace folivex::reader::dialogs

namespace folivex::reader::dialogs {
namespace {

// Index 2 is the normal size, 100 % or 12 pt, and a higher index means smaller text. The
// percentages follow a ratio of 1.2 a step: 100 / 1.2 rounds to 83, and 100 x 1.2 x 1.2 is 144.
// The points are a list of their own, not these percentages of 12.
TEST(OptionsSizeText, RelativePercentagesAndAbsolutePoints) {
    const char* relative[] = {"144 %", "120 %", "100 %", "83 %", "69 %", "58 %", "48 %", "40 %"};
    const char* absolute[] = {"18 pt", "14 pt", "12 pt", "10 pt", "8 pt", "7 pt", "6 pt", "5 pt"};
    for (std::uint8_t s = 0; s < 8; ++s) {
        EXPECT_EQ(size_text(s, false), relative[s]);
        EXPECT_EQ(size_text(s, true), absolute[s]);
    }
}

}  // namespace
}  // namespace folivex::reader::dialogs
