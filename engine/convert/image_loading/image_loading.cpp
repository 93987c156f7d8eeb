// Image loading: image sources into the Builder's loaded-image area.
//
// Sources are taken in list order. Each one is fetched and decoded once;
// then its references (a chain of slots through their `next` handles, which
// runs on at the source's first slot after the last one) are loaded in
// rounds. A round loads the first slot not loaded yet, from a copy of the
// decoded image unless it is the last pending one, and lets every other
// slot that asks for the same rendering share its record. References that
// ask for more than the image holds are never enlarged: they are marked, and
// the marked references with equal attributes are grouped behind one
// representative whose handle the others hold instead of a record offset.
//
// Memory: every copy is charged to the conversion's pixel budget before it
// is made, as the readers charge their buffers, so a page of huge images
// stops at the budget. Every image left out, for the budget or because it
// cannot be decoded, is named in the conversion's warnings.
#include "engine/convert/image_loading/image_loading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/convert/link/link.hpp"
#include "engine/doc/doc.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::convert::image_loading {

using doc::builder::Builder;
using engine::EngineError;
using engine::EngineResult;
using images::image_refs::ImageHandle;
using images::image_refs::ImageSlot;
using images::image_refs::ImageSource;

namespace {

constexpr std::uint32_t URL_LIMIT = 0x800;
constexpr std::uint64_t AREA_LIMIT = 0xFFFFFFFF;
constexpr std::uint32_t RECORD_HEADER = 16, BLOB_HEADER = 24;

EngineError slot_refusal() {
    return EngineError::internal("convert/image_loading: references",
                                 "an image reference names no reference of the image");
}

constexpr std::array<std::uint8_t, 3> WHITE = {255, 255, 255};

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

bool is_data_source(std::span<const std::uint8_t> url) {
    static constexpr char PREFIX[] = "source://DS";
    return url.size() >= 12 && std::memcmp(url.data(), PREFIX, 11) == 0;
}

// One source's slot chain inside the Builder's dictionary.
struct Chain {
    Builder& b;
    std::size_t index;
    // The image was decoded reduced by this factor (decoding::Reduction),
    // laid out for shrinks to these widths.
    std::uint32_t factor = 1;
    std::vector<std::uint32_t> widths;

    ImageSource& source() { return b.image_sources[index]; }
    EngineResult<ImageSlot> get(ImageHandle h) const {
        auto slot = b.image_refs.get(h);
        if (!slot) return std::unexpected(slot_refusal());
        return std::move(*slot);
    }
    void put(ImageHandle h, const ImageSlot& slot) { b.image_refs.set(h, slot); }
    ImageHandle next_of(const ImageSlot& slot) {
        return slot.next == images::image_refs::NONE ? source().first : slot.next;
    }
};

// The size a slot asks for, fitted to the maximum when the conversion asks
// so: the width to shrink to (the height follows from it) and the scale byte.
struct Fitted {
    std::uint64_t width = 0;
    std::uint8_t scale = 0;
};

// Shrinks w x h, keeping its proportions, to at most max_w wide and then at
// most max_h high; a bound of 0 is none.
void shrink_within(std::uint64_t& w, std::uint64_t& h, std::uint64_t max_w, std::uint64_t max_h) {
    if (max_w > 0 && max_w < w) {
        h = ceil_div(h * max_w, w);
        w = max_w;
    }
    if (max_h > 0 && max_h < h) {
        w = ceil_div(w * max_h, h);
        h = max_h;
    }
}

EngineResult<Fitted> fit(const Builder& b, const ImageSlot& slot, std::uint32_t W, std::uint32_t H) {
    std::uint64_t w = W, h = H;
    shrink_within(w, h, slot.width_attribute, slot.height_attribute);
    Fitted out{.width = w};
    if (!b.shrink_images_to_fit) return out;
    std::uint64_t w2 = w, h2 = h;
    shrink_within(w2, h2, b.max_image_width, b.max_image_height);
    if (w <= w2 && h <= h2) return out;
    const std::uint64_t divisor = h2 < w2 ? w : h;
    if (divisor == 0) {
        return std::unexpected(EngineError::internal("convert/image_loading: fit",
                                                     "an image fitted to the maximum size has a side of zero"));
    }
    out.scale = static_cast<std::uint8_t>(256 * std::max(w2, h2) / divisor);
    out.width = w2;
    return out;
}

void replace_transparent(images::pixels::PixelBuffer& image, const std::array<std::uint8_t, 3>& background) {
    const std::size_t size = image.sample_size();
    auto& r = image.planes[0];
    auto& g = image.planes[1];
    auto& bl = image.planes[2];
    for (std::size_t i = 0; i < std::size_t{image.samples} * size; i += size) {
        if (r[i] != image.transparent_r || g[i] != image.transparent_g || bl[i] != image.transparent_b) continue;
        r[i] = background[0];
        g[i] = background[1];
        bl[i] = background[2];
        if (size == 2) r[i + 1] = g[i + 1] = bl[i + 1] = 0;
    }
}

// Appends the image's record to the area and answers its offset.
EngineResult<std::uint32_t> append_record(images::image_refs::LoadedImages& area,
                                          const images::pixels::PixelBuffer& image, std::uint32_t source,
                                          std::uint32_t slot_flags, std::uint8_t scale) {
    const auto planes = static_cast<std::uint32_t>(image.planes.size());
    const std::uint64_t plane_bytes = std::uint64_t{image.width} * image.height;
    const std::uint64_t blob = plane_bytes * planes + BLOB_HEADER;
    const std::uint64_t offset = area.write_offset;
    if (offset + RECORD_HEADER + blob > AREA_LIMIT) return std::unexpected(EngineError(engine::Status::PAST_LIMIT));
    const std::uint64_t end = offset + RECORD_HEADER + blob;
    if (area.bytes.size() < end) area.bytes.resize(static_cast<std::size_t>(end));
    std::uint8_t* at = area.bytes.data() + offset;
    bytes::put32_le(area.bytes, offset, source);
    bytes::put32_le(area.bytes, offset + 4, slot_flags);
    bytes::put32_le(area.bytes, offset + 8, static_cast<std::uint32_t>(blob));
    at[12] = scale;
    at[13] = at[14] = at[15] = 0;
    bytes::put32_le(area.bytes, offset + 16, 0);
    bytes::put32_le(area.bytes, offset + 20, image.width);
    bytes::put32_le(area.bytes, offset + 24, image.height);
    bytes::put32_le(area.bytes, offset + 28, planes);
    bytes::put32_le(area.bytes, offset + 32, image.image_flags);
    bytes::put32_le(
        area.bytes, offset + 36,
        std::uint32_t{image.transparent_r} << 16 | std::uint32_t{image.transparent_g} << 8 | image.transparent_b);
    std::uint8_t* out = at + 40;
    const std::size_t size = image.sample_size();
    for (const auto& plane : image.planes) {
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const std::uint8_t* row = plane.data() + std::size_t{y} * image.stride * size;
            if (size == 1) {
                std::memcpy(out, row, image.width);
            } else {
                for (std::uint32_t x = 0; x < image.width; ++x) out[x] = row[std::size_t{x} * 2];
            }
            out += image.width;
        }
    }
    area.write_offset = end;
    ++area.count;
    return static_cast<std::uint32_t>(offset);
}

// The image fitted to its slot, its transparent pixels given what lies
// behind it and its record appended: the record's offset, and whether the
// image was shrunk to fit.
struct StoredImage {
    std::int32_t record = -1;
    bool shrunk = false;
};

// The image fitted to its slot and its transparent pixels given what lies
// behind it: the scale byte, and whether the image was shrunk to fit.
struct Fitting {
    std::uint8_t scale = 0;
    bool shrunk = false;
};

// The factor by which a W x H image may be decoded reduced for the slot
// alone (8, 4, 2 or 1), its kept width added to `widths`.
std::uint32_t slot_factor(const Builder& b, const ImageSlot& slot, std::uint32_t W, std::uint32_t H,
                          std::vector<std::uint32_t>& widths) {
    const auto fitted = fit(b, slot, W, H);
    if (!fitted || fitted->width > W) return 1;
    widths.push_back(static_cast<std::uint32_t>(fitted->width));
    return images::pixels::reduction_for(W, H, static_cast<std::uint32_t>(fitted->width));
}

// How the image at hand was decoded: reduced by `factor` (1: whole), laid
// out for shrinks to `widths`.
struct Reduced {
    std::uint32_t factor = 1;
    const std::vector<std::uint32_t>& widths;
};

EngineResult<Fitting> fit_image(const Builder& b, const ImageSlot& slot, images::pixels::PixelBuffer& image,
                                std::uint32_t W, std::uint32_t H, Reduced reduced) {
    auto fitted = fit(b, slot, W, H);
    if (!fitted) return std::unexpected(fitted.error());
    // Transparent pixels show what lies behind the image: the background of
    // its paragraph when it has one, else the page's, which is white.
    const auto& background = (slot.flags & images::image_refs::slot_flag::BACKGROUND) != 0 ? slot.background : WHITE;
    images::pixels::composite_alpha(image, background);
    if ((image.image_flags & images::pixels::IMAGE_TRANSPARENT) != 0 && image.planes.size() >= 3 &&
        (image.flags & images::pixels::FLAG_RGB) != 0) {
        replace_transparent(image, background);
    }
    const bool shrunk = fitted->width > 0 && fitted->width < W;
    if (shrunk)
        images::pixels::shrink_reduced(image, reduced.factor, W, H, static_cast<std::uint32_t>(fitted->width),
                                       reduced.widths);
    return Fitting{fitted->scale, shrunk};
}

// The fitted image's record appended.
EngineResult<StoredImage> append_fitted(Chain& chain, const ImageSlot& slot, const images::pixels::PixelBuffer& image,
                                        Fitting fitting) {
    auto offset =
        append_record(chain.b.loaded_images, image, static_cast<std::uint32_t>(chain.index), slot.flags, fitting.scale);
    if (!offset) return std::unexpected(offset.error());
    return StoredImage{static_cast<std::int32_t>(*offset), fitting.shrunk};
}

EngineResult<StoredImage> store_image(Chain& chain, const ImageSlot& slot, images::pixels::PixelBuffer& image,
                                      std::uint32_t W, std::uint32_t H) {
    auto fitting = fit_image(chain.b, slot, image, W, H, Reduced{chain.factor, chain.widths});
    if (!fitting) return std::unexpected(fitting.error());
    return append_fitted(chain, slot, image, *fitting);
}

// The record shared with the chain's other waiting slots of the same flags
// and background: those of the same size, and, unless the image was shrunk,
// those asking for more than its W x H, which are marked (`marked` counts
// the marks). Answers the last slot looked at.
EngineResult<ImageHandle> share_record(Chain& chain, ImageHandle handle, const ImageSlot& slot, StoredImage stored,
                                       std::uint32_t W, std::uint32_t H, std::uint32_t& marked) {
    const std::uint32_t references = chain.source().references;
    ImageHandle at = chain.next_of(slot), last = handle;
    for (std::uint32_t step = 0; step + 1 < references && chain.source().pending != 0; ++step) {
        auto other = chain.get(at);
        if (!other) return std::unexpected(other.error());
        last = at;
        if (other->area_offset == -1 && other->flags == slot.flags && other->background == slot.background) {
            bool share = false;
            if (other->width_attribute == slot.width_attribute && other->height_attribute == slot.height_attribute) {
                share = true;
            } else if (!stored.shrunk && (other->height_attribute > H || other->width_attribute > W)) {
                share = true;
                other->marks |= images::image_refs::mark::BOTH;
                ++marked;
            }
            if (share) {
                other->area_offset = stored.record;
                chain.put(at, *other);
                --chain.source().pending;
            }
        }
        at = chain.next_of(*other);
    }
    return last;
}

// Grouping: a representative keeps the record (marks bit 0), the others
// with its attributes hold its handle (marks bit 1).
EngineResult<void> group_marked(Chain& chain, ImageHandle last, std::uint32_t marked) {
    const std::uint32_t references = chain.source().references;
    auto last_slot = chain.get(last);
    if (!last_slot) return std::unexpected(last_slot.error());
    ImageHandle at = chain.next_of(*last_slot);
    while (marked != 0) {
        std::optional<ImageHandle> found;
        for (std::uint32_t step = 0; step < references; ++step) {
            auto s = chain.get(at);
            if (!s) return std::unexpected(s.error());
            if ((s->marks & images::image_refs::mark::BOTH) == images::image_refs::mark::BOTH) {
                found = at;
                break;
            }
            at = chain.next_of(*s);
        }
        if (!found) break;
        auto representative = chain.get(*found);
        if (!representative) return std::unexpected(representative.error());
        representative->marks &= static_cast<std::uint8_t>(~images::image_refs::mark::SHARES_RECORD);
        chain.put(*found, *representative);
        --marked;
        at = chain.source().first;
        for (std::uint32_t step = 0; step < references && marked != 0; ++step) {
            auto s = chain.get(at);
            if (!s) return std::unexpected(s.error());
            if ((s->marks & images::image_refs::mark::BOTH) == images::image_refs::mark::BOTH &&
                s->width_attribute == representative->width_attribute &&
                s->height_attribute == representative->height_attribute) {
                s->marks &= static_cast<std::uint8_t>(~images::image_refs::mark::KEEPS_RECORD);
                s->area_offset = static_cast<std::int32_t>(*found);
                chain.put(at, *s);
                --marked;
            }
            at = chain.next_of(*s);
        }
    }
    return {};
}

// Points the slot at `handle` at its stored record, lets the other slots
// of the chain share it, and groups the marked ones.
EngineResult<void> finish_slot(Chain& chain, ImageHandle handle, ImageSlot slot, StoredImage stored, std::uint32_t W,
                               std::uint32_t H) {
    std::uint32_t marked = 0;
    slot.area_offset = stored.record;
    if (!stored.shrunk && (H < slot.height_attribute || W < slot.width_attribute)) {
        slot.marks |= images::image_refs::mark::BOTH;
        ++marked;
    }
    chain.put(handle, slot);
    --chain.source().pending;

    const auto last = share_record(chain, handle, slot, stored, W, H, marked);
    if (!last) return std::unexpected(last.error());
    if (marked == 0) return {};
    return group_marked(chain, *last, marked);
}

// Loads the slot at `handle` from `image` (W x H the whole image's size).
EngineResult<void> load_slot(Chain& chain, ImageHandle handle, ImageSlot slot, images::pixels::PixelBuffer& image,
                             std::uint32_t W, std::uint32_t H) {
    const auto stored = store_image(chain, slot, image, W, H);
    if (!stored) return std::unexpected(stored.error());
    return finish_slot(chain, handle, std::move(slot), *stored, W, H);
}

// The factor by which a W x H image may be decoded reduced: the smallest
// that every reference still waiting for it allows, as each one's kept size
// is shrunk from the whole image. `widths` receives those kept widths.
std::uint32_t reduction_factor(Chain& chain, std::uint32_t W, std::uint32_t H, std::vector<std::uint32_t>& widths) {
    std::uint32_t factor = 8;
    ImageHandle at = chain.source().first;
    for (std::uint32_t step = 0; step < chain.source().references && factor > 1; ++step) {
        auto slot = chain.get(at);
        if (!slot) return 1;
        if (slot->area_offset == -1) factor = std::min(factor, slot_factor(chain.b, *slot, W, H, widths));
        at = chain.next_of(*slot);
    }
    return factor;
}

class Loader {
public:
    Loader(Builder& b, const ImageFetch& fetch, images::decoding::PixelBudget& budget)
        : b_(b), fetch_(fetch), budget_(budget) {}

    EngineResult<void> load_source(std::size_t index, bool check_host);
    // Whether the budget left out some of the last source's references.
    bool past_budget() const { return past_budget_; }

private:
    // Loads the source's one reference from the image made ready for it;
    // false when that image is not for the reference as it now stands, or
    // the budget cannot pay for its decoding, which is then done again.
    EngineResult<bool> load_prepared(Chain& chain, std::span<const std::uint8_t> url);

    // An image left out; the warning names the image's file (its path when
    // it is a local file, else its URL).
    void leave_out(std::span<const std::uint8_t> url, std::string_view what) {
        b_.warnings.set_file(
            fetch_.file_name ? fetch_.file_name(url)
                             : utf8::lossy(std::string_view(reinterpret_cast<const char*>(url.data()), url.size())));
        b_.warnings.add(what);
    }
    void leave_out_for_budget(std::span<const std::uint8_t> url) {
        past_budget_ = true;
        leave_out(url, fmt::format("an image past the conversion's budget of {} decoded pixels", budget_.total()));
    }
    // Why a decoder gave the image up, in the words of the warning.
    void leave_out_undecoded(std::span<const std::uint8_t> url, const EngineError& error,
                             std::uint64_t refusals_before) {
        if (budget_.refusals() != refusals_before) return leave_out_for_budget(url);
        leave_out(url, undecoded_warning(error));
    }

    Builder& b_;
    const ImageFetch& fetch_;
    images::decoding::PixelBudget& budget_;
    bool past_budget_ = false;
};

EngineResult<void> Loader::load_source(std::size_t index, bool check_host) {
    past_budget_ = false;
    Chain chain{b_, index, 1, {}};
    const ImageSource& source = chain.source();
    if (source.pending == 0 || (source.source_flags & images::image_refs::NOT_LOADED) != 0) return {};
    const std::vector<std::uint8_t> url = source.url;
    if (url.size() >= URL_LIMIT) {
        leave_out(url, "an image whose URL is 2,048 bytes or longer");
        return {};
    }
    if (check_host && !is_data_source(url)) {
        auto differs = fetch_.differs(b_, source.page, url);
        if (!differs) return std::unexpected(differs.error());
        if (*differs) return {};
    }
    b_.referrer = static_cast<std::uint32_t>(index);
    auto bytes = fetch_.page(url);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes || chain.source().source_flags != 0) return {};
    if (auto done = load_prepared(chain, url); !done || *done)
        return done ? EngineResult<void>{} : std::unexpected(done.error());

    const std::uint64_t refusals_before = budget_.refusals();
    // An image every reference shrinks to a half or less is decoded at that
    // size where the reader can; the references are then fitted to the
    // whole image's size.
    images::decoding::Reduction reduction;
    reduction.choose = [&chain, &reduction](std::uint32_t w, std::uint32_t h) {
        return reduction_factor(chain, w, h, reduction.widths);
    };
    auto decoded = images::decoding::decode_image(**bytes, budget_, &reduction);
    if (!decoded) {
        leave_out_undecoded(url, decoded.error(), refusals_before);
        return {};
    }
    bytes->reset();
    chain.factor = reduction.factor;
    chain.widths = std::move(reduction.widths);
    const std::uint32_t W = chain.factor > 1 ? reduction.width : decoded->width;
    const std::uint32_t H = chain.factor > 1 ? reduction.height : decoded->height;

    while (chain.source().pending != 0) {
        std::optional<ImageHandle> found;
        std::optional<ImageSlot> slot;
        ImageHandle at = chain.source().first;
        for (std::uint32_t step = 0; step < chain.source().references; ++step) {
            auto s = chain.get(at);
            if (!s) return std::unexpected(s.error());
            if (s->area_offset == -1) {
                found = at;
                slot = std::move(*s);
                break;
            }
            at = chain.next_of(*s);
        }
        if (!found) break;
        // Running out of memory leaves the rest of the source out, like a
        // copy the budget cannot pay for.
        try {
            if (chain.source().pending == 1) {
                if (auto loaded = load_slot(chain, *found, std::move(*slot), *decoded, W, H); !loaded) return loaded;
                continue;
            }
            if (!budget_.charge(std::uint64_t{W} * H)) {
                leave_out_for_budget(url);
                break;
            }
            auto copy = images::pixels::copy_buffer(*decoded);
            if (!copy) break;
            if (auto loaded = load_slot(chain, *found, std::move(*slot), *copy, W, H); !loaded) return loaded;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return {};
}

EngineResult<bool> Loader::load_prepared(Chain& chain, std::span<const std::uint8_t> url) {
    if (!fetch_.prepared || chain.source().references != 1) return false;
    auto ready = fetch_.prepared(url);
    if (!ready) return false;
    const ImageHandle handle = chain.source().first;
    auto slot = chain.get(handle);
    if (!slot) return std::unexpected(slot.error());
    // The reference, the options and the budget as the image was made ready
    // for; the decoding charged its pixels in steps that all passed, so one
    // charge of their sum passes exactly when they would.
    if (!(*slot == ready->slot) || b_.shrink_images_to_fit != ready->shrunk_to_fit ||
        b_.max_image_width != ready->max_width || b_.max_image_height != ready->max_height ||
        budget_.remaining() < ready->charged) {
        return false;
    }
    budget_.charge(ready->charged);
    try {
        const auto stored = append_fitted(chain, *slot, ready->image, Fitting{ready->scale, ready->shrunk});
        if (!stored) return std::unexpected(stored.error());
        ready->image = {};
        if (auto finished = finish_slot(chain, handle, std::move(*slot), *stored, ready->width, ready->height);
            !finished)
            return std::unexpected(finished.error());
    } catch (const std::bad_alloc&) {
    }
    return true;
}

}  // namespace

std::uint32_t slot_reduction(const Builder& builder, const ImageSlot& slot, std::uint32_t W, std::uint32_t H,
                             std::vector<std::uint32_t>& widths) {
    return slot_factor(builder, slot, W, H, widths);
}

std::optional<PreparedImage> prepare_image(const Builder& builder, const ImageSlot& slot,
                                           images::pixels::PixelBuffer image, std::uint64_t charged,
                                           const images::decoding::Reduction& reduction) {
    try {
        PreparedImage ready;
        const bool reduced = reduction.factor > 1;
        ready.width = reduced ? reduction.width : image.width;
        ready.height = reduced ? reduction.height : image.height;
        ready.charged = charged;
        ready.slot = slot;
        ready.shrunk_to_fit = builder.shrink_images_to_fit;
        ready.max_width = builder.max_image_width;
        ready.max_height = builder.max_image_height;
        auto fitting =
            fit_image(builder, slot, image, ready.width, ready.height, Reduced{reduction.factor, reduction.widths});
        if (!fitting) return std::nullopt;
        ready.scale = fitting->scale;
        ready.shrunk = fitting->shrunk;
        if (!ready.shrunk) {
            ready.image = std::move(image);
            return ready;
        }
        // Shrinking leaves the rows in the decoded image's memory: kept
        // until the loader comes, only the shrunk rows are held.
        auto compact = images::pixels::copy_buffer(image);
        if (!compact) return std::nullopt;
        ready.image = std::move(*compact);
        return ready;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::uint64_t record_bytes(const PreparedImage& ready) {
    return RECORD_HEADER + BLOB_HEADER +
           std::uint64_t{ready.image.width} * ready.image.height * ready.image.planes.size();
}

std::string undecoded_warning(const EngineError& error) {
    std::string_view why = "a damaged or unrecognised image file";
    if (error.is_unsupported()) {
        why = error.reason();
    } else if (error == images::pixels::TOO_LARGE) {
        why = "an image wider or higher than 16,000 pixels";
    }
    return fmt::format("an image that cannot be decoded ({})", why);
}

EngineResult<void> load_images(Builder& builder, bool other_hosts, std::uint32_t max_offsite_depth,
                               const ImageFetch& fetch, images::decoding::PixelBudget& budget,
                               std::vector<ImageHandle>* past_budget) {
    const bool check_host = !(max_offsite_depth != 0 && other_hosts);
    Loader loader(builder, fetch, budget);
    const std::size_t listed = past_budget != nullptr ? past_budget->size() : 0;
    for (std::size_t i = 0; i < builder.image_sources.size(); ++i) {
        if (auto loaded = loader.load_source(i, check_host); !loaded) return loaded;
        if (past_budget == nullptr || !loader.past_budget()) continue;
        // The source's references the budget left without a record.
        const ImageSource& source = builder.image_sources[i];
        ImageHandle at = source.first;
        for (std::uint32_t step = 0; step < source.references && at != images::image_refs::NONE; ++step) {
            const auto slot = builder.image_refs.get(at);
            if (!slot) return std::unexpected(slot_refusal());
            if (slot->area_offset == -1) past_budget->push_back(at);
            at = slot->next;
        }
    }
    if (past_budget != nullptr)
        std::sort(past_budget->begin() + static_cast<std::ptrdiff_t>(listed), past_budget->end());
    return {};
}

EngineResult<void> load_images(Builder& builder, bool other_hosts, std::uint32_t max_offsite_depth,
                               const ImageFetch& fetch) {
    images::decoding::PixelBudget budget;
    return load_images(builder, other_hosts, max_offsite_depth, fetch, budget);
}

}  // namespace folivex::convert::image_loading
