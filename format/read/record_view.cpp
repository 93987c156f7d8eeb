// The record view of an opened document: its records as the document bounds
// them (every record's range was checked against the file when it was opened).
#include "format/read/record_view.hpp"

#include "format/read/open_document.hpp"

namespace folivex::read {

RecordView RecordView::of(const Document& document) {
    return RecordView(&document, document.record_count(),
                      [](const void* c, std::uint32_t i) { return static_cast<const Document*>(c)->record(i); });
}

}  // namespace folivex::read
