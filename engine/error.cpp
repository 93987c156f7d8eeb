// Report texts and the display of engine errors.
#include "engine/error.hpp"

#include <fmt/format.h>

namespace folivex::engine {

std::string EngineError::message() const {
    if (is_unsupported()) return fmt::format("{}: {}", origin(), reason());
    return fmt::format("the conversion of the {} stopped with the DLL code 0x{:08x}", "file", status());
}

std::string format_report(std::string_view level, std::string_view message, std::span<const ReportNote> notes) {
    std::string out = fmt::format("{}: {}", level, message);
    for (const ReportNote& note : notes) fmt::format_to(std::back_inserter(out), "\n  {}: {}", note.key, note.value);
    return out;
}

}  // namespace folivex::engine
