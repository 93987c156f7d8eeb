// Engine errors and the layout of report texts.
#include "engine/error.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace folivex::engine {
namespace {

TEST(FormatReport, LayoutOfLevelMessageAndNotes) {
    struct Case {
        const char* name;
        std::string_view level;
        std::string_view message;
        std::vector<ReportNote> notes;
        std::string_view expected;
    };
    const Case cases[] = {
        {"no note is one line", "error", "file not found", {}, "error: file not found"},
        {"notes in order",
         "error",
         "the file cannot be converted",
         {{"file", "/tmp/a.htm"}, {"reason", "why"}},
         "error: the file cannot be converted\n  file: /tmp/a.htm\n  reason: why"},
        {"a value with line breaks is copied unchanged",
         "warning",
         "m",
         {{"page", "a\nb\n"}, {"fix", "x"}},
         "warning: m\n  page: a\nb\n\n  fix: x"},
        {"empty message keeps the blank", "error", "", {{"url", "u"}}, "error: \n  url: u"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_report(c.level, c.message, c.notes), c.expected) << c.name;
}

TEST(EngineError, CodesPrintEightLowerCaseDigits) {
    EXPECT_EQ(EngineError::code(0x8007000B).message(), "the conversion stopped with status 0x8007000b");
    EXPECT_EQ(EngineError::code(5).message(), "the conversion stopped with status 0x00000005");
    EXPECT_EQ(EngineError::code(status::INTERNAL_CHECK).message(), "the conversion stopped with status 0xffffffff");
}

TEST(EngineError, RefusalsSayWhatCannotBeConverted) {
    constexpr EngineError e = EngineError::unsupported("doc/writer: record 0", "more than 65,535 records");
    static_assert(e.is_unsupported() && !e.is_code() && !e.is_internal());
    EXPECT_EQ(e.origin(), "doc/writer: record 0");
    EXPECT_EQ(e.status(), 0u);
    EXPECT_EQ(e.message(), "more than 65,535 records");
    EXPECT_EQ(e, EngineError::unsupported("doc/writer: record 0", "more than 65,535 records"));
    EXPECT_NE(e, EngineError::internal("doc/writer: record 0", "more than 65,535 records"));
    EXPECT_NE(e, EngineError::code(0));
    EXPECT_EQ(EngineError::code(0x86010003).origin(), "");

    constexpr EngineError check = EngineError::internal("doc/assembly: pages", "page starts out of order");
    static_assert(check.is_internal());
    EXPECT_EQ(check.message(),
              "an internal check of the converter failed (page starts out of order); please report this file");
}

TEST(Warnings, EachKindOnceWithItsCountAndFirstFile) {
    Warnings w;
    EXPECT_TRUE(w.empty());
    w.add("a page background");
    w.set_file("/doc/a.html");
    w.add("a `<select>` form control");
    w.set_file("/doc/b.html");
    w.add("a `<select>` form control");
    w.add("a `<select>` form control");
    w.add_text("warning: kept as written");
    EXPECT_EQ(w.count("a `<select>` form control"), 3u);
    EXPECT_EQ(w.count("a meta refresh"), 0u);
    const std::vector<std::string> expected = {
        "warning: left out: a page background",
        "warning: left out: a `<select>` form control\n  file: /doc/a.html\n  times: 3",
        "warning: kept as written",
    };
    EXPECT_EQ(w.report_texts(), expected);
}

}  // namespace
}  // namespace folivex::engine
