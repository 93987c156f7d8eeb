// Decoding a page for the page cache, timed and logged.
#include "reader/layout/page_slices.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/base/log.hpp"

namespace folivex::reader::layout {

// A decode failure returns early with the decoder's error, before any slicing; anomalies in a
// decoded page are only counted in the log.
SlicedResult decode_and_slice(const read::Document& document, std::uint32_t index) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    auto decoded = read::page::decode_page(document, index);
    const auto t1 = Clock::now();
    if (!decoded) {
        logfile::log(fmt::format("page {}: cannot be decoded: {}", index, decoded.error().message()));
        return std::unexpected(decoded.error());
    }
    // The page is moved out here, so slicing must read out.page: decoded now holds a moved-from
    // value.
    SlicedPage out{std::move(*decoded), {}};
    out.slices = split_into_slices(out.page.blocks);
    // duration_cast truncates, so 1.9 ms is logged as 1.
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // "items" counts slices, and their time runs from t1, covering the move too.
    logfile::log(fmt::format("page {}: decoded in {} ms, {} blocks, {} items in {} ms, {} errors", index, ms(t1 - t0),
                             out.page.blocks.size(), out.slices.size(), ms(Clock::now() - t1),
                             out.page.anomalies.size()));
    return out;
}

}  // namespace folivex::reader::layout
