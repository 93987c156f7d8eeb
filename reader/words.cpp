// The window's words for failures whose own texts are English for the log:
// the document library's format errors and the loader's errors. Each becomes
// one French cause; the details (a record, a phrase, the system's message)
// stay in the log line that the caller writes.
#include "reader/words.hpp"

#include <system_error>

#include "format/read/error.hpp"
#include "reader/opening/load_thread.hpp"
#include "reader/settings/config.hpp"

namespace folivex::reader::words {

namespace {

std::string read_cause(std::error_code code) {
    if (code == std::errc::no_such_file_or_directory) return std::string(CAUSE_NOT_FOUND);
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
        return std::string(CAUSE_ACCESS_DENIED);
    if (code == std::errc::is_a_directory) return std::string(CAUSE_A_FOLDER);
    if (code == std::errc::not_enough_memory) return std::string(CAUSE_OUT_OF_MEMORY);
    return std::string(CAUSE_UNREADABLE);
}

}  // namespace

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
    if (error.category() == config::settings_category()) {
        switch (static_cast<config::LeftAsIs>(error.value())) {
            case config::LeftAsIs::LaterVersion:
                return std::string(CAUSE_LATER_VERSION);
            case config::LeftAsIs::TooLarge:
                return std::string(CAUSE_SETTINGS_TOO_LARGE);
            case config::LeftAsIs::NotSettings:
                break;
        }
        return std::string(CAUSE_NOT_SETTINGS);
    }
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

std::string cause(const loading::LoadError& error) {
    using Kind = loading::LoadError::Kind;
    switch (error.kind()) {
        case Kind::Read:
            return read_cause(error.code());
        case Kind::NotAFile:
            return std::string(CAUSE_NOT_A_FILE);
        case Kind::Empty:
            return std::string(CAUSE_EMPTY);
        case Kind::Document:
            return error.format_error() ? cause(*error.format_error()) : std::string(CAUSE_UNSUPPORTED);
        case Kind::TooLarge:
            return fill(CAUSE_TOO_LARGE, error.size() >> 20);
        case Kind::Cancelled:
            return std::string(CAUSE_CANCELLED);
        case Kind::Convert:
            return std::string(CAUSE_CONVERSION_FAILED);
        case Kind::TooLargeToConvert:
            return fill(CAUSE_TOO_LARGE_TO_CONVERT, error.size() / 1024, error.limit() / 1024);
    }
    return std::string(CAUSE_UNREADABLE);
}

}  // namespace folivex::reader::words
