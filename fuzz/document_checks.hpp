// What every document the converting fuzz targets write must hold: it opens,
// and each of its pages decodes. A fault traps, as libFuzzer expects.
#pragma once

#include <cstdint>
#include <utility>

#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"

namespace folivex::fuzz {

// The opened document, for the targets that check more of it.
template <typename Bytes>
auto open_every_page(Bytes&& bytes) {
    auto doc = read::doc::open_document(std::forward<Bytes>(bytes));
    if (!doc) __builtin_trap();
    const auto& starts = read::page::page_starts(**doc);
    if (!starts) __builtin_trap();
    for (std::uint32_t p = 0; p < starts->size(); ++p)
        if (!read::page::decode_page(**doc, p)) __builtin_trap();
    return std::move(*doc);
}

}  // namespace folivex::fuzz
