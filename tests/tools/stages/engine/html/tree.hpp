// A file whose namespace names another place than its folder.
#pragma once
namespace folivex::dom {
inline constexpr int TREE = 1;
}  // namespace folivex::dom
