// A file in its folder's namespace, a module of it, a type declared ahead
// and the face of an earlier stage.
#pragma once
#include "engine/text/text.hpp"
namespace folivex::css::cascade {
struct StyleEngine;
}
namespace folivex::html {
inline constexpr int TOKEN = 1;
}  // namespace folivex::html
namespace folivex::html::tokenizer {
inline constexpr int STATE = 1;
}  // namespace folivex::html::tokenizer
