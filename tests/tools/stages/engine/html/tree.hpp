// A file whose namespace names another place than its folder, and that
// includes a private header of an earlier stage that has a face.
#include "engine/text/decode.hpp"
namespace folivex::dom {
inline constexpr int TREE = 1;
}  // namespace folivex::dom
