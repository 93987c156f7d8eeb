// A reader file that includes the engine's face for the reader and a
// private header of the engine.
#include "engine/convert/applied_style.hpp"
#include "engine/convert/entry.hpp"
