// The final flush: closes what the page loop left open, points every link
// whose target was converted at its text, settles links into other documents
// and lists the links that stay unresolved on a page of their own.
#pragma once

#include <optional>
#include <string_view>

#include "engine/doc/builder/builder.hpp"
#include "engine/doc/externals.hpp"
#include "engine/error.hpp"

namespace folivex::doc {

// The heading the driver passes when the unresolved links get their page.
inline constexpr std::string_view UNRESOLVED_HEADING = "Unresolved links:\n";
inline constexpr std::string_view UNRESOLVED_PAGE = "Unresolved Links";

// `heading`: 8-bit text, none for no page of unresolved links. `externals`:
// the ExternalDocuments tables of the conversion, null when it has none.
engine::EngineResult<void> finish(builder::Builder& b, std::optional<std::string_view> heading,
                                  externals::ExternalDocuments* externals = nullptr);

}  // namespace folivex::doc
