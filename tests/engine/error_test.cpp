// Engine errors and the layout of report texts.
#include "engine/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/convert/convert_status.hpp"
#include "engine/css/css_status.hpp"
#include "engine/doc/doc_status.hpp"
#include "engine/html/html_status.hpp"
#include "engine/images/images_status.hpp"
#include "engine/text/text_status.hpp"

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
    // Each note goes on its own line, indented by two blanks, and no line break follows the last.
    // A value that ends in a line break therefore leaves an empty line before the next note.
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

TEST(EngineError, OnlyCodesNoStageNamesPrintTheirDigits) {
    // A value without a name is printed as eight hex digits filled up with zeros, so 5 becomes
    // 0x00000005.
    EXPECT_EQ(EngineError(engine::Status{5}).message(), "the conversion stopped with status 0x00000005");
    EXPECT_EQ(EngineError(engine::Status{0x85990001}).message(), "the conversion stopped with status 0x85990001");
    // The same holds for a value in a stage's own range that the stage does not name.
    EXPECT_EQ(EngineError(doc::Status{0x85010099}).message(), "the conversion stopped with status 0x85010099");
}

// Each stage's statuses keep their values and say their case in plain words;
// a check of our own says which check failed.
TEST(EngineError, StatusesSayTheirCase) {
    // The opening shared by messages about failed checks. The table below leaves it out and holds
    // only the words that tell the cases apart.
    constexpr std::string_view check = "an internal check of the converter failed (";
    struct Case {
        EngineError error;
        std::uint32_t value;
        std::string_view message;
    };
    const Case cases[] = {
        {doc::Status::TABLES_TOO_DEEP, 0x85010006, "tables nested more than 32,000 deep"},
        {doc::Status::NO_TABLE_OPEN, 0x85010007, "a table part was met while no table was open"},
        {doc::Status::CELLS_OVERLAP, 0x85010009, "a table cell was placed over another cell"},
        {doc::Status::NAME_TOO_LONG, 0x80000000, "a name or address of 2,048 bytes or longer"},
        {doc::Status::BAD_EXTERNAL_DOCUMENT, 0x85030001,
         "a link into another document that the list of other documents does not hold"},
        {doc::AssemblyStatus::TOO_MANY_MAPS, 0x8516000E,
         "65,535 image maps or more: the document is too large for the format"},
        {doc::AssemblyStatus::PAST_255, 0xFFFFFFFE,
         "blocks nested more than 255 deep, or more than 255 values of one property: the format's limit"},
        {images::Status::BAD_IMAGE, 0x84020004, "an image file that cannot be decoded"},
        {images::Status::BLOB_SHORT, 0x84010007, "a loaded image record shorter than its pixels"},
        {convert::Status::URL_TOO_LONG, 0x800C0006,
         "an address or file path too long for the format (2,048 bytes, or 260 characters for a path)"},
        {css::Status::BAD_PARENT_HANDLE, 0x83030001, "a computed style names a parent style that does not exist"},
        {html::Status::CHARSET_SWITCH, 0x83050003, "a page that names another charset was not read again in it"},
        {text::Status::DECIMAL_OVERFLOW, 0x800B0002, "a decimal number past 4,294,967,295"},
        {engine::Status::STORE_FULL, 0x86010008, "more than 65,535 records: the document is too large for the format"},
        {engine::Status::INTERNAL_CHECK, 0xFFFFFFFF, "a value the converter never hands on came back"},
    };
    // The numeric values are tested along with the wording, so changing an enumerator's number
    // fails here even if its text stays the same.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.error.is_code());
        EXPECT_EQ(c.error.status(), c.value) << c.message;
        const std::string m = c.error.message();
        // The table does not say which cases are checks, so either form passes here. That is why
        // one case of each kind is pinned down after the loop.
        if (m.starts_with(check)) {
            EXPECT_EQ(m, std::string(check) + std::string(c.message) + "); please report this file");
        } else {
            EXPECT_EQ(m, c.message);
        }
    }
    // Checks of our own are worded as such; the input's limits are not.
    EXPECT_TRUE(EngineError(doc::Status::CELLS_OVERLAP).message().starts_with(check));
    EXPECT_FALSE(EngineError(doc::Status::TABLES_TOO_DEEP).message().starts_with(check));
    // A code is its case; a refusal is no code.
    EXPECT_EQ(EngineError(doc::Status::TABLES_TOO_DEEP), doc::Status::TABLES_TOO_DEEP);
    // Two cases of one stage differ by their value.
    EXPECT_NE(EngineError(doc::Status::TABLES_TOO_DEEP), doc::Status::NO_TABLE_OPEN);
    // A refusal also reports status 0, so comparing the numbers alone would wrongly make these two
    // equal.
    EXPECT_NE(EngineError::unsupported("doc/writer: record 0", "tables"), engine::Status{0});
}

// Stages give one value to cases that mean different things: a case of one
// stage is never the case of another that shares its value, as an error or
// against the other stage's enum.
TEST(EngineError, CasesOfDifferentStagesNeverCompareEqual) {
    EXPECT_NE(EngineError(doc::Status::NAME_TOO_LONG), engine::Status::PAST_LIMIT);
    EXPECT_NE(EngineError(images::Status::AREA_PAST_END), doc::Status::NAME_TOO_LONG);
    EXPECT_NE(EngineError(doc::AssemblyStatus::OUT_OF_RANGE), doc::Status::RECORD_NOT_STORED);
    EXPECT_NE(EngineError(convert::Status::QUEUED_NAME_TOO_LONG), doc::Status::FAIL);
    // The number is the same on both sides, 0x85010006; only the stage differs. Equality must
    // therefore look at the stage as well as the value.
    EXPECT_NE(EngineError(doc::Status::TABLES_TOO_DEEP), EngineError(engine::Status{0x85010006}));
    EXPECT_NE(EngineError(doc::AssemblyStatus::REFUSED), EngineError(engine::Status::PAST_LIMIT));
    // The counterpart: the same stage and value do compare equal, against the bare enumerator and
    // between two errors.
    EXPECT_EQ(EngineError(doc::AssemblyStatus::REFUSED), doc::AssemblyStatus::REFUSED);
    EXPECT_EQ(EngineError(engine::Status::PAST_LIMIT), EngineError(engine::Status::PAST_LIMIT));
}

TEST(EngineError, RefusalsSayWhatCannotBeConverted) {
    // Being constexpr, a refusal can be built and tested at compile time, so the three kinds are
    // shown to exclude each other before the test runs.
    constexpr EngineError e = EngineError::unsupported("doc/writer: record 0", "more than 65,535 records");
    static_assert(e.is_unsupported() && !e.is_code() && !e.is_internal());
    EXPECT_EQ(e.origin(), "doc/writer: record 0");
    // A refusal has no code of its own and reports 0; callers have to ask for the kind before they
    // rely on the status.
    EXPECT_EQ(e.status(), 0u);
    // The message leaves the origin out; that is available separately through origin().
    EXPECT_EQ(e.message(), "more than 65,535 records");
    EXPECT_EQ(e, EngineError::unsupported("doc/writer: record 0", "more than 65,535 records"));
    // The same origin and text make a different error when the kind differs.
    EXPECT_NE(e, EngineError::internal("doc/writer: record 0", "more than 65,535 records"));
    EXPECT_NE(e, EngineError(engine::Status{0}));
    // An error made from a code has an empty origin.
    EXPECT_EQ(EngineError(engine::Status::NO_SUCH_RECORD).origin(), "");

    constexpr EngineError check = EngineError::internal("doc/assembly: pages", "page starts out of order");
    static_assert(check.is_internal());
    // An internal error wraps its reason in the same words as a failed check given by code.
    EXPECT_EQ(check.message(),
              "an internal check of the converter failed (page starts out of order); please report this file");
}

TEST(Warnings, EachKindOnceWithItsCountAndFirstFile) {
    Warnings w;
    EXPECT_TRUE(w.empty());
    // Added before any file is set, so its report has no file line; a later set_file does not fill
    // one in.
    w.add("a page background");
    w.set_file("/doc/a.html");
    w.add("a `<select>` form control");
    w.set_file("/doc/b.html");
    w.add("a `<select>` form control");
    // The third of its kind, and the second from b.html. The count grows, but the file kept is the
    // one of the first, a.html.
    w.add("a `<select>` form control");
    w.add_report("warning: kept as written");
    EXPECT_EQ(w.count("a `<select>` form control"), 3u);
    // Asking for a kind that was never added gives 0 and does not fail.
    EXPECT_EQ(w.count("a meta refresh"), 0u);
    // Ready-made reports come first, although this one was added last. The kinds follow in the
    // order they were first met, and the times line is left out for a kind met once.
    const std::vector<std::string> expected = {
        "warning: kept as written",
        "warning: left out: a page background",
        "warning: left out: a `<select>` form control\n  file: /doc/a.html\n  times: 3",
    };
    EXPECT_EQ(w.report_texts(), expected);
}

}  // namespace
}  // namespace folivex::engine
