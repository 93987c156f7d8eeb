// Selector matching: whether a recorded selector applies to an element of a
// page and, when it does, the application of its declarations to the style
// block being computed, with the selector's specificity as priority.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/css/engine/style_engine.hpp"
#include "engine/dom/model.hpp"

namespace folivex::dom {

// The answer of an includes condition with an empty value against an empty
// or blank-started attribute value, which is not evaluated.
inline constexpr std::uint32_t EMPTY_INCLUDES = 0x800000FF;
// The page's matching work passed its bound (never leaves the engine).
inline constexpr std::uint32_t WORK_BOUND = 0x8FFF0001;

// a << 20 | b << 10 | c over the selector's compounds, each part capped at
// 1023: ids, attribute conditions (classes too), compounds with an element
// name (a lone compound always counts).
std::uint32_t specificity(const css::engine::StyleEngine& e, std::uint32_t selector);

// 0 when the selector does not match or matched and was applied; a negative
// status (as u32 with the high bit set) for a refused condition or past the
// work bound.
std::uint32_t match_selector(css::engine::StyleEngine& e, std::uint32_t selector, const HtmlDocument& doc,
                             std::uint32_t element);

// Applies the declarations of a matched selector: a declaration replaces a
// value of lower priority, or any value when it is !important.
void apply_declarations(css::engine::StyleEngine& e, std::uint32_t selector);

enum class Holds : std::uint8_t { No, Yes, Refused };
struct SimpleAnswer {
    Holds holds = Holds::No;
    std::uint32_t status = 0;
};
SimpleAnswer match_simple_selector(css::engine::StyleEngine& e, std::uint32_t first_condition, std::uint32_t count,
                                   const HtmlDocument& doc, std::uint32_t node);

// The node's last id attribute, else its last name attribute, equals the
// text byte for byte.
bool match_id(const HtmlDocument& doc, std::uint32_t node, std::string_view id);

// 0 when the attribute's value begins with the text (ASCII letters without
// case), 1 when the node has no such attribute, 4 otherwise.
std::uint32_t compare_attribute_value(const HtmlDocument& doc, std::uint32_t node, std::string_view name,
                                      std::string_view text);

// The element-name id of a node (NONE when its name is not in the table).
std::uint32_t element_name_id(css::engine::StyleEngine& e, const HtmlDocument& doc, std::uint32_t node);

}  // namespace folivex::dom
