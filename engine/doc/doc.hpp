// The document stage's face for converting pages: the Builder the pages are
// written into (builder/builder.hpp), the tables of other documents that
// links may point into (externals.hpp) and the stage's statuses
// (doc_status.hpp). What turns the finished Builder into records is the other
// face, records.hpp. The stage check lets later stages include only these
// two headers of the document stage.
#pragma once

#include "engine/doc/builder/builder.hpp"
#include "engine/doc/doc_status.hpp"
#include "engine/doc/externals.hpp"
