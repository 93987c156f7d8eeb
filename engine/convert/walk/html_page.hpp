// The HTML page conversion as the driver calls it: one page's bytes into the
// open document of the Builder. It parses the page, leaves out with a warning
// what the document cannot show, gathers the title and the style sheets (the built-in
// sheet, the linked sheets, the page's own style text), computes the styles,
// opens the page, converts its image maps and walks its body.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/convert/converter.hpp"
#include "engine/error.hpp"

namespace folivex::convert::walk {

// The driver's record of one HTML page: a refusal the page conversion defers
// to its end, and the base of the page's references (the page URL, or the
// href of its `<base>`).
struct PageSlot {
    std::optional<engine::EngineError> deferred;
    std::vector<std::uint8_t> url;
};

// A page already converted under its alias is passed over.
engine::EngineResult<void> convert_html_page(Converter& converter, std::span<const std::uint8_t> bytes, PageSlot& slot,
                                             const QueuedPage& page);

// Hands the collected title to the Builder.
engine::EngineResult<void> set_page_title(Converter& converter);

}  // namespace folivex::convert::walk
