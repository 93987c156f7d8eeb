// HTML length reading.
#include "engine/html/attribute_length.hpp"

#include <algorithm>

#include "engine/html/attribute_words.hpp"
#include "engine/text/text.hpp"

namespace folivex::html {

folivex::engine::EngineResult<HtmlLength> html_length(std::string_view value, bool allow_relative) {
    const html::FirstWord w = html::first_word(value);
    std::string_view s = w.view();
    if (s.empty()) return HtmlLength{};
    LengthForm form = LengthForm::Pixels;
    if (s.back() == '%') {
        form = LengthForm::Percent;
        s.remove_suffix(1);
    } else if (s.back() == '*' && allow_relative) {
        form = LengthForm::Relative;
        s.remove_suffix(1);
    }
    // Digits with an optional final '%' or allowed '*' (the word "%" or "*"
    // alone is 0): read as they always were. Anything else goes by HTML's
    // rules for dimension values.
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const html::DimensionAnswer d = html::dimension_value(value, allow_relative);
        if (!d.found) return HtmlLength{};
        switch (d.form) {
            case html::DimensionForm::Percent:
                return HtmlLength{d.n, LengthForm::Percent};
            case html::DimensionForm::Relative:
                return HtmlLength{d.n, LengthForm::Relative};
            case html::DimensionForm::Length:
                break;
        }
        return HtmlLength{d.n, LengthForm::Pixels};
    }
    return HtmlLength{text::parse_decimal(s).value_or(text::DECIMAL_SATURATED), form};
}

}  // namespace folivex::html
