// Documents for the reader's tests to open: PalmDocs of plain lines.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/palmdb.hpp"

namespace folivex::test {

// `bytes` bytes of lines of 99 "a" and a line feed.
inline std::string lines_of_a(std::size_t bytes) {
    std::string text(bytes, 'a');
    for (std::size_t i = 99; i < text.size(); i += 100) text[i] = '\n';
    return text;
}

// A compressed PalmDoc named `name` holding `text_bytes` bytes of lines_of_a,
// last modified 2024-03-05 14:07:09.
inline testsupport::ByteVec palmdoc_of_lines(const std::string& name, std::size_t text_bytes) {
    testsupport::PalmDocFile f;
    f.name = name;
    f.modified = 3792492429;
    f.compression = 1;
    f.text = lines_of_a(text_bytes);
    return f.build();
}

}  // namespace folivex::test
