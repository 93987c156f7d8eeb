// A sub-folder's file in its stage's namespace rather than the sub-folder's.
#pragma once
namespace folivex::css {
inline constexpr int PARSER = 1;
}  // namespace folivex::css
