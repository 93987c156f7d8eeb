// The application's side of navigation: the history commands, the two
// primitives every move goes through (`jump_to` inside the open document,
// `open_target` into any document), following a link of the page shown,
// offering an address, and the command line's start-up navigation.
#include <fmt/format.h>

#include <algorithm>

#include "format/read/names.hpp"
#include "format/read/page/page.hpp"
#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "reader/app.hpp"
#include "reader/words.hpp"

namespace folivex::reader {

namespace fs = std::filesystem;
using opening::PendingNavigation;

namespace {

// Turns commands, links and start-up arguments into moves between positions, a position being a
// path and an offset. open_target wraps a target in a move, and open_move sends it straight to
// jump_to when the path is that of the open document, or else into a loading job that carries the
// move until the load finishes. jump_to installs a newly loaded document if there is one, tells
// the navigator where the move landed and asks the page to scroll. The start-up functions work on
// the document already open and also report failures to a capture run.
std::optional<nav::Position> as_position(const std::optional<std::pair<fs::path, std::uint32_t>>& p) {
    if (!p) return std::nullopt;
    return nav::Position{p->first, p->second};
}

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

}  // namespace

// Empty when there is no current position. Callers read it before they move, since afterwards it
// would give the new place.
std::optional<nav::Position> ReaderApp::position_left() { return as_position(current_position()); }

void ReaderApp::navigate(nav::NavKind kind) {
    const auto from = position_left();
    // The cases below use the open document without a check of their own, so they rely on a
    // position existing only while a document is open.
    if (!from) return;
    const auto* d = opening_.document().open();
    using K = nav::NavKind;
    switch (kind) {
        case K::Back:
        case K::Forward: {
            // An opening still under way is dropped first, so that it cannot land on top of the
            // step.
            opening_.drop_job();
            // With nowhere to step to, nothing happens. The move comes from the navigator's plan
            // instead of being built by open_target, which would record the step as a new jump.
            if (auto step = navigator_.plan_step(kind, *from)) open_move(step->target, std::move(step->move));
            return;
        }
        case K::Home:
            open_target({from->path, nav::home_offset(*d->document)}, true);
            return;
        case K::PreviousPage: {
            // The first page is 0; returning here also keeps the subtraction below from going
            // under zero.
            if (d->current_page == 0) return;
            const auto range = read::page::page_range(*d->document, d->current_page - 1);
            open_target({from->path, range ? range->first : 0u}, true);
            return;
        }
        case K::NextPage: {
            // With 5 pages the last is 4, and 4 + 1 >= 5 stops here. Adding on the left keeps the
            // test right for a document of 0 pages as well.
            if (d->current_page + 1 >= d->page_count) return;
            const auto range = read::page::page_range(*d->document, d->current_page + 1);
            open_target({from->path, range ? range->first : 0u}, true);
            return;
        }
        case K::GoTo:
            // This only opens the prompt with a fresh state; go_to_page_step draws it and applies
            // the answer.
            go_to_page_ = dialogs::GoToState{};
            return;
    }
}

// A null `opened` means a jump inside the document already open. Otherwise the new document is
// installed first, so that the slot read below already holds it.
void ReaderApp::jump_to(nav::Move move, std::unique_ptr<opening::OpenDocument> opened, std::uint32_t offset) {
    if (opened) {
        logfile::log(fmt::format("opened {} by a jump", nav::log_safe(shown(opened->path))));
        remember_document(std::move(opened));
    }
    auto* open = std::get_if<opening::DocumentState::Open>(&opening_.document().value);
    // The landing is reported even for a document without pages; only the scrolling needs one.
    if (open && open->document) navigator_.landed(move, open->document->path);
    if (open && open->document && open->document->page_count != 0) {
        auto& d = *open->document;
        // An offset beyond the last page lands on it: with 10 pages, a result of 12 becomes page
        // 9. The check for zero pages above keeps the subtraction valid.
        const std::uint32_t page = std::min(read::page::page_of_offset(*d.document, offset), d.page_count - 1);
        d.current_page = page;
        if (auto* laid = view::laid_out(open->pages.get(*d.document, page)))
            laid->view.set_scroll_request({view::ScrollRequest::ToOffset{offset}});
    }
    platform::request_repaint();
}

void ReaderApp::open_target(const nav::Position& target, bool record) {
    // The place left is captured now, while it is still the one shown; if a load is needed it
    // travels in the job.
    open_move(target, nav::Move{position_left(), record, std::nullopt});
}

void ReaderApp::open_move(const nav::Position& target, nav::Move move) {
    if (const auto* d = opening_.document().open(); d && settings::same_path(d->path, target.path)) {
        jump_to(std::move(move), nullptr, target.offset);
        return;
    }
    // The load starts at page 0 because the real place is the offset in the job, which jump_to
    // turns into a page once the document is there.
    start_loading(target.path, 0, PendingNavigation{PendingNavigation::Jump{std::move(move), target.offset}});
}

// True means the link was acted on, not that its target is showing: a load may only have begun, or
// an address may be waiting for the user's answer.
bool ReaderApp::follow_link(std::uint64_t n) {
    const auto* d = opening_.document().open();
    if (!d) return false;
    const view::LaidOutPage* page = cached_current_page();
    if (!page) return false;
    const auto& links = page->page.links;
    // Links count from zero, so on a page with 3 links the number 3 is already refused.
    if (n >= links.size()) {
        status_text_ = words::fill(words::NO_SUCH_LINK, n);
        return false;
    }
    const auto& link = links[n];
    const auto special = nav::special_link_of(page->page, n);
    const std::string description = nav::describe_link(*d->document, link, special);
    logfile::log(fmt::format("link {} of page {}: {}", n, d->current_page, nav::log_safe(description)));
    const nav::LinkTarget target = nav::resolve_link(link, special);
    if (const auto* i = std::get_if<nav::LinkTarget::Internal>(&target.value)) {
        open_target({d->path, i->offset}, true);
        return true;
    }
    if (const auto* o = std::get_if<nav::LinkTarget::OtherDocument>(&target.value)) {
        const auto found = nav::find_linked_document(nav::folder_of(d->path), o->document);
        if (!found) {
            status_text_ = words::fill(words::EXTERNAL_MISSING, o->document);
            return false;
        }
        const auto from = position_left();
        // A link that names the document already open is resolved and jumped to in place, without
        // loading the file again.
        if (settings::same_path(*found, d->path)) {
            auto resolved = nav::resolve_name(*d->document, nav::bytes_of(o->page_name), nav::bytes_of(o->anchor_name));
            jump_to(nav::Move{from, true, std::nullopt}, nullptr, resolved.offset);
            status_text_ = std::move(resolved.message);
        } else {
            // The names can only be looked up in the loaded document, so the job carries them and
            // finish_jump resolves them.
            start_loading(*found, 0, PendingNavigation{PendingNavigation::Name{o->page_name, o->anchor_name, from}});
        }
        return true;
    }
    if (const auto* a = std::get_if<nav::LinkTarget::Address>(&target.value)) {
        offer_address(a->text);
        return true;
    }
    // The link resolved to none of the kinds handled above, so its description is all there is to
    // show.
    status_text_ = description;
    return false;
}

void ReaderApp::offer_address(std::string_view text) {
    // Nothing is opened here: a recognised address waits in pending_address_ until dialog_steps
    // has the user's answer.
    if (const auto kind = nav::address_kind(text)) {
        pending_address_ = PendingAddress{std::string(text), *kind};
        return;
    }
    status_text_ = words::fill(words::EXTERNAL_MISSING, text);
}

}  // namespace folivex::reader

namespace folivex::reader {

namespace {

// The document's exported-names record (04 0f) in its name section; the
// section's last record counts like any other, up to the end of the file.
bool exports_names(const read::Document& document) {
    const auto& section = document.header().section(read::Section::Names);
    for (std::uint32_t k = section.first_record; k < std::uint32_t{section.first_record} + section.record_count; ++k) {
        // A section may claim records the file does not have; those are passed over and the scan
        // goes on. A first record of 10 and a count of 3 look at 10, 11 and 12.
        if (k >= document.record_count() || !document.has_record(k)) continue;
        if (read::is_record(document.record(k), read::RecordKind::ExportedNames)) return true;
    }
    return false;
}

}  // namespace

void ReaderApp::start_at_path(const std::string& path) {
    std::optional<std::string> failure;
    const auto* d = opening_.document().open();
    const auto hash = path.find('#');
    // The split is at the first '#': "notes#top" gives "notes" and "top". Without one, the
    // position is npos and the whole text is the page part.
    const std::string page_part = path.substr(0, hash);
    const std::string anchor = hash == std::string::npos ? std::string() : path.substr(hash + 1);
    const std::string name = nav::normalise_page_name(page_part);
    if (d == nullptr) {
        failure = words::NO_DOCUMENT_OPEN;
    } else if (!exports_names(*d->document)) {
        failure = words::NO_PAGE_NAMES;
    } else {
        // The result has three outcomes: an error when the names cannot be read, an empty value
        // when nothing matches, or the offset.
        auto found = read::names::find_name(*d->document, nav::bytes_of(name), nav::bytes_of(anchor));
        if (!found) {
            failure = words::fill(words::PAGE_NAMES_UNREADABLE, words::cause(found.error()));
        } else if (*found) {
            jump_to(nav::Move{position_left(), true, std::nullopt}, nullptr, **found);
        } else {
            // A second lookup without the anchor tells a missing anchor from a missing page. When
            // the page exists it is shown, yet the missing anchor is still reported as a failure.
            auto page = read::names::find_name(*d->document, nav::bytes_of(name), {});
            if (page && *page && !anchor.empty()) {
                jump_to(nav::Move{position_left(), true, std::nullopt}, nullptr, **page);
                failure = words::fill(words::ANCHOR_MISSING, utf8::lossy(anchor), utf8::lossy(name));
            } else {
                failure = words::fill(words::PAGE_NAME_MISSING, utf8::lossy(name));
            }
        }
    }
    if (!failure) return;
    const std::string line = fmt::format("--path {} : {}", utf8::lossy(path), *failure);
    logfile::log(nav::log_safe(line));
    if (screenshot_ && screenshot_->start_failure)
        launch::record_start_failure(true, *screenshot_->start_failure, line);
    status_text_ = line;
}

void ReaderApp::start_following(const std::string& follow) {
    const auto* d = opening_.document().open();
    if (d == nullptr) return;
    auto fail = [&](const std::string& log_line, const std::string& recorded) {
        logfile::log(nav::log_safe(log_line));
        if (screenshot_ && screenshot_->start_failure)
            launch::record_start_failure(true, *screenshot_->start_failure, recorded);
    };
    if (const view::LaidOutPage* page = cached_current_page()) {
        const fs::path folder = nav::folder_of(d->path);
        const auto& links = page->page.links;
        // The page name with its anchor, as the usage text writes it, is
        // looked for first; then the document name with the anchor.
        for (const bool by_page : {true, false})
            for (std::size_t i = 0; i < links.size(); ++i) {
                // Both passes go over all the links, so a page-name match on link 7 wins over a
                // document-name match on link 2.
                const auto target = nav::resolve_link(links[i], nav::special_link_of(page->page, i));
                const auto* o = std::get_if<nav::LinkTarget::OtherDocument>(&target.value);
                if (o == nullptr) continue;
                const std::string& head = by_page ? o->page_name : o->document;
                // With the head "guide" and the anchor "intro" the reference is "guide#intro";
                // without an anchor it is just "guide".
                const std::string reference = o->anchor_name.empty() ? head : head + "#" + o->anchor_name;
                if (follow != reference) continue;
                const auto found = nav::find_linked_document(folder, o->document);
                // A link whose document is not found is passed over, so a later one with the same
                // reference can still be followed.
                if (!found) continue;
                logfile::log(nav::log_safe(fmt::format("--follow {}: link {} of the page shown", follow, i)));
                const bool followed = follow_link(i);
                // The document is fetched again because following may have replaced it; `d`,
                // `page` and `links` belong to the earlier one and are not used past this point.
                const auto* now = opening_.document().open();
                // Success is either a load still running or the linked document already open, as
                // the load may finish within the call.
                if (followed && (opening_.job() || (now && settings::same_path(now->path, *found)))) return;
                // A failed attempt usually leaves its reason in the status text, which is reused
                // here.
                const std::string text = status_text_ ? *status_text_ : words::fill(words::LINK_LEADS_NOWHERE, i);
                const std::string line = fmt::format("--follow {} : {}", follow, text);
                fail(line, line);
                return;
            }
    }
    // Reached when no link matched, and also when no page could be laid out.
    const std::string text = words::fill(words::NO_LINK_TO, follow);
    fail(fmt::format("--follow {}: {}", follow, text), text);
    status_text_ = text;
}

}  // namespace folivex::reader
