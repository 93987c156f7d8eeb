// The sample is built in two steps: each top-level folder is walked in path
// order (no symbolic links followed, a fixed number of entries looked at per
// folder) for up to `max_files` candidates, then candidates are taken one
// folder at a time in turns.
#include "tests/support/system_sample.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace folivex::testsupport {
namespace {

namespace fs = std::filesystem;

// Entries looked at per top-level folder: bounds the walk of a huge package.
constexpr std::size_t MAX_ENTRIES_PER_FOLDER = 4000;

std::uint64_t name_hash(const std::string& s) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::vector<fs::path> sorted_children(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
        out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

struct Candidate {
    fs::path path;
    std::uint64_t size;
};

// Up to `bounds.max_files` kept files under `folder` (or `folder` itself when
// it is a file), depth first in path order.
std::vector<Candidate> candidates(const fs::path& folder,
                                  const std::function<bool(const fs::path&)>& keep,
                                  const SampleBounds& bounds) {
    std::vector<Candidate> out;
    std::vector<fs::path> stack{folder};
    std::size_t looked = 0;
    while (!stack.empty() && out.size() < bounds.max_files && looked < MAX_ENTRIES_PER_FOLDER) {
        const fs::path p = std::move(stack.back());
        stack.pop_back();
        ++looked;
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(p, ec);
        if (ec) continue;
        if (fs::is_directory(st)) {
            auto children = sorted_children(p);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
        } else if (fs::is_regular_file(st) && keep(p)) {
            const std::uint64_t size = fs::file_size(p, ec);
            if (!ec && size <= bounds.max_file_bytes) out.push_back({p, size});
        }
    }
    return out;
}

}  // namespace

std::vector<fs::path> sample_files(const fs::path& root, const std::function<bool(const fs::path&)>& keep,
                                   const SampleBounds& bounds) {
    std::vector<fs::path> tops = sorted_children(root);
    std::stable_sort(tops.begin(), tops.end(), [](const fs::path& a, const fs::path& b) {
        return name_hash(a.filename().string()) < name_hash(b.filename().string());
    });
    std::vector<std::vector<Candidate>> per_folder;
    for (const fs::path& top : tops) {
        auto found = candidates(top, keep, bounds);
        if (!found.empty()) per_folder.push_back(std::move(found));
    }
    std::vector<fs::path> out;
    std::uint64_t bytes = 0;
    for (std::size_t turn = 0;; ++turn) {
        bool any = false;
        for (const auto& files : per_folder) {
            if (turn >= files.size()) continue;
            any = true;
            if (out.size() == bounds.max_files) return out;
            if (bytes + files[turn].size > bounds.max_bytes) continue;
            bytes += files[turn].size;
            out.push_back(files[turn].path);
        }
        if (!any) return out;
    }
}

}  // namespace folivex::testsupport
