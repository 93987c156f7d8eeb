// Case-insensitive path lookup over the thread's file system, with the
// conversion's cache of sorted folder listings and their lookup keys.
#include "engine/convert/crawl.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/convert/files.hpp"

namespace folivex::crawl {

namespace {

struct Listing {
    std::vector<std::pair<std::string, std::string>> entries;  // name, key; names in ascending byte order
};

}  // namespace

struct DirectoryCache {
    explicit DirectoryCache(conv::files::FileSystem& f) : fs(f) {}
    conv::files::FileSystem& fs;
    std::unordered_map<std::string, Listing> listings;
    // Whether each path the walk tried exists: an index page links to
    // thousands of files, and each missing one would otherwise ask the
    // file system again about every folder above it.
    std::unordered_map<std::string, bool> exists;
};

namespace {

// The cache of the conversion open on this thread, none between conversions.
thread_local DirectoryCache* open_cache = nullptr;

// What a lookup remembers while it runs: the open conversion's cache when it
// reads the same file system, else one that ends with the lookup.
class CacheInUse {
public:
    CacheInUse() {
        conv::files::FileSystem& fs = conv::files::current();
        if (open_cache != nullptr && &open_cache->fs == &fs) {
            cache_ = open_cache;
        } else {
            own_.emplace(fs);
            cache_ = &*own_;
        }
    }
    DirectoryCache& operator*() { return *cache_; }
    DirectoryCache* operator->() { return cache_; }

private:
    std::optional<DirectoryCache> own_;
    DirectoryCache* cache_;
};

bool exists(DirectoryCache& cache, const std::string& path) {
    if (const auto it = cache.exists.find(path); it != cache.exists.end()) return it->second;
    const bool found = cache.fs.metadata(path).kind != conv::files::EntryKind::Missing;
    cache.exists.emplace(path, found);
    return found;
}

const Listing& listing_of(DirectoryCache& cache, const std::string& dir) {
    if (const auto it = cache.listings.find(dir); it != cache.listings.end()) return it->second;
    Listing l;
    // A folder that cannot be listed is kept as an empty one.
    if (auto names = cache.fs.list_directory(dir.empty() ? std::string_view(".") : std::string_view(dir))) {
        std::sort(names->begin(), names->end());
        l.entries.reserve(names->size());
        for (std::string& n : *names) {
            std::string key = lookup_key(n);
            l.entries.emplace_back(std::move(n), std::move(key));
        }
    }
    return cache.listings.emplace(dir, std::move(l)).first->second;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace

std::string absolute_path(std::string_view path) {
    if (path.starts_with('/')) return conv::files::normalise_path(path, {});
    const auto cwd = conv::files::current().current_directory();
    return conv::files::normalise_path(path, cwd ? std::string_view(*cwd) : std::string_view{});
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

std::optional<std::string> resolve_with(DirectoryCache& cache, std::string_view path) {
    const std::string p = absolute_path(path);
    std::string result;
    std::size_t i = 0;
    if (p.starts_with('/')) {
        result = "/";
        i = 1;
    }
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string_view c(p.data() + i, j - i);
        i = j + 1;
        if (c.empty()) continue;
        std::string candidate = join(result, c);
        if (exists(cache, candidate)) {
            result = std::move(candidate);
            continue;
        }
        const std::string key = lookup_key(c);
        const Listing& l = listing_of(cache, result);
        const auto hit =
            std::find_if(l.entries.begin(), l.entries.end(), [&](const auto& e) { return e.second == key; });
        if (hit == l.entries.end()) return std::nullopt;
        result = join(result, hit->first);
    }
    return result;
}

}  // namespace

std::optional<std::string> resolve_path(std::string_view path) {
    CacheInUse cache;
    return resolve_with(*cache, path);
}

std::optional<std::string> resolve_missing_path(std::string_view path) {
    // Only a path the walk would ask about as it is: a lexically normalised
    // form may name another file than the kernel's walk of the original.
    CacheInUse cache;
    if (absolute_path(path) == path) cache->exists.emplace(std::string(path), false);
    return resolve_with(*cache, path);
}

ConversionLookups::ConversionLookups() : previous_(open_cache) {
    // A conversion inside another one on the same file system shares its cache.
    conv::files::FileSystem& fs = conv::files::current();
    if (previous_ != nullptr && &previous_->fs == &fs) return;
    own_ = std::make_unique<DirectoryCache>(fs);
    open_cache = own_.get();
}

ConversionLookups::~ConversionLookups() { open_cache = previous_; }

}  // namespace folivex::crawl
