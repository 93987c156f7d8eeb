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
#include "format/read/open_document.hpp"

namespace folivex::testsupport {

struct ConvertedDocument {
    convert::ConversionResult result;
    std::shared_ptr<const read::Document> doc;  // null when converting or opening failed
};

// Converts `spec` with the files in use and opens the database written; a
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
