/*
 * Defines a style text as a view of a string literal, which lives for the whole run.
 */
#include "engine/css/values/values.hpp"
namespace folivex::css::values {
const std::string_view HTML40_CSS = "";
}
