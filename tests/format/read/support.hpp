// Helpers shared by the reading tests: opening built bytes and showing a
// result as the text a user would see.
#pragma once

#include <memory>
#include <string>

#include "format/read/doc.hpp"
#include "tests/support/palmdb.hpp"

namespace folivex::readtest {

inline read::Result<std::shared_ptr<const read::Document>> open(testsupport::ByteVec bytes) {
    return read::doc::open_document(std::move(bytes));
}

// "ok" or the error's display text, so a table can hold either.
template <class T>
std::string outcome(const read::Result<T>& r) {
    return r ? std::string("ok") : r.error().message();
}

}  // namespace folivex::readtest
