// Display texts of FormatError, the quoting of the raw bytes NotISilo
// shows, the debug escaping of raw bytes for dumps, and a page's anomalies
// kept without repeats. Character classes come from ICU so they track Unicode.
#include "format/read/format_error.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

#include "platform/base/utf8.hpp"

namespace folivex::read {

std::string escaped(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    bool first = true;
    for (std::size_t i = 0; i < bytes.size();) {
        // Each invalid sequence (a maximal ill-formed subpart) becomes U+FFFD.
        const utf8::Decoded d = utf8::decode(bytes, i);
        const char32_t c = d.cp;
        i += d.length;
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                // A combining mark at the start would attach to whatever text
                // comes before the escaped string, so it is written as a code.
                if (!u_isprint(static_cast<UChar32>(c)) ||
                    (first && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    utf8::append(out, c);
        }
        first = false;
    }
    return out;
}

std::string quoted_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\')
            out += "\\\\";
        else if (b >= 0x20 && b < 0x7f)
            out += ch;
        else
            out += fmt::format("\\x{:02x}", b);
    }
    return out;
}

std::string FormatError::message() const {
    switch (kind_) {
        case Kind::Truncated:
            return fmt::format("truncated file: {}", phrase_);
        case Kind::Damaged:
            return fmt::format("damaged file: {}", phrase_);
        case Kind::NotISilo: {
            const auto* p = reinterpret_cast<const char*>(type_creator_.data());
            return fmt::format("not an iSilo document (type/creator {})",
                               quoted_bytes(std::string_view(p, type_creator_.size())));
        }
        case Kind::Unsupported:
            return fmt::format("unsupported document format: {}", phrase_);
        case Kind::PasswordProtected:
            return "password-protected iSilo document: not supported";
        case Kind::PageTooLarge:
            return fmt::format("page too large: {} bytes of text, at most {} MiB per page", bytes_, limit_ / 1048576u);
    }
    return {};
}

void push_anomaly(Anomalies& anomalies, const FormatError& anomaly) {
    if (std::find(anomalies.begin(), anomalies.end(), anomaly) == anomalies.end()) anomalies.push_back(anomaly);
}

}  // namespace folivex::read
