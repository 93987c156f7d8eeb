// The settings under a namespace of their own, not their folder's; the
// block that only declares a type ahead may name any namespace.
namespace folivex::reader {
struct UiPalette;
}

namespace folivex::reader::config {
}
