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
         {{"file", "/tmp/a.htm"}, {"reason", "FUN_1008b5f0: why"}},
         "error: the file cannot be converted\n  file: /tmp/a.htm\n  reason: FUN_1008b5f0: why"},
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
    EXPECT_EQ(EngineError::code(0x8007000B).message(),
              "the conversion of the file stopped with the DLL code 0x8007000b");
    EXPECT_EQ(EngineError::code(5).message(), "the conversion of the file stopped with the DLL code 0x00000005");
    EXPECT_EQ(EngineError::code(0xFFFFFFFF).message(),
              "the conversion of the file stopped with the DLL code 0xffffffff");
}

TEST(EngineError, RefusalsCarryTheirConstantTexts) {
    constexpr EngineError e = EngineError::unsupported("FUN_100ac1c0", "a reason (T027g)");
    static_assert(e.is_unsupported() && !e.is_code());
    EXPECT_EQ(e.origin(), "FUN_100ac1c0");
    EXPECT_EQ(e.reason(), "a reason (T027g)");
    EXPECT_EQ(e.status(), 0u);
    EXPECT_EQ(e.message(), "FUN_100ac1c0: a reason (T027g)");
    EXPECT_EQ(e, EngineError::unsupported("FUN_100ac1c0", "a reason (T027g)"));
    EXPECT_NE(e, EngineError::code(0));
    EXPECT_EQ(EngineError::code(0x86010003).status(), 0x86010003u);
    EXPECT_EQ(EngineError::code(0x86010003).origin(), "");
}

}  // namespace
}  // namespace folivex::engine
