// HTML length reading.
#include "engine/css/engine/html_length.hpp"

#include <algorithm>

#include "engine/css/lex/decimal.hpp"
#include "engine/css/lex/words.hpp"

namespace folivex::css::engine {

// The first word's last character picks the form and the digits before it give the value: "50%"
// becomes 50 as Percent.
folivex::engine::EngineResult<HtmlLength> html_length(std::string_view value, bool allow_relative) {
    const lex::FirstWord w = lex::first_word(value);
    std::string_view s = w.view();
    // An empty word is no error: the caller gets a default HtmlLength.
    if (s.empty()) return HtmlLength{};
    LengthForm form = LengthForm::Pixels;
    if (s.back() == '%') {
        form = LengthForm::Percent;
        s.remove_suffix(1);
    } else if (s.back() == '*' && allow_relative) {
        form = LengthForm::Relative;
        s.remove_suffix(1);
    }
    // Signs, points and units such as "12px" fail here, as does "3*" without allow_relative, its
    // star being still in place.
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::unexpected(folivex::engine::EngineError(LENGTH_WITH_UNIT));
    }
    return HtmlLength{lex::parse_decimal(s).value, form};
}

}  // namespace folivex::css::engine
