// Case-insensitive path lookup over the conversion's file system, with its
// cache of sorted folder listings and their lookup keys.
#include "engine/convert/link/path_lookup.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/convert/files.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::convert::link::path_lookup {

namespace {

// Maps keyed by std::string that are looked up by std::string_view too,
// without making a string for each lookup.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// A folder's names (each with whether the listing says it is no symbolic
// link), and for each lookup key the first name (in byte order) that has it,
// made when a name is first looked for without regard to case. A folder that
// cannot be listed is kept as an empty one.
struct Listing {
    bool listed = false;
    // An entry of the folder was found through its path: the folder can be
    // searched, so a plain entry listed in it exists without asking.
    bool searched = false;
    bool keyed = false;
    NameMap<bool> names;
    NameMap<std::string> by_key;
};

}  // namespace

struct DirectoryCache {
    explicit DirectoryCache(files::FileSystem& f) : fs(f) {}
    files::FileSystem& fs;
    NameMap<Listing> listings;
    // Whether each path the walk tried exists: an index page links to
    // thousands of files, and each missing one would otherwise ask the
    // file system again about every folder above it.
    NameMap<bool> exists;
    // Each folder a lookup walked through, as written (absolute and
    // normalised), and what it resolved to (none: nothing matches it): a
    // page's links to missing files then cost a few lookups in memory each,
    // not a walk of the path.
    NameMap<std::optional<std::string>> folders;
    // The folder last found in `folders`, and its entry there (entries stay
    // where they are): a page's links run through one folder, then another.
    std::string last_folder;
    const std::optional<std::string>* last_resolved = nullptr;
    // How many paths were asked about in each folder not yet listed (as
    // exists_as_written asks): past a few dozen the folder is listed.
    NameMap<std::uint32_t> asked_in;
};

namespace {

// The entry of `folder` in the cache's folders, none when not looked up yet.
const std::optional<std::string>* folder_entry(DirectoryCache& cache, std::string_view folder) {
    if (cache.last_resolved != nullptr && cache.last_folder == folder) return cache.last_resolved;
    const auto it = cache.folders.find(folder);
    if (it == cache.folders.end()) return nullptr;
    cache.last_folder.assign(folder);
    cache.last_resolved = &it->second;
    return cache.last_resolved;
}

bool exists(DirectoryCache& cache, const std::string& path) {
    if (const auto it = cache.exists.find(path); it != cache.exists.end()) return it->second;
    const bool found = cache.fs.metadata(path).kind != files::EntryKind::Missing;
    cache.exists.emplace(path, found);
    return found;
}

Listing& listing_of(DirectoryCache& cache, std::string_view dir) {
    if (const auto it = cache.listings.find(dir); it != cache.listings.end()) return it->second;
    Listing l;
    if (auto entries = cache.fs.list_entries(dir.empty() ? std::string_view(".") : dir)) {
        l.listed = true;
        l.names.reserve(entries->size());
        for (files::ListedEntry& e : *entries) l.names.emplace(std::move(e.name), e.plain);
    }
    return cache.listings.emplace(std::string(dir), std::move(l)).first->second;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// The folder part and the last component of an absolute, normalised path.
std::pair<std::string_view, std::string_view> split_last(std::string_view p) {
    const void* const last = p.empty() ? nullptr : ::memrchr(p.data(), '/', p.size());
    if (last == nullptr) return {std::string_view(), p};
    const auto slash = static_cast<std::size_t>(static_cast<const char*>(last) - p.data());
    return {p.substr(0, slash == 0 ? 1 : slash), p.substr(slash + 1)};
}

// The key of a name, without ICU for plain ASCII (whose full lower-casing
// is its ASCII lower-casing).
std::string key_of(std::string_view name) {
    if (!std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return lookup_key(name);
    std::string k(name);
    for (char& c : k) c = ascii::lower(c);
    return k;
}

// The listing's names by lookup key, each key to its first name in byte
// order.
const NameMap<std::string>& by_key(Listing& l) {
    if (l.keyed) return l.by_key;
    std::vector<std::string_view> names;
    names.reserve(l.names.size());
    for (const auto& [name, plain] : l.names) names.push_back(name);
    std::sort(names.begin(), names.end());
    l.by_key.reserve(names.size());
    for (const std::string_view n : names) l.by_key.try_emplace(key_of(n), n);
    l.keyed = true;
    return l.by_key;
}

}  // namespace

std::string absolute_path(files::FileSystem& fs, std::string_view path) {
    if (path.starts_with('/')) return files::normalise_path(path, {});
    const auto cwd = fs.current_directory();
    return files::normalise_path(path, cwd ? std::string_view(*cwd) : std::string_view{});
}

std::string lookup_key(std::string_view name) {
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    icu::UnicodeString lower = s;
    lower.toLower(icu::Locale::getRoot());
    std::string out;
    lower.toUTF8String(out);
    return out;
}

namespace {

// How a component is looked for as written: asked of the file system;
// known to be missing (the caller found it so); or in the folder's listing
// when there is one (a folder found under another spelling: the links of
// a page into it are then answered without asking the disk each time).
enum class AsWritten : std::uint8_t { Ask, Missing, Listed };

// One component `c` in the resolved folder `dir`: as written when it
// exists, else the folder's first entry with its key.
std::optional<std::string> step(DirectoryCache& cache, const std::string& dir, std::string_view c, AsWritten how) {
    std::string candidate = join(dir, c);
    if (how == AsWritten::Listed) {
        const auto l = cache.listings.find(dir);
        if (l == cache.listings.end() || !l->second.listed)
            how = AsWritten::Ask;
        else if (l->second.names.contains(c))
            return candidate;
    }
    if (how == AsWritten::Ask && exists(cache, candidate)) return candidate;
    const auto& keys = by_key(listing_of(cache, dir));
    const auto hit = keys.find(key_of(c));
    if (hit == keys.end()) return std::nullopt;
    return join(dir, hit->second);
}

// The resolved folder of an absolute, normalised folder path (as written),
// each folder on the way remembered.
std::optional<std::string> resolve_folder(DirectoryCache& cache, std::string_view folder) {
    if (const auto* known = folder_entry(cache, folder)) return *known;
    std::string written, result;
    std::size_t i = 0;
    if (folder.starts_with('/')) {
        written = result = "/";
        i = 1;
    }
    while (i < folder.size()) {
        std::size_t j = folder.find('/', i);
        if (j == std::string::npos) j = folder.size();
        const std::string_view c(folder.data() + i, j - i);
        i = j + 1;
        if (c.empty()) continue;
        written = join(written, c);
        std::optional<std::string> resolved;
        if (const auto it = cache.folders.find(written); it != cache.folders.end()) {
            resolved = it->second;
        } else {
            resolved = step(cache, result, c, AsWritten::Ask);
            cache.folders.emplace(written, resolved);
        }
        if (!resolved) return std::nullopt;
        result = std::move(*resolved);
    }
    return result;
}

// `p` is absolute and normalised (or relative, when the current directory
// cannot be told).
std::optional<std::string> resolve_with(DirectoryCache& cache, std::string_view p, bool missing_as_written) {
    if (p.empty() || p == "/") return std::string(p);
    const auto [folder, name] = split_last(p);
    const auto dir = resolve_folder(cache, folder);
    if (!dir) return std::nullopt;
    // The caller's answer holds for the folder as written only.
    if (*dir != folder) return step(cache, *dir, name, AsWritten::Listed);
    return step(cache, *dir, name, missing_as_written ? AsWritten::Missing : AsWritten::Ask);
}

}  // namespace

std::optional<std::string> resolve_path(Lookups& lookups, std::string_view path) {
    return resolve_with(lookups.cache(), absolute_path(lookups.fs(), path), false);
}

std::optional<std::string> resolve_missing_path(Lookups& lookups, std::string_view path) {
    // Only a path the walk would ask about as it is: a lexically normalised
    // form may name another file than the kernel's walk of the original.
    if (files::is_normal_absolute(path)) return resolve_with(lookups.cache(), path, true);
    const std::string p = absolute_path(lookups.fs(), path);
    return resolve_with(lookups.cache(), p, p == path);
}

bool known_missing(Lookups& lookups, std::string_view path) {
    if (!files::is_normal_absolute(path)) return false;
    DirectoryCache& cache = lookups.cache();
    const auto [folder, name] = split_last(path);
    const auto* f = folder_entry(cache, folder);
    if (f == nullptr) return false;
    if (!*f || **f != folder) return true;
    const auto l = cache.listings.find(folder);
    return l != cache.listings.end() && l->second.listed && !l->second.names.contains(name);
}

std::optional<std::optional<std::string>> resolve_known_missing(Lookups& lookups, std::string_view path) {
    if (!files::is_normal_absolute(path)) return std::nullopt;
    DirectoryCache& cache = lookups.cache();
    const auto [folder, name] = split_last(path);
    const auto* f = folder_entry(cache, folder);
    if (f == nullptr) return std::nullopt;
    if (*f && **f == folder) {
        const auto l = cache.listings.find(folder);
        if (l == cache.listings.end() || !l->second.listed || l->second.names.contains(name)) return std::nullopt;
    }
    // As resolve_with answers, its folder already known: `f` is what
    // resolve_folder gives for it.
    if (path == "/") return std::optional<std::string>(std::string(path));
    if (!*f) return std::optional<std::string>{};
    return step(cache, **f, name, **f != folder ? AsWritten::Listed : AsWritten::Missing);
}

bool folder_matches_nothing(Lookups& lookups, std::string_view folder) {
    const auto* f = folder_entry(lookups.cache(), folder);
    return f != nullptr && !*f;
}

namespace {

std::uint32_t& asked_in(DirectoryCache& cache, std::string_view folder) {
    if (const auto it = cache.asked_in.find(folder); it != cache.asked_in.end()) return it->second;
    return cache.asked_in.emplace(std::string(folder), 0).first->second;
}

}  // namespace

bool exists_as_written(Lookups& lookups, std::string_view path) {
    if (known_missing(lookups, path)) return false;
    files::FileSystem& fs = lookups.fs();
    // The kernel reads a path only to its first NUL, and refuses one of
    // PATH_MAX bytes or more: such a path is asked about as it is.
    if (path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos || !files::is_normal_absolute(path))
        return fs.metadata(path).kind != files::EntryKind::Missing;
    DirectoryCache& cache = lookups.cache();
    const auto [folder, name] = split_last(path);
    if (name.empty()) return fs.metadata(path).kind != files::EntryKind::Missing;
    // A folder is listed once a few dozen of its names were asked about: an
    // index page links to thousands of files in a few folders, and a folder
    // linked to once is not read whole for it.
    constexpr std::uint32_t LIST_AFTER = 32;
    Listing* l = nullptr;
    if (const auto it = cache.listings.find(folder); it != cache.listings.end())
        l = &it->second;
    else if (++asked_in(cache, folder) >= LIST_AFTER)
        l = &listing_of(cache, folder);
    if (l != nullptr && l->listed) {
        const auto entry = l->names.find(name);
        if (entry == l->names.end()) return false;
        if (entry->second && l->searched) return true;
    }
    const bool found = fs.metadata(path).kind != files::EntryKind::Missing;
    if (found && l != nullptr) l->searched = true;
    return found;
}

Lookups::Lookups(files::FileSystem& fs) : fs_(fs), cache_(std::make_unique<DirectoryCache>(fs)) {}

Lookups::~Lookups() = default;

}  // namespace folivex::convert::link::path_lookup
