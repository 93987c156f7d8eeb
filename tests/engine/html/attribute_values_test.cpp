// The first-word readers of HTML attribute values and HTML lengths.
#include <gtest/gtest.h>

#include "engine/html/attribute_length.hpp"
#include "engine/html/attribute_words.hpp"
#include "engine/html/colour_names.hpp"
#include "engine/text/decimal.hpp"

namespace folivex::css {
namespace {

// Checks how attribute text becomes a number, a keyword code, a colour or a length, and that the
// keyword and colour tables are sorted. The number readers differ on purpose-built edge cases:
// parse_decimal stops at the first character that is no digit and reports overflow,
// first_word_number wants a whole word of digits and clamps, and html_length takes leading digits
// plus a form and clamps. The functions are called directly on literals and share no state, so the
// tests can run in any order.
TEST(ParseDecimal, Cases) {
    // Overflow depends on the digit count as well as the value: ten digits 0000000001 read as 1,
    // eleven digits 00000000001 overflow. Text without leading digits, such as -5, gives 0 and no
    // error.
    struct {
        const char* text;
        std::expected<std::uint32_t, text::Status> read;
    } cases[] = {
        {"  42px", 42},
        {"", 0},
        {"00000000001", std::unexpected(text::Status::DECIMAL_OVERFLOW)},
        {"4294967295", 4294967295u},
        {"4294967296", std::unexpected(text::Status::DECIMAL_OVERFLOW)},
        {"\t\v\r\n 7", 7},
        {"-5", 0},
        {"0000000001", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(text::parse_decimal(c.text), c.read) << c.text;
}

// The word ends at a blank and must be digits throughout, so 12 px gives 12 and 12px is not found.
// A vertical tab, which parse_decimal skips, spoils the word here.
TEST(FirstWordNumber, Cases) {
    EXPECT_EQ(html::first_word_number("  12 px").n, 12u);
    EXPECT_TRUE(html::first_word_number("  12 px").found);
    EXPECT_FALSE(html::first_word_number("12px").found);
    EXPECT_FALSE(html::first_word_number("").found);
    EXPECT_FALSE(html::first_word_number(" \t ").found);
    EXPECT_FALSE(html::first_word_number("+5").found);
    EXPECT_FALSE(html::first_word_number("1.5").found);
    EXPECT_FALSE(html::first_word_number("\v5").found);  // byte 11 is not a blank
    EXPECT_EQ(html::first_word_number("007").n, 7u);
    // A value past 32 bits is clamped and still counts as a number.
    EXPECT_EQ(html::first_word_number("99999999999").n, 0xFFFFFFFFu);
}

// Case and leading blanks are ignored and the first word decides. The codes are written as
// numbers, so renumbering a keyword fails here.
TEST(AttributeKeyword, Cases) {
    EXPECT_EQ(html::attribute_keyword("Center").code, 13u);
    EXPECT_EQ(html::attribute_keyword("middle top").code, 38u);
    EXPECT_FALSE(html::attribute_keyword("centre").found);
    EXPECT_EQ(html::attribute_keyword("ABOVE").code, 1u);
    EXPECT_EQ(html::attribute_keyword(" yes").code, 69u);
    EXPECT_EQ(html::attribute_keyword("rect").code, html::keyword::RECT);
    for (std::size_t i = 1; i < html::HTML_KEYWORDS.size(); ++i) {
        // Strictly ascending neighbours also rule out a keyword listed twice.
        EXPECT_LT(html::HTML_KEYWORDS[i - 1], html::HTML_KEYWORDS[i]);
    }
}

// Bit 0 marks a colour as found, so black is 1 and differs from 0, the result for an unknown name.
// Red is 0xFF01.
std::uint32_t rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 1u | std::uint32_t{r} << 8 | std::uint32_t{g} << 16 | std::uint32_t{b} << 24;
}

// Six hex digits are read, with or without the #, and further ones are ignored. Fewer than six, or
// a letter that is no hex digit, give 0.
TEST(ColourName, Cases) {
    EXPECT_EQ(html::colour_name("Red"), rgb(255, 0, 0));
    EXPECT_EQ(html::colour_name("#00ff80"), rgb(0, 255, 128));
    EXPECT_EQ(html::colour_name("00FF80"), rgb(0, 255, 128));
    EXPECT_EQ(html::colour_name("#0f8"), 0u);
    EXPECT_EQ(html::colour_name("#00ff8"), 0u);
    EXPECT_EQ(html::colour_name("#00ff80ff"), rgb(0, 255, 128));
    EXPECT_EQ(html::colour_name("00ff80ff"), rgb(0, 255, 128));
    EXPECT_EQ(html::colour_name("LightGoldenrodYellow x"), rgb(250, 250, 210));
    EXPECT_EQ(html::colour_name("grey"), rgb(128, 128, 128));
    EXPECT_EQ(html::colour_name(""), 0u);
    EXPECT_EQ(html::colour_name("#00fg80"), 0u);
}

TEST(ColourName, TableIsInByteOrder) {
    for (std::size_t i = 1; i < html::COLOUR_NAMES.size(); ++i) {
        EXPECT_LT(html::COLOUR_NAMES[i - 1].name, html::COLOUR_NAMES[i].name);
    }
}

TEST(HtmlLength, Cases) {
    using html::HtmlLength;
    using html::LengthForm;
    struct Case {
        const char* value;
        // Decides what a star means: 3* is Relative 3 when true and Pixels 3 when false.
        bool relative_allowed;
        HtmlLength length;
    };
    // A lone % or * counts as zero of its form, while %% is no length at all; after a digit, as in
    // 5%%, the second sign is ignored.
    const Case cases[] = {
        {"50%", false, {50, LengthForm::Percent}},
        {"3*", true, {3, LengthForm::Relative}},
        {"", false, {0, LengthForm::None}},
        {"   ", false, {0, LengthForm::None}},
        {"100 px", false, {100, LengthForm::Pixels}},
        {"*", true, {0, LengthForm::Relative}},
        {"%", false, {0, LengthForm::Percent}},
        {"007", false, {7, LengthForm::Pixels}},
        // HTML's rules for dimension values: a unit or other trailing text
        // is ignored, a fraction dropped, '*' a length where it is not
        // allowed; no leading digit is no length.
        {"22px", false, {22, LengthForm::Pixels}},
        {"  10em", false, {10, LengthForm::Pixels}},
        {"1.5", false, {1, LengthForm::Pixels}},
        {"12.75%", false, {12, LengthForm::Percent}},
        {"50%x", false, {50, LengthForm::Percent}},
        {"7.%", false, {7, LengthForm::Percent}},
        {"3*", false, {3, LengthForm::Pixels}},
        {"2.5*", true, {2, LengthForm::Relative}},
        {"5%%", false, {5, LengthForm::Percent}},
        {"+5", false, {0, LengthForm::None}},
        {"-5", false, {0, LengthForm::None}},
        {".5", false, {0, LengthForm::None}},
        {"auto", false, {0, LengthForm::None}},
        {"%%", false, {0, LengthForm::None}},
        {"99999999999px", false, {0xFFFFFFFF, LengthForm::Pixels}},
    };
    for (const Case& c : cases) {
        const auto r = html::html_length(c.value, c.relative_allowed);
        // Text that holds no length is still a value, of form None, and not an error, so every row
        // must pass this before it is dereferenced.
        ASSERT_TRUE(r.has_value()) << c.value;
        // The quotes make empty and blank values visible in a failure message.
        EXPECT_EQ(*r, c.length) << '"' << c.value << '"';
    }
}

}  // namespace
}  // namespace folivex::css
