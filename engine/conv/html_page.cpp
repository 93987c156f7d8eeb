// HTML pages are refused until their conversion (parse, styles, the walk and
// the element handlers) joins the engine; the driver calls only this entry.
#include "engine/conv/html_page.hpp"

namespace folivex::conv {

engine::EngineResult<std::uint32_t> convert_html_page(Converter&, std::span<const std::uint8_t>, PageSlot&,
                                                      const QueuedPage&) {
    return std::unexpected(engine::EngineError::unsupported(
        "FUN_10009eb0", "an HTML page: the HTML page conversion is not part of this build of the engine"));
}

}  // namespace folivex::conv
