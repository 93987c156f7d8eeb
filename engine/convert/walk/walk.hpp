// The page walk's text writing: text nodes and the element handlers' texts
// are written into the Builder, white space collapsed or, inside
// preformatted elements, line feeds kept and tabs expanded. The walk itself
// is page_walk.hpp, the state it shares with the style application and the
// element handlers walk_state.hpp.
#pragma once

#include <cstdint>
#include <span>

#include "engine/convert/walk/applied_style.hpp"
#include "engine/convert/walk/walk_state.hpp"
#include "engine/css/css.hpp"
#include "engine/error.hpp"

namespace folivex::convert {
class Converter;
}

namespace folivex::convert::walk {

// 8-bit text (each byte one ISO-8859-1 character), collapsed or preformatted
// as the pre depth says.
engine::EngineResult<void> write_pre_text(Converter& cv, std::span<const std::uint8_t> bytes);
// 16-bit text, the same way.
engine::EngineResult<void> write_wide_text(Converter& cv, std::span<const std::uint16_t> units);
// A text node of the page, the same way.
engine::EngineResult<void> write_text_node(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node);

// Transforms (in place) and appends a buffer of bytes or 16-bit units,
// recoded into the document's charset; fails with the recoder's status.
template <class Unit>
doc::builder::Status_or<void> write_run(Converter& cv, std::span<Unit> units, std::uint8_t previous);

// A failed answer of the document builder as an error of page conversion:
// -1 means the builder could not take a step our own code asked of it (an
// internal check, `what` naming the step), -2 the link-pattern refusal, any
// other failure its status code.
template <std::size_t N, std::size_t M>
engine::EngineError builder_error(doc::Status status, const char (&origin)[N], const char (&what)[M]) {
    if (status == doc::Status::FAIL) return engine::EngineError::internal(origin, what);
    if (status == doc::Status::PATTERN_OUTSIDE_SUBSET) return engine::EngineError(applied_style::LINK_PATTERN);
    return engine::EngineError(status);
}

// Text in the page's words, UTF-8 (attribute values: alt texts, form
// control values, frame names), written as the text walk writes text.
engine::EngineResult<void> write_utf8_text(Converter& cv, std::span<const std::uint8_t> bytes);
// The edge of a box a browser draws apart (a padded inline box, a form
// control): a word written next keeps a space from the word before.
void note_box_edge(Converter& cv);

}  // namespace folivex::convert::walk
