// Helpers shared by the reading tests: opening built bytes, a source that
// copies, and showing a result as the text a user would see.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "format/read/open_document.hpp"
#include "tests/support/palmdb.hpp"

namespace folivex::readtest {

inline read::Result<std::shared_ptr<const read::Document>> open(testsupport::ByteVec bytes) {
    return read::doc::open_document(std::move(bytes));
}

// A file source that hands out copies of its bytes, as a mapped file does,
// so a reader takes its copying path.
struct CopyingSource final : read::ByteSource {
    std::vector<std::uint8_t> file;
    explicit CopyingSource(std::vector<std::uint8_t> bytes) : file(std::move(bytes)) {}
    read::Bytes bytes() const override { return file; }
    bool copy_to(std::uint64_t offset, std::span<std::uint8_t> into) const override {
        if (offset > file.size() || into.size() > file.size() - offset) return false;
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return true;
    }
};

// "ok" or the error's display text, so a table can hold either.
template <class T>
std::string outcome(const read::Result<T>& r) {
    return r ? std::string("ok") : r.error().message();
}

}  // namespace folivex::readtest
