// Character references after an '&': named (&amp;), decimal (&#65;) and
// hexadecimal (&#x41;), by the rules of HTML 4 era browsers: in text a name
// may end without ';' and the longest entity name that matches is taken;
// in the value of a known attribute the ';' is required.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace folivex::html {

struct HtmlTokenizer;

struct Entity {
    std::string_view name;
    std::uint32_t code_point;
};

// Ordered by the bytes of the names (capital initials first).
extern const std::array<Entity, 253> ENTITIES;

// Per initial letter, A-Z then a-z: rows [first, last) of ENTITIES.
struct EntityRange {
    std::uint16_t first;
    std::uint16_t last;
};
extern const std::array<EntityRange, 52> ENTITY_INDEX;

// Called with the input right after an '&': the character of the reference,
// the input after it; or '&' with the input right after the '&'.
std::uint32_t char_reference(HtmlTokenizer& t);

}  // namespace folivex::html
