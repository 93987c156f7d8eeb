// A file in its folder's namespace whose name another stage's file has.
#pragma once
namespace folivex::css::cascade {
inline constexpr int TREE = 1;
}  // namespace folivex::css::cascade
