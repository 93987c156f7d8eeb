// Finding the file a local path names when the path, taken exactly, names
// nothing: documents written for case-insensitive file systems refer to
// Index.HTM as index.htm. The lookup walks the path from the root; wherever a
// component does not exist as written it takes the first entry of the folder
// (in byte order) whose name is equal under full Unicode lower-casing.
//
// Folder listings, and whether each path tried exists, are kept for one
// conversion and never refreshed within it: the conversion owns them through
// a ConversionLookups scope, and they go when it ends. A lookup made outside
// any conversion (or on another file system than the conversion's) keeps
// nothing past its own call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace folivex::convert::link::path_lookup {

// The path made absolute against the current directory (left relative when
// that cannot be determined) and normalised lexically.
std::string absolute_path(std::string_view path);

// An existing path equal to `path` component by component, each component
// either as written or the name of the first folder entry that matches it
// without regard to letter case; none when a component matches nothing.
std::optional<std::string> resolve_path(std::string_view path);

// resolve_path for a path the caller has just found missing exactly as
// written (an absolute, normalised path): that path is not asked about again.
std::optional<std::string> resolve_missing_path(std::string_view path);

// Whether the open conversion's lookups already tell that `path` (absolute
// and normalised) names nothing as written: its folder resolved to nothing
// or to another spelling, or was listed without the name. False when they
// cannot tell; then the file system is asked.
bool known_missing(std::string_view path);

// Whether `path` names an entry, exactly as written (symbolic links
// followed). Within a conversion, for an absolute, normalised path, the
// answer may come from its folder's listing: a name the folder does not list
// is missing, and a listed one that is no symbolic link exists once another
// entry of the folder was found through its path. A folder is listed for it
// once a few dozen of its names were asked about; otherwise, and outside a
// conversion, the file system is asked.
bool exists_as_written(std::string_view path);

// The lookup key of a name: its bytes decoded as UTF-8 (invalid sequences
// as U+FFFD) and lower-cased with the full Unicode mapping, as UTF-8.
std::string lookup_key(std::string_view name);

struct DirectoryCache;

// One conversion's lookups: while it is open, the lookups the calling thread
// makes on the thread's file system share one cache, which it owns and drops
// at its end. A scope opened inside another on the same file system shares
// the outer one's cache (the file entry opens one, then the driver).
class ConversionLookups {
public:
    ConversionLookups();
    ~ConversionLookups();
    ConversionLookups(const ConversionLookups&) = delete;
    ConversionLookups& operator=(const ConversionLookups&) = delete;

private:
    std::unique_ptr<DirectoryCache> own_;
    DirectoryCache* previous_;
};

}  // namespace folivex::convert::link::path_lookup
