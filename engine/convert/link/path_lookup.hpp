// Finding the file a local path names when the path, taken exactly, names
// nothing: documents written for case-insensitive file systems refer to
// Index.HTM as index.htm. The lookup walks the path from the root; wherever a
// component does not exist as written it takes the first entry of the folder
// (in byte order) whose name is equal under full Unicode lower-casing.
//
// Folder listings, and whether each path tried exists, are kept for one
// conversion and never refreshed within it: the conversion owns them in its
// `Lookups`, with the file system it reads, and they go when it ends. A
// lookup made outside a conversion makes a `Lookups` of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace folivex::convert::files {
class FileSystem;
}

namespace folivex::convert::link::path_lookup {

struct DirectoryCache;

// One conversion's file system and what its lookups learnt of it.
class Lookups {
public:
    explicit Lookups(files::FileSystem& fs);
    ~Lookups();
    Lookups(const Lookups&) = delete;
    Lookups& operator=(const Lookups&) = delete;

    files::FileSystem& fs() const { return fs_; }
    DirectoryCache& cache() const { return *cache_; }
    // The first bytes of file URLs, to the last '/' of their path, whose
    // folder as written matches nothing in any letter case (empty: none
    // known): an index page's links into one missing folder are answered
    // by these bytes. It goes with the lookups, as the folder's answer.
    std::string& missing_folder_url() { return missing_folder_url_; }

private:
    files::FileSystem& fs_;
    std::unique_ptr<DirectoryCache> cache_;
    std::string missing_folder_url_;
};

// The path made absolute against the file system's current directory (left
// relative when that cannot be determined) and normalised lexically.
std::string absolute_path(files::FileSystem& fs, std::string_view path);

// An existing path equal to `path` component by component, each component
// either as written or the name of the first folder entry that matches it
// without regard to letter case; none when a component matches nothing.
std::optional<std::string> resolve_path(Lookups& lookups, std::string_view path);

// resolve_path for a path the caller has just found missing exactly as
// written (an absolute, normalised path): that path is not asked about again.
std::optional<std::string> resolve_missing_path(Lookups& lookups, std::string_view path);

// Whether the lookups already tell that `path` (absolute and normalised)
// names nothing as written: its folder resolved to nothing or to another
// spelling, or was listed without the name. False when they cannot tell;
// then the file system is asked.
bool known_missing(Lookups& lookups, std::string_view path);

// known_missing and resolve_missing_path in one look: none when the
// lookups cannot tell that `path` names nothing as written; else what
// resolve_missing_path answers for it. A page's links to missing files are
// answered with one check of the path and one look at its folder.
std::optional<std::optional<std::string>> resolve_known_missing(Lookups& lookups, std::string_view path);

// Whether the lookups found that the folder `folder` (absolute and
// normalised, as written) matches nothing in any letter case: then no path
// in it names anything, and that stays so for the lookups' life.
bool folder_matches_nothing(Lookups& lookups, std::string_view folder);

// Whether `path` names an entry, exactly as written (symbolic links
// followed). For an absolute, normalised path, the answer may come from its
// folder's listing: a name the folder does not list is missing, and a listed
// one that is no symbolic link exists once another entry of the folder was
// found through its path. A folder is listed for it once a few dozen of its
// names were asked about; otherwise the file system is asked.
bool exists_as_written(Lookups& lookups, std::string_view path);

// The lookup key of a name: its bytes decoded as UTF-8 (invalid sequences
// as U+FFFD) and lower-cased with the full Unicode mapping, as UTF-8.
std::string lookup_key(std::string_view name);

}  // namespace folivex::convert::link::path_lookup
