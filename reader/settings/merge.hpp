// The merge of one window's settings into what the settings file holds now,
// which other windows may have written since this window last read or
// wrote it. Pure functions on records: no file, no clock, no window.
#pragma once

#include <filesystem>
#include <vector>

#include "reader/settings/config.hpp"

namespace folivex::reader::settings_save {

// True when the document record belongs to that identity.
bool same_identity(const config::DocRecord& record, const config::FileIdentity& identity);

// The record to write. `base` is the file as read now; `window` the window's
// settings; `written` what the window last wrote or read, document records
// included (the common ancestor of both sides); `changed` the documents
// whose record the window changed since.
// - The groups of single values that the window changed since `written`
//   come from the window, the others from the file; the recent lists merge.
// - A changed document record is merged mark by mark with the file's
//   (`merge_record`); the file's other records stay as they are.
// A mark that a merge could not keep, and the document it marked.
struct DroppedMark {
    std::filesystem::path document;
    config::MarkRecord mark;
};

// - A merged record that would hold more than MAX_MARKS marks keeps the
//   MAX_MARKS made last; the others go to `dropped` when given.
config::Settings merge(const config::Settings& base, const config::Settings& window, const config::Settings& written,
                       const std::vector<config::FileIdentity>& changed, std::vector<DroppedMark>* dropped = nullptr);

// One document's record merged three ways, marks told apart by their
// (offset, creation time): a mark that either side added stays, a mark
// that either side deleted since `ancestor` goes, a label the window
// changed wins. The window's reading position wins when it moved since
// `ancestor`, else the file's stays. Without a file record (`file` null) the
// window's record is taken whole. Past MAX_MARKS marks, the marks made last
// (latest creation time) stay and the others go to `dropped` when given.
config::DocRecord merge_record(const config::DocRecord* file, const config::DocRecord& window,
                               const config::DocRecord* ancestor, std::vector<config::MarkRecord>* dropped = nullptr);

// What the window keeps after a successful write of `record`: its own view
// values, and the rest from the record.
config::Settings adopt_written(const config::Settings& window, config::Settings record);

// The first record of that identity, or null.
const config::DocRecord* find_record(const config::Settings& settings, const config::FileIdentity& identity);

}  // namespace folivex::reader::settings_save
