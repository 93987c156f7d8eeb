// Id anchors of the open page and '#' fragment links.
#include "engine/doc/builder/builder.hpp"

namespace folivex::doc::builder {

// Maps each id of the open page to the text offset where it was first seen; a repeated id keeps
// that first offset and answers its existing index.
Status_or<AnchorAnswer> add_id_anchor(Builder& b, ByteView id) {
    if (b.page_state.id_table == 0) {
        if (b.open_page == NONE) return std::unexpected(Status::NO_PAGE_OPEN);
        b.anchor_tables.emplace_back();
        b.anchor_maps.emplace_back();
        // Stored as index plus one, so the first table gets 1 and 0 still means the page has none.
        b.page_state.id_table = static_cast<std::uint32_t>(b.anchor_tables.size());
        b.page_state.id_count = 0;
    }
    const std::size_t t = b.page_state.id_table - 1;
    const std::uint32_t r = append_name_record(b, id);
    Bytes key(id.begin(), id.end());
    std::vector<AnchorEntry>& table = b.anchor_tables[t];
    // The index stored is the one the push_back below will fill, keeping map and table in step.
    const auto [it, inserted] = b.anchor_maps[t].try_emplace(key, static_cast<std::uint32_t>(table.size()));
    if (!inserted) {
        b.name_stream.resize(r);  // the duplicate's record is taken back
        return AnchorAnswer{true, it->second};
    }
    table.push_back({std::move(key), b.text_offset()});
    b.page_state.id_count += 1;
    return AnchorAnswer{false, it->second};
}

// Borrows link_build to have intern_name resolve the target, then writes a finished record of its
// own.
Status_or<std::uint32_t> add_fragment_link(Builder& b, ByteView name, ByteView fragment) {
    close_open_link(b);
    const LinkRecord saved = b.link_build;
    b.link_build = LinkRecord{NONE, NONE, NONE, NONE, 0, 0, NONE};
    const auto s = intern_name(b, name, 1, fragment, NONE);
    const LinkRecord got = b.link_build;
    b.link_build = saved;
    b.open_link = NONE;
    // Checked only after link_build and open_link are reset, so a failure leaves no half-open
    // link.
    if (!s) return std::unexpected(s.error());
    const std::uint32_t at = b.link_stream_size;
    b.link_records.push_back(
        {got.target, got.fragment, got.previous, NONE, b.text_offset() - 1, FRAGMENT_LINK_END, NONE});
    // Handles are byte offsets: at size 56 the answer is 56 and the stream grows to 84.
    b.link_stream_size += 28;
    return at;
}

}  // namespace folivex::doc::builder
