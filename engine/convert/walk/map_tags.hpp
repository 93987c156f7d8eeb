// Client-side image maps of one HTML page: every map listed under the
// document's map container gets an entry in the page's map-name table, and
// its area elements (and a elements written inside it) become the areas of a
// Builder image map with their shapes, coordinates and resolved targets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/doc/doc.hpp"
#include "engine/error.hpp"
#include "engine/html/html.hpp"

namespace folivex::convert::walk::map_tags {

// `link_base` is the page URL the area hrefs resolve against.
engine::EngineResult<void> convert_img_map_area(doc::builder::Builder& b, const html::HtmlDocument& doc,
                                                std::uint32_t container, std::span<const std::uint8_t> link_base);

// The numbers of a coords value (bit 31 marks a percentage): nullopt for a
// value broken by a byte other than a comma after a value other than the
// first; an empty list for an area that is skipped.
std::optional<std::vector<std::uint32_t>> parse_coordinates(std::span<const std::uint8_t> value);

}  // namespace folivex::convert::walk::map_tags
