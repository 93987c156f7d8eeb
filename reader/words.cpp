// The window's words for failures whose own texts are English for the log:
// the document library's format errors and the system's. Each becomes one
// French cause; the details (a record, a phrase, the system's message) stay
// in the log line that the caller writes. The parts above give their own
// codes a cause with these words (the loader, the settings).
#include "reader/words.hpp"

#include <system_error>

#include "format/read/format_error.hpp"

namespace folivex::reader::words {

std::string cause(const read::FormatError& error) {
    using Kind = read::FormatError::Kind;
    switch (error.kind()) {
        case Kind::Truncated:
            return std::string(CAUSE_TRUNCATED);
        case Kind::Damaged:
            return std::string(CAUSE_DAMAGED);
        case Kind::NotISilo: {
            const auto& tc = error.type_creator();
            return fill(CAUSE_NOT_ISILO, read::quoted_bytes({reinterpret_cast<const char*>(tc.data()), tc.size()}));
        }
        case Kind::Unsupported:
            return std::string(CAUSE_UNSUPPORTED);
        case Kind::PasswordProtected:
            return std::string(CAUSE_PASSWORD);
        case Kind::PageTooLarge:
            return fill(CAUSE_PAGE_TOO_LARGE, error.page_bytes(), error.page_limit() / 1048576u);
    }
    return std::string(CAUSE_UNSUPPORTED);
}

std::string cause(std::error_code error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return std::string(CAUSE_DENIED);
    if (error == std::errc::is_a_directory) return std::string(CAUSE_IS_FOLDER);
    if (error == std::errc::not_a_directory) return std::string(CAUSE_NOT_FOLDER);
    if (error == std::errc::read_only_file_system) return std::string(CAUSE_READ_ONLY);
    if (error == std::errc::no_space_on_device) return std::string(CAUSE_DISK_FULL);
    if (error == std::errc::resource_unavailable_try_again) return std::string(CAUSE_BUSY);
    return std::string(CAUSE_SYSTEM);
}

std::string search_cause(const read::FormatError& error) {
    if (error.kind() == read::FormatError::Kind::Unsupported) return std::string(CAUSE_SEARCH_UNSUPPORTED);
    return cause(error);
}

}  // namespace folivex::reader::words
