// fxdump over a built document with several pages: the page list, the
// readable page dump and its JSON form (checked to parse, with its keys).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/files.hpp"
#include "tests/support/isilo_pages.hpp"

namespace fs = std::filesystem;
using namespace folivex;

namespace {
using testsupport::slurp;
}  // namespace

TEST(FxdumpPages, PagesAndPage) {
    const fs::path fxdump = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";
    if (!fs::exists(fxdump)) GTEST_SKIP() << "fxdump is not built";
    const fs::path work = fs::path(testing::TempDir()) / ("fx-pages-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const auto file = testsupport::rich_page_document().build();
    testsupport::write_file(work / "doc.pdb", file);
    // Every run writes to the same out file, so the text has to be read back before the next call.
    // A non-zero exit status is reported with the subcommand but does not stop the test.
    auto run = [&](const std::string& cmd) {
        const std::string line = "'" + fxdump.string() + "' " + cmd + " '" + (work / "doc.pdb").string() + "' > '" +
                                 (work / "out").string() + "'";
        EXPECT_EQ(std::system(line.c_str()), 0) << cmd;
        return slurp(work / "out");
    };
    // Columns are page index, start and end. The ends are exclusive: page 0 covers 0 to 59 and
    // page 1 starts at 60.
    EXPECT_EQ(run("pages"), "0\t0\t60\n1\t60\t81\n");
    // The first 51 characters are exactly the two expected lines, 16 and 35 characters with their
    // newlines. What the dump prints after them is not compared.
    EXPECT_EQ(run("page 1").substr(0, 51), "page 1 [60, 81)\nlink 0 [66, 69) special 0x7ff00005\n");
    const std::string json = run("page 0 --json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(work / "page.json") << json;
    // Python's own parser checks the JSON and pulls out a few fields.
    const std::string check =
        "python3 -c \"import json,sys; p=json.load(open(sys.argv[1])); "
        "print(p['index'], p['start'], p['end'], len(p['blocks']), p['blocks'][0]['items'][0], "
        "[b['kind'] for b in p['blocks']], p['links'][1]['target']['kind'], p['anchors'][0])\" '" +
        (work / "page.json").string() + "' > '" + (work / "check").string() + "'";
    // Skipping leaves the test here, after the list and the readable dump have been checked, so
    // only the JSON checks depend on Python.
    if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "no python3";
    ASSERT_EQ(std::system(check.c_str()), 0) << json;
    // This is how Python prints its own values, hence the single quotes and None. Its dictionaries
    // keep the order of the file, so the order of the keys is checked too. The 6 is the number of
    // blocks, matching the six kinds listed.
    EXPECT_EQ(slurp(work / "check"),
              "0 0 60 6 {'type': 'text', 'text': 'Title', 'start': 0, 'end': 5, 'link': None, 'properties': "
              "{'bold': 1, 'italic': 0, 'underline': 0, 'strike': 0, 'subscript': 0, 'superscript': 0, 'colour': 0, "
              "'background': 0, 'family': 0, 'size': 0}} ['paragraph', 'paragraph', 'paragraph', 'table', "
              "'preformatted', 'paragraph'] external {'offset': 6, 'name': 'item'}\n");

    // What the readable dump shows beyond runs: the page's own properties,
    // spans, label ends, break properties, images and special links.
    const std::string more =
        "python3 -c \"import json,sys; p=json.load(open(sys.argv[1])); q=json.load(open(sys.argv[2])); "
        "b=p['blocks']; print(p['properties']['alignment'], [(s['start'], s['end']) for s in b[1]['spans']], "
        "b[1]['label'], b[1]['label_end'], [r['italic'] for r in b[1]['break_properties']], "
        "b[2]['items'][1]['image'], b[2]['items'][1]['height'], b[2]['items'][1]['colour'], "
        "len(b[2]['items'][1]['borders']), b[4]['offset_fixes'], q['special_links'])\" '" +
        (work / "page.json").string() + "' '" + (work / "page1.json").string() + "' > '" + (work / "check").string() +
        "'";
    // The command above only names page1.json, so the file may be written this late, but it must
    // exist before that command runs.
    std::ofstream(work / "page1.json") << run("page 1 --json");
    ASSERT_EQ(std::system(more.c_str()), 0);
    // The fields follow the order of the print call: after the label and its end 11 come the
    // italic flag, then image 1 with height 24, colour 0 and 4 borders. The special link of value
    // 5 is the one the readable dump showed as 0x7ff00005.
    EXPECT_EQ(slurp(work / "check"),
              "1 [(0, 23), (6, 17)] {'kind': 'number', 'number': 12} 11 [1] 1 24 0 4 [] "
              "[{'link': 0, 'class': 0, 'value': 5}]\n");
    fs::remove_all(work);
}
