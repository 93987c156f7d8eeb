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

// An image decoded while its page was written, made ready for its one
// reference as the loader would make it: composited on what lies behind it
// and shrunk. The loader appends it in place of decoding the file again
// when the source still has that one reference, asking what it was made
// for; else it decodes as usual.
struct PreparedImage {
    images::pixels::PixelBuffer image;
    std::uint32_t width = 0, height = 0;  // the whole image's, as decoded
    std::uint8_t scale = 0;
    bool shrunk = false;
    std::uint64_t charged = 0;  // the pixels its decoding charged to the budget
    images::image_refs::ImageSlot slot;
    bool shrunk_to_fit = false;  // made with the Builder's shrink_images_to_fit
    std::uint32_t max_width = 0, max_height = 0;
};

// The factor (8, 4, 2 or 1) by which a W x H image may be decoded reduced
// when `slot` is its only reference (decoding::Reduction); the kept width
// is added to `widths`.
std::uint32_t slot_reduction(const doc::builder::Builder& builder, const images::image_refs::ImageSlot& slot,
                             std::uint32_t W, std::uint32_t H, std::vector<std::uint32_t>& widths);

// The image decoded for the reference `slot` (reduced as `reduction` says),
// made ready; none when running out of memory.
std::optional<PreparedImage> prepare_image(const doc::builder::Builder& builder,
                                           const images::image_refs::ImageSlot& slot, images::pixels::PixelBuffer image,
                                           std::uint64_t charged, const images::decoding::Reduction& reduction);

// The bytes its record takes in the loaded-image area.
std::uint64_t record_bytes(const PreparedImage& ready);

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
    // The image of the URL made ready while its page was written, taken out
    // of the driver's keeping; none when there is none (may be left empty).
    std::function<std::optional<PreparedImage>(std::span<const std::uint8_t> url)> prepared;
    // The image's file as a warning names it (link::file_name_on_disk); the
    // URL itself when left empty.
    std::function<std::string(std::span<const std::uint8_t> url)> file_name;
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
// hosts are followed) and `max_offsite_depth` is not 0. The references the
// pixel budget leaves without an image are added to `past_budget`, when
// given, in ascending order of their handles.
engine::EngineResult<void> load_images(doc::builder::Builder& builder, bool other_hosts,
                                       std::uint32_t max_offsite_depth, const ImageFetch& fetch,
                                       images::decoding::PixelBudget& budget,
                                       std::vector<images::image_refs::ImageHandle>* past_budget = nullptr);
// The same with the conversion's own budget of DEFAULT_PIXEL_BUDGET.
engine::EngineResult<void> load_images(doc::builder::Builder& builder, bool other_hosts,
                                       std::uint32_t max_offsite_depth, const ImageFetch& fetch);

}  // namespace folivex::convert::image_loading
