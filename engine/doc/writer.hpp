// The document writer: an assembled document becomes the ordered records of
// an iSilo document, record 0 first and two closing records last. For a
// document with images or tables a Store is kept beside the record list and
// every record written up to the link tables is replayed into it as a store
// trace that must rebuild it exactly; the cell layout is written through it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/doc/assembly.hpp"
#include "engine/doc/records.hpp"
#include "engine/error.hpp"

namespace folivex::doc {

engine::EngineResult<WriterOutput> assemble(AssembledDocument assembled, const WriterOptions& options,
                                            DocumentDate date, std::vector<Bytes> link_names,
                                            std::vector<Bytes> export_names);

// The link rows of section 5, as the assembly resolved them.
inline const std::vector<Row>& link_row_iter(const AssembledDocument& d) { return d.link_rows; }

}  // namespace folivex::doc
