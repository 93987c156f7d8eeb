// Image loading: after the page loop every image source is fetched and
// decoded, each reference's size is worked out, transparent pixels take the
// reference's background, the image is shrunk, and the result goes to the
// Builder's loaded-image area.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/doc/doc.hpp"
#include "engine/error.hpp"
#include "engine/images/images.hpp"

namespace folivex::convert::image_loading {

// What the loader asks of the driver: the page fetch, and the host test of
// an image URL against the page that refers to it.
struct ImageFetch {
    using Bytes = std::vector<std::uint8_t>;
    // The URL's bytes; none when there is nothing to read; an error ends the
    // loading.
    std::function<engine::EngineResult<std::optional<Bytes>>(std::span<const std::uint8_t> url)> page;
    // True when the URL's scheme or host differs from the one of the page
    // whose name-table index is given.
    std::function<engine::EngineResult<bool>(const doc::builder::Builder&, std::uint32_t page,
                                             std::span<const std::uint8_t> url)>
        differs;
};

// What the warning says of an image its decoder gave up (the decoder's
// error, the pixel budget aside).
std::string undecoded_warning(const engine::EngineError& error);

// Loads every pending image source of the Builder into its loaded-image
// area and points the references at their records. An image that cannot be
// decoded, whose URL is too long, or that the pixel budget cannot pay for is
// left out with a warning in the Builder's list (a missing file silently, as
// a page link to one; a file that cannot be read whole is named by the
// fetch). An error of the fetch or of our own checks ends the
// loading and the conversion; images loaded before it stay. An image on
// another host is loaded only when `other_hosts` is set (links to other
// hosts are followed) and `max_offsite_depth` is not 0.
engine::EngineResult<void> load_images(doc::builder::Builder& builder, bool other_hosts,
                                       std::uint32_t max_offsite_depth, const ImageFetch& fetch,
                                       images::decoding::PixelBudget& budget);
// The same with the conversion's own budget of DEFAULT_PIXEL_BUDGET.
engine::EngineResult<void> load_images(doc::builder::Builder& builder, bool other_hosts,
                                       std::uint32_t max_offsite_depth, const ImageFetch& fetch);

}  // namespace folivex::convert::image_loading
