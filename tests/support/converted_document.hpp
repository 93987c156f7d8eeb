// A document converted through the driver and opened by the reading side,
// for the engine's tests of whole conversions: the driver's result (its
// warnings) beside the document it wrote. Header only: the support library
// itself does not link the engine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/convert/driver.hpp"
#include "engine/convert/entry.hpp"
#include "format/read/open_document.hpp"

namespace folivex::testsupport {

struct ConvertedDocument {
    convert::ConversionResult result;
    std::shared_ptr<const read::Document> doc;  // null when converting or opening failed
};

// The file entry's options, reading the files of `fs`.
inline convert::FileOptions reading(convert::files::FileSystem& fs) {
    convert::FileOptions o;
    o.conversion.file_system = &fs;
    return o;
}

// Converts `spec` with the files its options name and opens the database written; a
// failure of either is a test failure, and leaves `doc` null.
inline ConvertedDocument convert_and_open(convert::DocumentSpec spec) {
    bool plain = false;
    std::optional<std::string> failing;
    auto result = convert::convert_document(std::move(spec), plain, failing);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    if (!result) return {};
    auto doc = read::doc::open_document(result->database);
    EXPECT_TRUE(doc);
    if (!doc) return {};
    return {std::move(*result), std::move(*doc)};
}

}  // namespace folivex::testsupport
