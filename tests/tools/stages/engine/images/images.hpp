// A stage's face that includes a part of it, which shows a private header
// of the stage: a later stage reaches that header through the face.
#pragma once
#include "engine/images/pixels.hpp"
