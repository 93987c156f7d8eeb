// A file of the last stage that includes both faces of a stage that has two,
// and a private header of that stage from one of its sub-folders.
#pragma once
#include "engine/doc/builder/builder.hpp"
#include "engine/doc/doc.hpp"
#include "engine/doc/records.hpp"
namespace folivex::convert::walk {
inline constexpr int WALK = 1;
}  // namespace folivex::convert::walk
