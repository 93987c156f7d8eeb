// The settings merge between two windows: both start from one settings file,
// then add, delete and rename marks, move their reading position and save
// in any order (each save a merge with what the other wrote). After the
// last save of each, the file holds exactly the marks that the file held or
// some window added, less those a window deleted and those a save named as
// past the marks a record holds, sorted by offset, no two alike; and no
// save drops a record the file kept.
//
// Input: the settings text up to the first NUL byte (the file both windows
// read at start), then one byte per step: bit 0 the window, bits 1-3 the
// step (add, delete, rename, move, save), the next byte its argument.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "reader/settings/config.hpp"
#include "reader/settings/merge.hpp"

using namespace folivex::reader;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

using Key = std::pair<std::uint32_t, std::uint64_t>;

struct Window {
    config::Settings settings, written;
    std::vector<config::FileIdentity> changed;
    void touch(const config::FileIdentity& id) {
        if (changed.empty()) changed.push_back(id);
    }
};

// The record both windows work on: the file's first, else a fixed one. Its
// marks are made unique by (offset, creation time), as the reader keeps them.
config::FileIdentity prepare(config::Settings& disk) {
    if (disk.documents.empty()) disk.documents.push_back({"/livres/conte.pdb", 1, 2, std::nullopt, {}});
    auto& marks = disk.documents.front().marks;
    // Creation times far past the clock's are left out, so that the marks
    // the windows add (numbered on from the largest) stay apart.
    std::set<Key> seen;
    std::erase_if(marks, [&](const config::MarkRecord& m) {
        return m.created >= (1ull << 62) || !seen.insert({m.offset, m.created}).second;
    });
    const auto& r = disk.documents.front();
    return {r.path, r.size, r.mtime};
}

std::set<Key> keys_of(const config::DocRecord* r) {
    std::set<Key> out;
    if (r != nullptr)
        for (const auto& m : r->marks) out.insert({m.offset, m.created});
    return out;
}

// A mark the save could not keep (past the marks a record holds) is named
// and no longer expected; no record holds more.
void save(Window& w, config::Settings& disk, std::set<Key>& live) {
    const std::size_t records = disk.documents.size();
    std::vector<settings_save::DroppedMark> dropped;
    auto record = settings_save::merge(disk, w.settings, w.written, w.changed, &dropped);
    check(record.documents.size() >= std::min(records, config::KEPT_DOCUMENTS));
    for (const auto& r : record.documents) check(r.marks.size() <= config::MAX_MARKS);
    for (const auto& d : dropped) live.erase({d.mark.offset, d.mark.created});
    disk = std::move(record);
    w.settings = settings_save::adopt_written(w.settings, disk);
    w.written = w.settings;
    w.changed.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) return 0;
    config::Settings disk = config::parse_settings(input.substr(0, nul)).value_or(config::Settings{});
    const config::FileIdentity book = prepare(disk);
    Window windows[2];
    for (auto& w : windows) w.settings = w.written = disk;

    std::set<Key> live = keys_of(settings_save::find_record(disk, book));
    std::uint64_t next_created = 1;  // each added mark its own creation time
    for (const auto& m : disk.documents.front().marks) next_created = std::max(next_created, m.created + 1);
    for (std::size_t i = nul + 1; i + 1 < size; i += 2) {
        Window& w = windows[data[i] & 1];
        const std::uint8_t arg = data[i + 1];
        auto& marks = w.settings.document_record(book).marks;
        switch ((data[i] >> 1) % 5) {
            case 0:
                w.touch(book);
                config::insert_mark(marks, {"m", next_created, arg});
                live.insert({arg, next_created++});
                break;
            case 1:
                if (marks.empty()) break;
                w.touch(book);
                live.erase({marks[arg % marks.size()].offset, marks[arg % marks.size()].created});
                marks.erase(marks.begin() + arg % marks.size());
                break;
            case 2:
                if (marks.empty()) break;
                w.touch(book);
                marks[arg % marks.size()].label = std::string(1, static_cast<char>('a' + arg % 26));
                break;
            case 3:
                w.touch(book);
                w.settings.document_record(book).last = arg;
                break;
            default:
                save(w, disk, live);
        }
    }
    save(windows[0], disk, live);
    save(windows[1], disk, live);
    const auto* r = settings_save::find_record(disk, book);
    check(r != nullptr);
    check(keys_of(r) == live);
    check(r->marks.size() == live.size());
    for (std::size_t k = 1; k < r->marks.size(); ++k) check(r->marks[k - 1].offset <= r->marks[k].offset);
    return 0;
}
