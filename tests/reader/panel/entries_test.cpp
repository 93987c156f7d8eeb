// The side panel's rows: empty texts, bookmark details with their dates,
// the current row, and the recent files with their probe answers.
#include "reader/panel/entries.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "format/read/open_document.hpp"
#include "tests/support/palmdb.hpp"

using namespace folivex;
using namespace folivex::reader::panel;
using folivex::reader::settings::MarkRecord;
using folivex::reader::settings::PanelTab;
namespace fs = std::filesystem;

namespace {

TEST(PanelDates, DayMonthYearHoursMinutesInUtc) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "01/01/1970 00:00"},
        {1709251200, "01/03/2024 00:00"},  // second 0 of 1 March 2024
        {1709251199, "29/02/2024 23:59"},
        {951782400, "29/02/2000 00:00"},
        {1797472241, "17/12/2026 01:50"},  // date -u -d @1797472241: 01:50:41
        // The settings file may hold any 64-bit time: the year comes out whole
        // (expected values from Python's calendar over the 400-year cycle).
        {UINT64_MAX, "09/11/584554051223 07:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(date_text(seconds), text) << seconds;
}

// A bookmark's time reads in the local time, as the conversion date does.
TEST(PanelDates, BookmarkTimesReadInLocalTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "CET-1", 1);  // one hour east of UTC, no summer time
    ::tzset();
    EXPECT_EQ(local_date_text(1797472241), "17/12/2026 02:50");
    EXPECT_EQ(local_date_text(1709251199), "01/03/2024 00:59");
    EXPECT_EQ(local_date_text(UINT64_MAX), "09/11/584554051223 07:00");
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

std::shared_ptr<const read::Document> plain_doc() {
    testsupport::PalmDocFile f;
    for (int i = 0; i < 100; ++i) f.text += "Une ligne de texte.\n";
    auto d = read::doc::open_document(f.build());
    EXPECT_TRUE(d);
    return d ? *d : nullptr;
}

TEST(PanelEntries, EmptyTexts) {
    PanelInputs in;
    EXPECT_EQ(panel_entries(in).empty_text, "Aucun document ouvert");
    in.tab = PanelTab::Sommaire;
    EXPECT_EQ(panel_entries(in).empty_text, "Aucun document ouvert");
    in.tab = PanelTab::Recents;
    EXPECT_EQ(panel_entries(in).empty_text, "Aucun fichier r\u00e9cent");
    const auto doc = plain_doc();
    in.document = doc.get();
    in.page_count = 1;
    in.tab = PanelTab::Sommaire;
    EXPECT_EQ(panel_entries(in).empty_text, "Ce document n\u2019a pas de sommaire");
    in.tab = PanelTab::Signets;
    EXPECT_EQ(panel_entries(in).empty_text,
              "Aucun signet. \u00ab + Ajouter un signet ici \u00bb (Ctrl+D) retient l\u2019endroit lu.");
}

TEST(PanelEntries, BookmarksWithTheLastAtOrBeforeThePositionCurrent) {
    const auto doc = plain_doc();
    const MarkRecord marks[] = {{"a", 1709251200, 10}, {"b", 1709251201, 50}, {"c", 1709251202, 50}, {"d", 0, 90}};
    PanelInputs in;
    in.document = doc.get();
    in.page_count = 1;
    in.position = 60;
    in.marks = marks;
    const auto list = panel_entries(in);
    ASSERT_EQ(list.entries.size(), 4u);
    EXPECT_EQ(list.entries[0].label, "a");
    EXPECT_EQ(list.entries[0].detail, "Page 1 \u00b7 01/03/2024 00:00");
    EXPECT_EQ(list.entries[0].mark, (std::pair<std::uint64_t, std::uint32_t>{1709251200, 10}));
    EXPECT_FALSE(list.entries[1].current);
    EXPECT_TRUE(list.entries[2].current);
    EXPECT_FALSE(list.entries[3].current);
    in.page_count = 0;  // no pages: no current row
    for (const auto& e : panel_entries(in).entries) EXPECT_FALSE(e.current);
}

TEST(PanelEntries, RecentsByNameWithProbeAnswers) {
    const fs::path recent[] = {"/data/livres/moby.pdb", "/data/gone.pdb", "/data/new.pdb"};
    std::map<fs::path, ProbeAnswer> probes{{recent[0], 1500}, {recent[1], std::nullopt}};
    const auto doc = plain_doc();
    PanelInputs in;
    in.tab = PanelTab::Recents;
    in.recent = recent;
    in.probes = &probes;
    in.document = doc.get();
    in.document_path = "/data/livres//moby.pdb";
    const auto list = panel_entries(in);
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries[0].label, "moby.pdb");
    EXPECT_EQ(list.entries[0].detail, "1,5 Ko \u00b7 /data/livres");
    EXPECT_EQ(list.entries[0].tooltip, "/data/livres/moby.pdb");
    EXPECT_TRUE(list.entries[0].current);
    EXPECT_EQ(list.entries[1].detail, "Introuvable");
    EXPECT_FALSE(list.entries[1].enabled);
    EXPECT_EQ(list.entries[2].detail, "/data");  // no answer yet: the folder alone
    EXPECT_TRUE(list.entries[2].enabled);
}

}  // namespace
