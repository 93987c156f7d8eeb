// The image stage's face, what later stages use of it: decoding a file's
// bytes into pixels under the conversion's pixel budget (decoding.hpp, with
// pixel buffers and shrinking), the image references of a conversion that
// the builder holds (image_refs.hpp), and the image records with the writer
// option bits they read (image_records.hpp). The stage check lets later
// stages include only this header of the image stage.
#pragma once

#include "engine/images/decoding.hpp"
#include "engine/images/image_records.hpp"
#include "engine/images/image_refs.hpp"
#include "engine/images/images_status.hpp"
#include "engine/images/pixels.hpp"
