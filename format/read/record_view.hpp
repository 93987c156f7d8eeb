// A non-owning view of a database's records. The record readers (property
// tables, image table, class records) walk records through it, so they run the
// same over an opened document and over bare byte buffers in tests and fuzzers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/bytes.hpp"

namespace folivex::read {

class Document;

class RecordView {
public:
    // `get` is only called with an index below `count`.
    using Get = bytes::Bytes (*)(const void* context, std::uint32_t index);

    constexpr RecordView(const void* context, std::uint32_t count, Get get)
        : context_(context), count_(count), get_(get) {}

    // Records kept as a list of byte spans (tests and fuzzers). The list must
    // outlive the view.
    static RecordView of(const std::vector<bytes::Bytes>& records) {
        return RecordView(&records, static_cast<std::uint32_t>(records.size()), [](const void* c, std::uint32_t i) {
            return (*static_cast<const std::vector<bytes::Bytes>*>(c))[i];
        });
    }

    // The records of an opened document, which must outlive the view.
    static RecordView of(const Document& document);

    constexpr std::uint32_t count() const { return count_; }

    // The bytes of record i, or nullopt when i names no record.
    std::optional<bytes::Bytes> record(std::uint64_t index) const {
        if (index >= count_) return std::nullopt;
        return get_(context_, static_cast<std::uint32_t>(index));
    }

private:
    const void* context_;
    std::uint32_t count_;
    Get get_;
};

}  // namespace folivex::read
