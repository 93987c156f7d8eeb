// Operation sequences on one Builder decoded from the input: pages, titles,
// text in every charset, styles, blocks past 256, ids, links, fragments,
// image maps and table records with random spans. Every operation answers a
// status; none may crash. After each step: runs in order and inside the
// text, handles inside their lists, UTF-8 text valid.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/doc/builder/builder.hpp"
#include "platform/base/utf8.hpp"

namespace {

using namespace folivex::doc::builder;

class Input {
public:
    // Holds a bare pointer to the fuzzer's buffer and owns nothing, so the buffer must outlive it.
    // Every read moves i_ forward, which means the order of reads alone decides what a given input
    // does.
    Input(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    bool empty() const { return i_ >= n_; }
    // Past the end this gives 0 rather than failing, so a step that starts on the last byte still
    // runs to completion with zeros for its remaining arguments.
    std::uint8_t u8() { return i_ < n_ ? d_[i_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return u16() | (std::uint32_t{u16()} << 16); }
    Bytes bytes(std::size_t max) {
        const std::size_t len = std::min<std::size_t>(u8() % (max + 1), n_ - std::min(i_, n_));
        Bytes out(d_ + i_, d_ + i_ + len);
        i_ += len;
        return out;
    }
    // Up to max units, in a mix that favours awkward text. A first byte below 128 is an ASCII
    // unit; 128 to 199 makes a surrogate, usually unpaired: 133 has low bits 5, giving 0xDD00 plus
    // the next byte. From 200 up, two more bytes give an arbitrary unit.
    std::vector<std::uint16_t> units(std::size_t max) {
        std::vector<std::uint16_t> out(u8() % (max + 1));
        for (auto& u : out) {
            const std::uint8_t k = u8();
            u = k < 128 ? k : (k < 200 ? 0xD800 + (k & 7) * 0x100 + u8() : u16());
        }
        return out;
    }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t i_ = 0;
};

// Two entries matter to the checks: while the document's charset is 0 its text is exempt from the
// UTF-8 test, and 106 is the one whose text must be valid UTF-8.
constexpr std::uint32_t CHARSETS[] = {0, 3, 4, 17, 106, 1013, 1014, 1015, 2252, 2026, 8000, 1252, 5};

// Six names only, p0 to p5, so that pages often repeat or refer to one another. They are the names
// registered before the first step.
Bytes page_name(Input& in) { return Bytes{'p', static_cast<std::uint8_t>('0' + in.u8() % 6)}; }

// Text written before the first page (in no charset yet) is left out.
void check(const Builder& b, std::size_t utf8_from) {
    for (const auto* runs : {&b.paragraph_runs, &b.character_runs}) {
        // Only the last two runs are compared, which keeps the cost of a check fixed as the lists
        // grow. Equal starts are allowed.
        if (runs->size() >= 2 && (*runs)[runs->size() - 2].start > runs->back().start) std::abort();
        if (!runs->empty() && runs->back().start > b.text_offset()) std::abort();
    }
    // A block's next is a byte offset into records of 20 bytes, or -1 for none: 40 means record 2
    // and needs at least three blocks.
    for (const BlockRecord& r : b.blocks)
        if (r.next != -1 && (r.next < 0 || r.next % 20 != 0 || std::size_t(r.next / 20) >= b.blocks.size()))
            std::abort();
    // The stream size counts 28 bytes a record, so three links make 84.
    if (b.link_stream_size != 28 * b.link_records.size()) std::abort();
    // Both values may equal the number of tables, so they are not plain zero-based indexes; with
    // no tables only 0 passes.
    if (b.page_state.id_table > b.anchor_tables.size() || b.page_state.map_table > b.anchor_tables.size()) std::abort();
    // The caller keeps utf8_from at or below the text size; otherwise the subtraction here would
    // wrap.
    if (b.document_charset == 106 &&
        !folivex::utf8::is_valid(
            std::string_view(reinterpret_cast<const char*>(b.text.data()) + utf8_from, b.text.size() - utf8_from)))
        std::abort();
}

}  // namespace

// One byte modulo 24 picks each step, and the steps share one Builder, so each meets whatever
// state the earlier ones left. No step checks that its turn makes sense: areas may come without a
// map, stores without a load.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Builder b;
    b.builder_flags = 8;
    // The first byte's low bit decides whether there is an exclude list; the keep list is set
    // either way.
    if (in.u8() & 1) b.exclude_patterns = {Bytes{'W', 'C', ':', ':', '*', 'x'}};
    b.keep_patterns = {Bytes{'W', 'C', ':', ':', 'k', '*'}};
    for (int k = 0; k < 6; ++k) add_name(b, Bytes{'p', static_cast<std::uint8_t>('0' + k)}, NameEntry{});
    std::size_t steps = 0;
    std::size_t utf8_from = 0;
    // At most 3999 steps run, which bounds the time a long input can take.
    while (!in.empty() && ++steps < 4000) {
        switch (in.u8() % 24) {
            case 0: {
                const Bytes n = page_name(in);
                // With the bit set both arguments are the same name; otherwise the second is drawn
                // separately and may still match.
                const Bytes a = (in.u8() & 1) ? n : page_name(in);
                begin_page(b, n, a, CHARSETS[in.u8() % std::size(CHARSETS)]);
                break;
            }
            case 1: {
                const auto u = in.units(8);
                set_title(b, u, in.u8() % 10);
                break;
            }
            case 2: {
                const auto u = in.units(40);
                const std::uint32_t cs = b.document_charset;
                // Goes into the document, so the check after this step covers it. The next
                // encoding is made only to see that it survives, and the UTF-8 one must succeed
                // even for unpaired surrogates.
                encode_utf16_text_into(cs, u, b.text);
                const auto any = encode_utf16_text(CHARSETS[in.u8() % std::size(CHARSETS)], u);
                (void)any;
                const auto utf8 = encode_utf16_text(106, u);
                if (!utf8 || !folivex::utf8::is_valid(
                                 std::string_view(reinterpret_cast<const char*>(utf8->data()), utf8->size())))
                    std::abort();
                break;
            }
            case 3: {
                const Bytes t = in.bytes(40);
                encode_latin1_text_into(b.document_charset, t, b.text);
                break;
            }
            case 4: {
                ParagraphStyle p;
                p.indent_points = static_cast<std::int8_t>(in.u8() % 3);
                p.indent_percent = static_cast<std::int8_t>(in.u8() % 2);
                p.flags = in.u8() % 4;
                CharacterStyle c;
                c.flags = in.u8() % 4;
                const std::uint8_t which = in.u8();
                // Bits 1 and 2 of which say what styles are supplied, and a missing one is passed
                // as null. The byte goes in whole: 6 gives a character style alone with bit 4 also
                // set.
                push_style(b, which, (which & 1) ? &p : nullptr, (which & 2) ? &c : nullptr);
                break;
            }
            case 5:
                pop_style(b);
                break;
            case 6:
                // Pushes 1 to 64 blocks. Four full steps reach depth 256, so a fifth goes past it.
                for (int k = in.u8() % 64; k >= 0; --k) push_block(b, in.u8() % 3);
                break;
            case 7:
                // Closing a block, as the style application does.
                if (b.block_depth > 256) {
                    // Beyond 256 only the depth is counted and no slot is read. Going from 257 to
                    // 256 touches nothing, while 256 to 255 closes the block in slot 255.
                    b.block_depth -= 1;
                } else if (b.block_depth > 0) {
                    b.block_depth -= 1;
                    const auto h = b.block_slots[b.block_depth];
                    if (auto v = get_block_record(b.blocks, h)) {
                        v->end = b.text_offset();
                        // The changed record has to be stored back under its handle for the new
                        // end to take effect.
                        set_block_record(b.blocks, h, *v);
                    }
                }
                break;
            case 8:
                add_id_anchor(b, in.bytes(6));
                break;
            case 9: {
                close_open_link(b);
                const Bytes n = in.bytes(8);
                const Bytes f = in.bytes(4);
                const std::uint32_t num = (in.u8() & 1) ? in.u8() : NONE;
                // An empty fragment is passed as no fragment. When the name is accepted, the link
                // starts out covering no text, its start and end both at the current offset.
                if (intern_name(b, n, in.u8() & 1, f.empty() ? std::nullopt : std::optional<ByteView>(f), num)) {
                    b.link_build.start = b.text_offset();
                    b.link_build.end = b.text_offset();
                }
                break;
            }
            case 10:
                add_fragment_link(b, in.bytes(4), in.bytes(4));
                break;
            case 11:
                close_open_link(b);
                break;
            case 12:
                b.pending_map = PendingMap{{}, std::uint32_t{in.u8()} & 1u, std::uint32_t{in.u8()} % 4u};
                break;
            case 13: {
                // Zero to nine values of 0 to 3, so odd counts and repeated points are common.
                std::vector<std::uint32_t> c(in.u8() % 10);
                for (auto& v : c) v = in.u8() % 4;
                const Bytes h = in.bytes(6);
                const Bytes f = in.bytes(3);
                add_map_area(b, in.u8() % 5, h, f, c);
                break;
            }
            case 14:
                finish_image_map(b);
                break;
            case 15:
                switch (in.u8() % 4) {
                    case 0:
                        line_break(b, 1 + in.u8() % 5);
                        break;
                    case 1:
                        paragraph_break(b, in.u8() % 3);
                        break;
                    case 2:
                        write_newline(b);
                        break;
                    default:
                        trim_trailing_space(b);
                        break;
                }
                break;
            case 16: {
                // Ranges from -100 to 65435, so loads are also asked for negative offsets and for
                // ones far past the records.
                const std::int32_t at = static_cast<std::int32_t>(in.u16()) - 100;
                switch (in.u8() % 3) {
                    case 0:
                        load_table_record(b, at);
                        break;
                    case 1:
                        load_group_record(b, at);
                        break;
                    default:
                        load_row_record(b, at);
                        break;
                }
                b.table_flags |= in.u8() & 7;
                break;
            }
            case 17:
                store_table_record(b);
                store_group_record(b);
                store_row_record(b);
                break;
            case 18: {
                SpanRecord s;
                // The link to the next span may point nowhere valid, and columns may be 0 here,
                // unlike in the step that adds cells.
                s.next = static_cast<std::int32_t>(in.u16()) - 100;
                s.column = in.u8() % 8;
                s.columns = in.u8() % 4;
                write_span_record(b, static_cast<std::int32_t>(in.u16() % 2048), s);
                break;
            }
            case 19: {
                SpanRecord s;
                s.column = in.u8() % 8;
                s.columns = 1 + in.u8() % 4;
                const std::uint32_t first = (in.u8() & 1) ? b.table_cursor : in.u16();
                add_cells(b, static_cast<std::int32_t>(in.u16() % 1024), s, first, in.u8() % 6, in.u8() % 2, in.u16());
                break;
            }
            case 20:
                find_span_slot(b, static_cast<std::int32_t>(in.u16() % 2048) - 20, in.u8() % 10, -1);
                break;
            case 21:
                // Half the time a column group is set up by hand so that there is one to close;
                // otherwise the close meets whatever the flags hold.
                if (in.u8() & 1) {
                    b.table_flags |= COLUMN_GROUP_OPEN;
                    b.open_column_offset = static_cast<std::int32_t>(b.table_cursor);
                    b.group_columns = in.u8() % 5;
                }
                close_column_group(b, static_cast<std::int32_t>((in.u8() & 1) ? b.table_cursor : in.u16()));
                break;
            case 22: {
                CellStyle c;
                c.alignment = in.u8();
                intern_cell_style(b, c);
                break;
            }
            default:
                // Tries handles from -40 to 65495 and drops the answer. Closing the open records
                // in mid-sequence makes later steps work on a Builder already closed once.
                get_block_record(b.blocks, static_cast<std::int32_t>(in.u16()) - 40);
                close_open_records(b);
                break;
        }
        // Follows the end of the text while there is no charset, and falls back when the text has
        // shrunk. Ten bytes written under charset 0 leave it at 10, where UTF-8 checking then
        // begins. This must come before the check.
        if (b.document_charset == 0 || utf8_from > b.text.size()) utf8_from = b.text.size();
        check(b, utf8_from);
    }
    close_open_records(b);
    check(b, utf8_from);
    return 0;
}
