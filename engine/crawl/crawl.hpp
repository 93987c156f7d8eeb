// Finding the file a local path names when the path, taken exactly, names
// nothing: documents written for case-insensitive file systems refer to
// Index.HTM as index.htm. The lookup walks the path from the root; wherever a
// component does not exist as written it takes the first entry of the folder
// (in byte order) whose name is equal under full Unicode lower-casing.
//
// Folder listings are kept per thread in a DirectoryCache and never refreshed
// within a conversion: the file conversion entry empties it at each call, and
// it empties itself when the thread's file system (conv::files) changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace folivex::crawl {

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

// The lookup key of a name: its bytes decoded as UTF-8 (invalid sequences
// as U+FFFD) and lower-cased with the full Unicode mapping, as UTF-8.
std::string lookup_key(std::string_view name);

// Forgets every listing the calling thread has kept.
void clear_directory_cache();

}  // namespace folivex::crawl
