// A bounded, repeatable sample of the files under a system folder such as
// /usr/share/doc, for tests that want real inputs: however many packages the
// machine holds, the test reads at most a fixed number of files and bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace folivex::testsupport {

struct SampleBounds {
    std::size_t max_files = 200;
    std::uint64_t max_bytes = 20u << 20;  // the sum of the files' sizes
    std::uint64_t max_file_bytes = 1u << 20;
};

// Files under `root` for which `keep` answers true, taken in turns from its
// top-level folders (one package each under /usr/share/doc): the first file
// of every folder, then the second, and so on, until a bound is reached.
// Folders are visited in an order spread over the alphabet (by a hash of
// their names) so that a small sample does not come from the first letters
// only; inside a folder, files go by path. The same files on disk give the
// same sample. Empty when `root` is missing.
std::vector<std::filesystem::path> sample_files(const std::filesystem::path& root,
                                                const std::function<bool(const std::filesystem::path&)>& keep,
                                                const SampleBounds& bounds = {});

}  // namespace folivex::testsupport

namespace folivex::testsupport {

// The Debian package, installed by tools/install-deps, that ships a system
// file the tests read by path: what a test names when it finds it missing.
inline const char* package_of(const std::filesystem::path& p) {
    const std::string s = p.string();
    // Python's own sheets sit beside the policy document, in python3-dev.
    if (s.starts_with("/usr/share/doc/python3/_static/")) return "python3-dev";
    if (s.starts_with("/usr/share/doc/python3/")) return "python3-doc";
    if (s.starts_with("/usr/share/doc/nodejs/")) return "nodejs-doc";
    if (s.starts_with("/usr/share/gitweb/")) return "gitweb";
    if (s.starts_with("/usr/share/doc/publicsuffix/")) return "publicsuffix";
    return "the package that ships it";
}

}  // namespace folivex::testsupport
