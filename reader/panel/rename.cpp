// Bookmark renaming: the rules around the side panel's edit field.
#include "reader/panel/rename.hpp"

#include <algorithm>

#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"
#include "reader/settings/save.hpp"

namespace folivex::reader::sidebar {

namespace {

// The size and time are compared before the path, so the component comparison runs only for files
// that already agree on both.
bool same_document(const config::FileIdentity& a, const config::FileIdentity& b) {
    return a.size == b.size && a.mtime == b.mtime && config::components_equal(a.path, b.path);
}

// `text` without the Unicode white space at its ends.
std::string_view trimmed(std::string_view text) { return utf8::trim(text, unicode::is_white_space); }

}  // namespace

RenameState start_rename(const config::FileIdentity& document, const PanelEntry& row) {
    RenameState state;
    state.document = document;
    // The label is kept whole beside its field form, because confirmed_label needs both to tell an
    // untouched field from an edited one.
    state.original = row.label;
    state.text = field_form(row.label);
    state.created = row.mark->first;
    state.offset = row.mark->second;
    return state;
}

bool rename_lives(const RenameState& state, config::PanelTab tab, const config::FileIdentity* document,
                  const std::vector<PanelEntry>& entries) {
    if (tab != config::PanelTab::Signets || document == nullptr || !same_document(*document, state.document))
        return false;
    // The bookmark is found by its key and not by its row, so a rename survives a reordered list.
    // A row without a mark never equals the key.
    const std::pair key{state.created, state.offset};
    return std::any_of(entries.begin(), entries.end(), [&](const PanelEntry& e) { return e.mark == key; });
}

std::string field_form(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    // Each turn decodes one character and steps over its bytes. Bytes that are not valid UTF-8
    // also become U+FFFD, so "A" followed by U+1F600 gives "A" and one U+FFFD.
    for (std::size_t i = 0; i < label.size();) {
        const utf8::Decoded d = utf8::decode(label, i);
        if (d.valid && d.cp == 0) break;
        i += d.length;
        utf8::append(out, d.valid && d.cp <= 0xFFFF ? d.cp : utf8::REPLACEMENT);
    }
    return out;
}

std::optional<std::string> confirmed_label(const RenameState& state, bool escape) {
    if (escape) return std::nullopt;
    // The comparison is with the field form and not with the original. If the original ends in
    // U+1F600, the field opened with U+FFFD in its place; left alone, it still matches here and
    // the original character is kept.
    const bool untouched = state.text == field_form(state.original);
    // The view points into `state`, hence the copy made on return.
    const std::string_view label = trimmed(untouched ? state.original : state.text);
    if (label.empty()) return std::nullopt;
    return std::string(label);
}

// Only the label changes: the mark keeps its created time and offset, so the key it is found by
// stays valid.
bool rename_mark(config::Settings& settings, const config::FileIdentity& document, std::uint64_t created,
                 std::uint32_t offset, std::string label) {
    const auto record =
        std::find_if(settings.documents.begin(), settings.documents.end(),
                     [&](const config::DocRecord& r) { return settings_save::same_identity(r, document); });
    if (record == settings.documents.end()) return false;
    const auto mark = std::find_if(record->marks.begin(), record->marks.end(), [&](const config::MarkRecord& m) {
        return m.offset == offset && m.created == created;
    });
    if (mark == record->marks.end()) return false;
    mark->label = std::move(label);
    return true;
}

}  // namespace folivex::reader::sidebar
