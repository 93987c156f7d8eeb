// The document stage's face for finishing a document: the final flush of
// the Builder (flush.hpp), its assembly into tables with the table option
// bits (assembly.hpp, property_tables.hpp), the writer that orders the
// records (writer.hpp), the bookmark record (bookmarks.hpp), and record 0
// and the database image (database.hpp). The pages are written through the
// other face, doc.hpp.
#pragma once

#include "engine/doc/assembly.hpp"
#include "engine/doc/bookmarks.hpp"
#include "engine/doc/database.hpp"
#include "engine/doc/doc.hpp"
#include "engine/doc/flush.hpp"
#include "engine/doc/property_tables.hpp"
#include "engine/doc/writer.hpp"
