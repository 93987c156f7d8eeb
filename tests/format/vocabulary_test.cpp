// The charsets a document's text is written in as a page gives them; every
// other charset number, including one past 16 bits that would alias an
// accepted one, is written in windows-1252.
#include "format/vocabulary.hpp"

#include <gtest/gtest.h>

namespace folivex::format {
namespace {

TEST(Vocabulary, DocumentCharsets) {
    const struct {
        std::uint32_t charset;
        bool kept;
    } cases[] = {
        {mib(Charset::Utf8), true},         {mib(Charset::ShiftJis), true},     {mib(Charset::Big5), true},
        {mib(Charset::Windows874), true},   {mib(Charset::Windows1250), true},  {2251, true},
        {mib(Charset::Windows1258), true},  {2259, false},                      {mib(Charset::Iso8859_1), false},
        {mib(Charset::Utf16), false},       {mib(Charset::None), false},        {0x10000 + mib(Charset::Utf8), false},
        {0x10000 + 2252, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_document_charset(c.charset), c.kept) << c.charset;
}

}  // namespace
}  // namespace folivex::format
