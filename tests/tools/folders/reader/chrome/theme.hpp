// The folder's namespace followed by a module of the folder, then detail.
namespace folivex::reader::chrome::theme::detail {
}
