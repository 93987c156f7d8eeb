// What the conversion engine asks of the file system: an entry's metadata, a
// regular file read whole under a size cap, a folder's names. The entry, the
// linked-file reader and the case-insensitive lookup all go through the
// conversion's `FileSystem` (ConversionOptions::file_system): the real disk
// unless the caller gives another one (tests and fuzzers give an in-memory
// tree).
//
// The disk's reads go through whole_file: a FIFO, device, socket or folder is
// answered NotRegular without one byte read, so a path naming a pipe never
// blocks and a folder never reads as an empty file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/whole_file.hpp"

namespace folivex::convert::files {

using Bytes = std::vector<std::uint8_t>;

// The largest file the engine reads (the reader's MAX_CONVERT_BYTES).
inline constexpr std::uint64_t MAX_FILE_BYTES = 64u << 20;

enum class EntryKind : std::uint8_t { Missing, Regular, Directory, Other };

struct Metadata {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t size = 0;  // regular files only
};

// A read's outcome, the same for the disk and the tree in memory (TooLarge:
// more than MAX_FILE_BYTES).
using ReadStatus = whole_file::Status;
using ReadResult = whole_file::Result;

// A folder entry as the folder's listing gives it. `plain`: the listing says
// the entry is no symbolic link, so that it exists whenever the folder can be
// searched; false for a link, or when the listing does not say.
struct ListedEntry {
    std::string name;
    bool plain = false;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Symbolic links followed; Missing when the metadata cannot be read.
    virtual Metadata metadata(std::string_view path) = 0;
    virtual ReadResult read_file(std::string_view path) = 0;
    // Every name that can be read, "." and ".." left out, in the order the
    // folder gives them; none when the path cannot be listed.
    virtual std::optional<std::vector<std::string>> list_directory(std::string_view path) = 0;
    // list_directory's names with what the listing tells of each; by default
    // nothing (none plain).
    virtual std::optional<std::vector<ListedEntry>> list_entries(std::string_view path);
    // The current directory, none when it cannot be determined.
    virtual std::optional<std::string> current_directory() = 0;
    // The absolute path of the entry with every symbolic link, ".", ".."
    // and repeated '/' resolved (realpath): one name for one file, however
    // a link spells it. None when the entry does not exist.
    virtual std::optional<std::string> canonical_path(std::string_view path) = 0;
};

// The disk, through POSIX calls.
class DiskFileSystem final : public FileSystem {
public:
    Metadata metadata(std::string_view path) override;
    ReadResult read_file(std::string_view path) override;
    std::optional<std::vector<std::string>> list_directory(std::string_view path) override;
    std::optional<std::vector<ListedEntry>> list_entries(std::string_view path) override;
    std::optional<std::string> current_directory() override;
    std::optional<std::string> canonical_path(std::string_view path) override;
};

// A tree held in memory. Paths are taken lexically: a relative one is joined
// to the tree's current directory, repeated '/' collapse, "." is dropped and
// ".." removes the component before it. Parent folders are made on demand.
// A symbolic link (add_link) is followed as the kernel follows one: its
// target replaces it, and a ".." after it climbs from the target; a path
// through more than 40 links names nothing.
class MemoryFileSystem final : public FileSystem {
public:
    MemoryFileSystem();
    void add_file(std::string_view path, Bytes bytes);
    void add_file(std::string_view path, std::string_view text);
    void add_directory(std::string_view path);
    // An entry that is neither a file nor a folder (stands for a FIFO).
    void add_special(std::string_view path);
    // A symbolic link at `path` to `target` (relative to the link's folder
    // unless it begins with '/').
    void add_link(std::string_view path, std::string_view target);
    void set_current_directory(std::optional<std::string> path);
    // How many times list_directory or list_entries was asked, for tests of
    // the lookup's cache.
    std::uint64_t listings() const { return listings_; }
    // How many times metadata was asked, likewise.
    std::uint64_t metadata_asked() const { return metadata_asked_; }
    // How many times a file was read (or tried), likewise.
    std::uint64_t reads() const { return reads_; }

    Metadata metadata(std::string_view path) override;
    ReadResult read_file(std::string_view path) override;
    std::optional<std::vector<std::string>> list_directory(std::string_view path) override;
    std::optional<std::vector<ListedEntry>> list_entries(std::string_view path) override;
    std::optional<std::string> current_directory() override { return cwd_; }
    std::optional<std::string> canonical_path(std::string_view path) override;

private:
    struct Node {
        EntryKind kind = EntryKind::Directory;
        Bytes bytes;
        std::optional<std::string> link;  // a symbolic link's target
    };
    std::string key(std::string_view path) const;
    // The key of what `path` names once its links are followed; none past
    // 40 links.
    std::optional<std::string> resolve(std::string_view path) const;
    const Node* find(std::string_view path) const;
    void add(std::string_view path, Node node);

    std::map<std::string, Node> nodes_;  // by normalised absolute path
    std::optional<std::string> cwd_ = "/";
    std::uint64_t listings_ = 0;
    std::uint64_t metadata_asked_ = 0;
    std::uint64_t reads_ = 0;
};

// `path` made absolute against `base` (when it does not begin with '/') and
// normalised lexically: repeated '/' collapse, "." is dropped, ".." removes the
// component before it (nothing at the root). A relative base gives a relative
// result; a trailing '/' is not kept.
std::string normalise_path(std::string_view path, std::string_view base);

// Whether `path` is absolute and already in the form normalise_path gives:
// "/" or '/' followed by components that are neither empty, "." nor "..".
bool is_normal_absolute(std::string_view path);

// The disk, for a conversion given no other file system.
FileSystem& disk();

}  // namespace folivex::convert::files
