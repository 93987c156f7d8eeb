// A compact text form of a parsed page for tests: elements as name(children)
// with attributes in brackets, Text8 nodes in double quotes (bytes >= 0x80
// and control bytes as \xHH), Text32 nodes as {U+XXXX ...}.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/html/document.hpp"
#include "engine/html/model.hpp"

namespace folivex::html::test {

inline std::string dump(const HtmlDocument& doc, std::uint32_t node) {
    std::string out;
    // An explicit stack: (node, phase) where phase 1 closes the element.
    std::vector<std::pair<std::uint32_t, bool>> stack{{node, false}};
    while (!stack.empty()) {
        auto [n, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            out += ')';
            continue;
        }
        if (n == NONE) {  // a separator between siblings
            out += ' ';
            continue;
        }
        const DomNode& d = doc.nodes[n];
        if (d.kind == NodeKind::Text8) {
            out += '"';
            for (std::uint8_t b : doc.text8(n)) {
                if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", b);
                    out += buf;
                } else {
                    out += static_cast<char>(b);
                }
            }
            out += '"';
        } else if (d.kind == NodeKind::Text32) {
            out += '{';
            bool first = true;
            for (std::uint32_t v : doc.text32(n)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%sU+%04X", first ? "" : " ", v);
                out += buf;
                first = false;
            }
            out += '}';
        } else {
            out += d.tag < TAG_NAMES.size() && d.tag != 0 ? std::string(TAG_NAMES[d.tag]) : "?";
            const auto attrs = doc.attributes(n);
            if (!attrs.empty()) {
                out += '[';
                for (std::size_t k = 0; k < attrs.size(); ++k) {
                    if (k) out += ' ';
                    out += attrs[k].id ? std::string(ATTR_NAMES[attrs[k].id]) : std::string(doc.bytes(attrs[k].name));
                    out += "=" + std::string(doc.bytes(attrs[k].value));
                }
                out += ']';
            }
            out += '(';
            stack.push_back({n, true});
            std::vector<std::uint32_t> kids = child_indices(doc, n);
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
                stack.push_back({*it, false});
                if (it + 1 != kids.rend()) stack.push_back({NONE, false});
            }
        }
    }
    return out;
}

// The children of the body container.
inline std::string body(const HtmlDocument& doc) {
    std::string s = dump(doc, BODY);
    // "body(" ... ")"
    return s.substr(5, s.size() - 6);
}

}  // namespace folivex::html::test
