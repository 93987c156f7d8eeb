// Report texts, the display of engine errors and the warning list.
#include "engine/error.hpp"

#include <fmt/format.h>

namespace folivex::engine {

namespace {

// Turns an error into one sentence and a conversion's warnings into report texts, which share the
// layout of format_report. Left-out features stay counted entries until report_texts formats them,
// so their counts can still grow, while add_note formats at once with the file current at that
// call. Reading the texts changes nothing in the collector.
std::string internal_check(std::string_view what) {
    return fmt::format("an internal check of the converter failed ({}); please report this file", what);
}

}  // namespace

std::string EngineError::message() const {
    if (is_internal()) return internal_check(reason());
    if (is_unsupported()) return std::string(reason());
    // Codes read the field reason_ directly, because reason() answers empty for anything but a
    // refusal.
    if (reason_.empty()) return fmt::format("the conversion stopped with status 0x{:08x}", status());
    return internal_ ? internal_check(reason_) : std::string(reason_);
}

std::string format_report(std::string_view level, std::string_view message, std::span<const ReportNote> notes) {
    std::string out = fmt::format("{}: {}", level, message);
    for (const ReportNote& note : notes) fmt::format_to(std::back_inserter(out), "\n  {}: {}", note.key, note.value);
    return out;
}

void Warnings::add(std::string_view what) { add_for(file_, what); }

void Warnings::add_for(std::string_view file, std::string_view what) {
    for (Entry& e : entries_) {
        // The text alone is the key: a repeat from another file raises the count and keeps the
        // first file.
        if (e.what == what) {
            e.count += 1;
            return;
        }
    }
    entries_.push_back(Entry{std::string(what), std::string(file), 1});
}

std::size_t Warnings::count(std::string_view what) const {
    for (const Entry& e : entries_) {
        if (e.what == what) return e.count;
    }
    return 0;
}

void Warnings::add_note(std::string_view message) {
    if (message.empty()) return;
    const ReportNote note{"file", file_};
    texts_.push_back(
        format_report("note", message, file_.empty() ? std::span<const ReportNote>{} : std::span(&note, 1)));
}

std::vector<std::string> Warnings::report_texts() const {
    std::vector<std::string> out;
    out.reserve(reports_.size() + entries_.size() + texts_.size());
    out.insert(out.end(), reports_.begin(), reports_.end());
    for (const Entry& e : entries_) {
        const std::string message = fmt::format("left out: {}", e.what);
        // Declared outside the condition because the note only borrows the text, which must live
        // until format_report returns. A feature met three times gets "times: 3"; one met once
        // gets no such note.
        const std::string times = std::to_string(e.count);
        std::vector<ReportNote> notes;
        if (!e.file.empty()) notes.push_back({"file", e.file});
        if (e.count > 1) notes.push_back({"times", times});
        out.push_back(format_report("warning", message, notes));
    }
    out.insert(out.end(), texts_.begin(), texts_.end());
    return out;
}

}  // namespace folivex::engine
