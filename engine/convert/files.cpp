// The engine's file-system seam: the disk through POSIX calls, an in-memory
// tree for tests and fuzzers, and the per-thread choice between them.
#include "engine/convert/files.hpp"

#include <dirent.h>
#include <emmintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace folivex::convert::files {

namespace {

// Whether some '/' of `s` (of `n` >= 17 bytes) is followed by '/' or '.':
// the only places a component can be empty, "." or "..". Sixteen bytes a
// step, each against the byte after it; the last step overlaps the one
// before it rather than leaving a tail.
bool slash_then_dot_or_slash(const char* s, std::size_t n) {
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i dot = _mm_set1_epi8('.');
    // Loads bytes i to i+15 and i+1 to i+16, so one call reads 17 bytes and tests 16 pairs; that
    // is why n must be at least 17.
    auto hit = [&](std::size_t i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        const __m128i next = _mm_or_si128(_mm_cmpeq_epi8(b, slash), _mm_cmpeq_epi8(b, dot));
        return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, slash), next)) != 0;
    };
    // With n = 40 the loop tests offsets 0 and 16, and the closing call tests offset 23, whose
    // second load ends on byte 39. Offsets 16 and 23 share some pairs, which is harmless for a
    // yes-or-no answer.
    for (std::size_t i = 0; i + 17 <= n; i += 16)
        if (hit(i)) return true;
    return hit(n - 17);
}

}  // namespace

// Judges the text alone and never asks a file system. True means normalise_path would give the
// same bytes back, which is what lets it return early.
bool is_normal_absolute(std::string_view path) {
    if (!path.starts_with('/')) return false;
    if (path.size() == 1) return true;
    // Refusing a trailing '/' also keeps the loop below in bounds: each '/' it finds has at least
    // one byte after it, so s[i] needs no check.
    if (path.back() == '/') return false;
    // Most paths hold neither "//" nor "/.": those are normal at once.
    if (path.size() >= 17 && !slash_then_dot_or_slash(path.data(), path.size())) return true;
    // Every component begins after a '/': one look past each '/' finds an
    // empty component ("//"), a "." or a "..". Paths hold few slashes, each
    // found at once.
    const char* const s = path.data();
    const std::size_t n = path.size();
    // Starts on the leading '/' itself. A path that the quick scan flagged, such as
    // "/home/user/.config", can still be normal, so the exact test decides here.
    for (const char* d = s; d != nullptr;
         d = static_cast<const char*>(std::memchr(d + 1, '/', n - static_cast<std::size_t>(d + 1 - s)))) {
        const std::size_t i = static_cast<std::size_t>(d - s) + 1;  // the component's first byte
        if (s[i] == '/') return false;
        // A leading dot alone is no fault: ".config", "..." and "..a" pass, and only the whole
        // components "." and ".." are refused.
        if (s[i] != '.') continue;
        if (i + 1 == n || s[i + 1] == '/') return false;
        if (s[i + 1] == '.' && (i + 2 == n || s[i + 2] == '/')) return false;
    }
    return true;
}

// Works on the text only, so ".." removes the component written before it even where that names a
// symbolic link. A relative path with an empty base stays relative, and can come out empty, as
// "a/.." does. With base "/a/b", "../x/./y" is joined to "/a/b/../x/./y" and comes out as
// "/a/x/y".
std::string normalise_path(std::string_view path, std::string_view base) {
    // Most paths the engine asks about are already normal: they come back
    // as they are.
    if (is_normal_absolute(path)) return std::string(path);
    std::string joined;
    if (!path.starts_with('/') && !base.empty()) {
        joined.assign(base);
        joined.push_back('/');
    }
    joined.append(path);
    std::string out;
    if (joined.starts_with('/')) out.push_back('/');
    std::size_t i = 0;
    while (i < joined.size()) {
        while (i < joined.size() && joined[i] == '/') ++i;
        std::size_t j = i;
        while (j < joined.size() && joined[j] != '/') ++j;
        const std::string_view c(joined.data() + i, j - i);
        i = j;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // Back to the '/' before the last component; the root stays.
            const std::size_t root = out.starts_with('/') ? 1 : 0;
            // Nothing is left to remove at the root or at the start of a relative path, so a
            // surplus ".." is dropped: "/../a" gives "/a" and "../a" gives "a".
            if (out.size() > root) {
                const std::size_t slash = out.rfind('/');
                // From "/a" the last '/' is at 0, below root, so the size becomes 1 and "/"
                // remains; from "/a/b" it is at 2 and "/a" remains; a relative "a" has none and
                // becomes empty.
                out.resize(slash == std::string::npos || slash < root ? root : slash);
            }
            continue;
        }
        if (!out.empty() && out.back() != '/') out.push_back('/');
        out.append(c);
    }
    return out;
}

// ---------------------------------------------------------------- the disk

namespace {

// A string_view need not end in a NUL, which the POSIX calls require, so each call works on an
// owned copy.
std::string c_path(std::string_view path) { return std::string(path); }

}  // namespace

// stat follows symbolic links, so a link to a regular file reports Regular and the target's size.
// Every failure of stat gives the default Metadata, whether the path is absent or merely out of
// reach.
Metadata DiskFileSystem::metadata(std::string_view path) {
    struct stat st {};
    if (::stat(c_path(path).c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return {EntryKind::Regular, static_cast<std::uint64_t>(st.st_size)};
    if (S_ISDIR(st.st_mode)) return {EntryKind::Directory, 0};
    return {EntryKind::Other, 0};
}

ReadResult DiskFileSystem::read_file(std::string_view path) {
    return whole_file::read(c_path(path).c_str(), MAX_FILE_BYTES);
}

namespace {

// The names of a listing, for the file systems that list entries first.
std::optional<std::vector<std::string>> names_of(std::optional<std::vector<ListedEntry>> entries) {
    if (!entries) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(entries->size());
    // The listing was taken by value, so its strings can be moved out rather than copied.
    for (ListedEntry& e : *entries) names.push_back(std::move(e.name));
    return names;
}

}  // namespace

// For a file system that supplies only names. These do not tell a link from a plain entry, so each
// is marked false, not known to be plain.
std::optional<std::vector<ListedEntry>> FileSystem::list_entries(std::string_view path) {
    auto names = list_directory(path);
    if (!names) return std::nullopt;
    std::vector<ListedEntry> entries;
    entries.reserve(names->size());
    for (std::string& n : *names) entries.push_back({std::move(n), false});
    return entries;
}

std::optional<std::vector<ListedEntry>> DiskFileSystem::list_entries(std::string_view path) {
    const std::string p = c_path(path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(p.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<ListedEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        // readdir reports a failure the same way as the end: what was read
        // so far is the listing.
        if (e == nullptr) break;
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        // Some file systems leave the type unknown: such an entry is not
        // taken as plain.
        entries.push_back({std::string(name), e->d_type != DT_LNK && e->d_type != DT_UNKNOWN});
    }
    return entries;
}

std::optional<std::vector<std::string>> DiskFileSystem::list_directory(std::string_view path) {
    return names_of(list_entries(path));
}

// realpath needs the path to exist and resolves its links, unlike the textual normalise_path.
// Given a null buffer it allocates the result with malloc, hence the release through free.
std::optional<std::string> DiskFileSystem::canonical_path(std::string_view path) {
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(c_path(path).c_str(), nullptr), std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::string> DiskFileSystem::current_directory() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        // ERANGE alone means the buffer was too small and is worth another try. Doubling stops
        // once a buffer larger than 1 MiB has failed, so the loop ends.
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// ---------------------------------------------------------------- in memory

MemoryFileSystem::MemoryFileSystem() { nodes_["/"] = Node{}; }

// The form under which nodes are stored. It is purely textual and follows no links; resolve does
// that when a path is looked up.
std::string MemoryFileSystem::key(std::string_view path) const {
    return normalise_path(path, cwd_ ? std::string_view(*cwd_) : std::string_view{});
}

void MemoryFileSystem::add(std::string_view path, Node node) {
    const std::string k = key(path);
    // Creates the missing parents: "/a/b/c" first makes "/a" and "/a/b". try_emplace leaves a node
    // that is already there untouched, while the last component is replaced if it exists.
    for (std::size_t slash = k.find('/', 1); slash != std::string::npos; slash = k.find('/', slash + 1))
        nodes_.try_emplace(k.substr(0, slash), Node{});
    nodes_[k] = std::move(node);
}

void MemoryFileSystem::add_file(std::string_view path, Bytes bytes) {
    add(path, Node{EntryKind::Regular, std::move(bytes), std::nullopt});
}

void MemoryFileSystem::add_file(std::string_view path, std::string_view text) {
    add_file(path, Bytes(text.begin(), text.end()));
}

void MemoryFileSystem::add_directory(std::string_view path) { add(path, Node{}); }

void MemoryFileSystem::add_special(std::string_view path) { add(path, Node{EntryKind::Other, {}, std::nullopt}); }

// The target is kept as written and need not exist yet; it is interpreted at each lookup.
void MemoryFileSystem::add_link(std::string_view path, std::string_view target) {
    add(path, Node{EntryKind::Other, {}, std::string(target)});
}

// Walks the path one component at a time, replacing links as it meets them, the last component
// included. So ".." after a link leaves the link's target, where key would leave the link's name.
// None comes back only for too many links; a result may still name no node.
std::optional<std::string> MemoryFileSystem::resolve(std::string_view path) const {
    constexpr int MAX_LINKS = 40;
    // With no directory to start from, a relative path is only normalised and its links are not
    // followed.
    if (!path.starts_with('/') && !cwd_) return key(path);
    std::string pending = path.starts_with('/') ? std::string(path) : *cwd_ + "/" + std::string(path);
    std::string out = "/";
    int links = 0;
    std::size_t i = 0;
    while (i < pending.size()) {
        const std::size_t j = std::min(pending.find('/', i), pending.size());
        const std::string_view c(pending.data() + i, j - i);
        i = j + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // The lower bound of 1 keeps the root: "/a" shrinks to "/", and "/" itself is not
            // touched.
            if (out.size() > 1) out.resize(std::max<std::size_t>(out.rfind('/'), 1));
            continue;
        }
        std::string next = out.size() > 1 ? out + "/" + std::string(c) : "/" + std::string(c);
        const auto it = nodes_.find(next);
        if (it != nodes_.end() && it->second.link) {
            // The count covers the whole walk, so a link that leads back to itself ends here
            // instead of looping forever.
            if (++links > MAX_LINKS) return std::nullopt;
            const std::string& target = *it->second.link;
            // Copied before pending is overwritten. The size check is needed because i is one past
            // the end after the last component.
            const std::string rest = i < pending.size() ? pending.substr(i) : std::string();
            // A relative target continues from out, the directory that holds the link. With "/a/l"
            // linking to "../b", "/a/l/x" restarts with "../b/x" at "/a" and ends as "/b/x".
            if (target.starts_with('/')) out = "/";
            pending = target + "/" + rest;
            i = 0;
            continue;
        }
        out = std::move(next);
    }
    return out;
}

const MemoryFileSystem::Node* MemoryFileSystem::find(std::string_view path) const {
    const auto k = resolve(path);
    if (!k) return nullptr;
    const auto it = nodes_.find(*k);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::optional<std::string> MemoryFileSystem::canonical_path(std::string_view path) {
    auto k = resolve(path);
    if (!k || !nodes_.contains(*k)) return std::nullopt;
    return k;
}

// Affects later lookups and additions of relative paths; nodes already stored keep their keys.
void MemoryFileSystem::set_current_directory(std::optional<std::string> path) { cwd_ = std::move(path); }

Metadata MemoryFileSystem::metadata(std::string_view path) {
    // Counts each question, including those about paths that do not exist.
    ++metadata_asked_;
    const Node* n = find(path);
    if (n == nullptr) return {};
    return {n->kind, n->kind == EntryKind::Regular ? n->bytes.size() : 0};
}

ReadResult MemoryFileSystem::read_file(std::string_view path) {
    ++reads_;
    ReadResult r;
    const Node* n = find(path);
    if (n == nullptr) return r;
    if (n->kind != EntryKind::Regular) {
        r.status = ReadStatus::NotRegular;
    } else if (n->bytes.size() > MAX_FILE_BYTES) {
        r.status = ReadStatus::TooLarge;
        r.error = EFBIG;
    } else {
        r.status = ReadStatus::Ok;
        // A copy, so the tree keeps its contents and the same file can be read again.
        r.bytes = n->bytes;
    }
    return r;
}

std::optional<std::vector<ListedEntry>> MemoryFileSystem::list_entries(std::string_view path) {
    ++listings_;
    const auto resolved = resolve(path);
    if (!resolved) return std::nullopt;
    const std::string& k = *resolved;
    const auto it = nodes_.find(k);
    if (it == nodes_.end() || it->second.kind != EntryKind::Directory) return std::nullopt;
    // The closing '/' keeps siblings out: listing "/a" must not take in "/ab". The root already
    // ends in one.
    const std::string prefix = k == "/" ? k : k + "/";
    std::vector<ListedEntry> entries;
    // The map is ordered, so the keys below a directory lie together and the walk stops at the
    // first one outside. It visits deeper descendants too: for "/a", "/a/x" is listed and "/a/x/y"
    // is passed over by the '/' test.
    for (auto c = nodes_.upper_bound(prefix); c != nodes_.end() && c->first.starts_with(prefix); ++c) {
        const std::string_view rest = std::string_view(c->first).substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string_view::npos)
            entries.push_back({std::string(rest), !c->second.link.has_value()});
    }
    return entries;
}

std::optional<std::vector<std::string>> MemoryFileSystem::list_directory(std::string_view path) {
    // Goes through list_entries, so it is counted as one listing there.
    return names_of(list_entries(path));
}

// ---------------------------------------------------------------- the disk

FileSystem& disk() {
    // Holds no state; never destroyed, so a detached worker may use it at exit.
    static DiskFileSystem* const the_disk = new DiskFileSystem;
    return *the_disk;
}

}  // namespace folivex::convert::files
