// A part that stands on no floor.
namespace folivex::reader {
}
