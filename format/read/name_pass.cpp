// The name pass: fine-grained jobs (one per name record, one per MiB of text)
// shared by scoped workers through one atomic counter; results are put back
// in job order before merging, so the thread count never changes the result.

#include "format/read/name_pass.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

#include "format/read/name_lookup.hpp"
#include "format/read/open_document.hpp"
#include "format/read/tables.hpp"

namespace folivex::read {

// Both searches need the anchors in offset order, which sort_anchors sets up. The second search
// begins at lo, so a range with end below start comes back empty, not reversed. Both bounds use
// "not less than": an anchor at start is in, one at end is out.
std::span<const names::PassAnchor> NamePass::anchors_in(std::uint32_t start, std::uint32_t end) const {
    auto lo = std::lower_bound(anchors.begin(), anchors.end(), start,
                               [](const names::PassAnchor& a, std::uint32_t v) { return a.offset < v; });
    auto hi = std::lower_bound(lo, anchors.end(), end,
                               [](const names::PassAnchor& a, std::uint32_t v) { return a.offset < v; });
    return {lo, hi};
}

std::span<const std::uint32_t> NamePass::targets_in(std::uint32_t start, std::uint32_t end) const {
    auto lo = std::lower_bound(link_targets.begin(), link_targets.end(), start);
    auto hi = std::lower_bound(lo, link_targets.end(), end);
    return {lo, hi};
}

namespace names {
namespace {

constexpr std::uint32_t SLICE = 0x100000;
constexpr std::size_t MAX_THREADS = 16;
constexpr std::size_t PARALLEL_SORT_FROM = std::size_t{1} << 16;

// has_record comes first because record is only asked for a number the document has. A record of
// another kind is passed over without an error.
bool usable_name_record(const Document& document, std::uint32_t record) {
    if (!document.has_record(record)) return false;
    const auto r = document.record(record);
    return is_record(r, RecordKind::ExportedNames);
}

// Counts the processors this thread may run on, which can be fewer than the machine has when the
// process is pinned. If the mask can't be read, the library's hint is taken, and its 0 for
// "unknown" becomes 1.
std::size_t available_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace

// The order matters beyond this function: results are stored by job number, and the gather
// functions walk that order, so names and targets are put together in record order and text order.
std::vector<NamePassJob> pass_jobs(const Document& document) {
    std::vector<NamePassJob> jobs;
    const auto& s = document.header().section(Section::Names);
    // Records past the database would each give nothing; a section directory
    // that claims 65 535 of them costs no jobs.
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{s.first_record} + s.record_count, document.record_count());
    for (std::uint64_t r = s.first_record; r < end; ++r)
        jobs.push_back({NamePassJob::Kind::NameRecord, static_cast<std::uint32_t>(r), 0, 0});
    const std::uint32_t length = document.header().text_length;
    for (std::uint32_t start = 0;;) {
        // Summed in 64 bits, since start + SLICE could wrap for a text near 4 GiB. A text of
        // 0x280000 gives [0, 0x100000), [0x100000, 0x200000) and [0x200000, 0x280000).
        const std::uint64_t reach = std::uint64_t{start} + SLICE;
        const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(reach, length));
        jobs.push_back({NamePassJob::Kind::TextSlice, 0, start, end});
        // Tested after the push, so an empty text still gets one job, [0, 0), and a length that is
        // an exact multiple of SLICE gets no empty slice at its end.
        if (reach >= length) break;
        start = end;
    }
    return jobs;
}

// Runs on several threads at once: the two atomics in budget are all it changes outside its own
// result. Format errors are returned as values, so one damaged record or slice doesn't stop the
// other jobs.
NameJobResult scan_job(const Document& document, SharedBudget& budget, const NamePassJob& job) {
    if (job.kind == NamePassJob::Kind::TextSlice) {
        auto targets = tables::section_second_values(document, Section::Links, job.start, job.end);
        if (!targets) return targets.error();
        SliceTargets out;
        out.targets = std::move(*targets);
        // Values from 0x40000000 up never enter link_targets.
        std::erase_if(out.targets, [](std::uint32_t t) { return t >= 0x40000000; });
        std::sort(out.targets.begin(), out.targets.end());
        // unique drops only neighbours that are equal, hence the sort before it. A target found in
        // two slices is still there twice until sort_targets.
        out.targets.erase(std::unique(out.targets.begin(), out.targets.end()), out.targets.end());
        return out;
    }
    if (!usable_name_record(document, job.record)) return NoRecord{};
    // Once the budget is passed, the names are read again in order anyway, so parsing more records
    // here would be work thrown away.
    if (budget.over.load()) return OverBudget{};
    auto index = parse_name_index(document.record(job.record));
    if (!index) return index.error();
    RecordNames out;
    for (const auto& page : index->pages)
        for (const auto& a : page.anchors) {
            if (a.name.empty()) continue;
            // Name positions count from the start of this record's own bytes, since the job can't
            // know how many bytes earlier records hold; gather_names shifts them.
            const auto start = static_cast<std::uint32_t>(out.name_bytes.size());
            out.name_bytes.insert(out.name_bytes.end(), a.name.begin(), a.name.end());
            out.anchors.push_back({a.offset, start, static_cast<std::uint32_t>(out.name_bytes.size())});
        }
    // fetch_add returns the sum before this record, so its size is added again. With a budget of
    // 100 and records of 60 and 50 bytes, whichever is charged second sees 110. Whether the pass
    // goes over thus doesn't depend on timing, though which record notices it does. A total equal
    // to the budget still fits.
    const std::uint64_t total = budget.charged.fetch_add(out.name_bytes.size()) + out.name_bytes.size();
    if (total > budget.budget) {
        budget.over.store(true);
        return OverBudget{};
    }
    return out;
}

std::vector<std::pair<std::size_t, NameJobResult>> scan_worker(const Document& document, SharedBudget& budget,
                                                               std::span<const NamePassJob> jobs,
                                                               std::atomic<std::size_t>& next_job) {
    std::vector<std::pair<std::size_t, NameJobResult>> out;
    // Each fetch_add hands out a number no other worker gets, so no job runs twice. A worker stops
    // at its first number past the end, so the counter finishes above jobs.size().
    for (std::size_t j = next_job.fetch_add(1); j < jobs.size(); j = next_job.fetch_add(1))
        out.emplace_back(j, scan_job(document, budget, jobs[j]));
    return out;
}

namespace {

// Later errors are ignored, so the order of the calls decides which one is reported.
void record_error(NamePass& pass, const FormatError& e) {
    if (!pass.error) pass.error = e;
}

// The exact, per-anchor budget check, run when the parallel pass went over.
void read_names_in_order(const Document& document, std::span<const NamePassJob> jobs, std::uint64_t budget,
                         NamePass& pass) {
    for (const auto& job : jobs) {
        // Text slices are skipped: their results don't depend on the budget and are taken from the
        // parallel pass.
        if (job.kind != NamePassJob::Kind::NameRecord || !usable_name_record(document, job.record)) continue;
        auto index = parse_name_index(document.record(job.record));
        if (!index) {
            record_error(pass, index.error());
            // A record that can't be parsed costs only its own names; the loop goes on with the
            // next.
            continue;
        }
        bool dropped = false;
        for (const auto& page : index->pages) {
            for (const auto& a : page.anchors) {
                if (a.name.empty()) continue;
                // Checked before the bytes are added, so name_bytes never grows past the budget.
                // With a budget of 100 and 95 bytes held, a name of 10 ends its record there, but
                // a later record's name of 5 is still taken.
                if (pass.name_bytes.size() + a.name.size() > budget) {
                    record_error(pass, FormatError::damaged("04 0f names larger than the file"));
                    dropped = true;
                    break;
                }
                const auto start = static_cast<std::uint32_t>(pass.name_bytes.size());
                pass.name_bytes.insert(pass.name_bytes.end(), a.name.begin(), a.name.end());
                pass.anchors.push_back({a.offset, start, static_cast<std::uint32_t>(pass.name_bytes.size())});
            }
            // The inner break leaves only the page, so the flag carries the stop to the rest of
            // the record.
            if (dropped) break;
        }
    }
}

// Runs the jobs on up to `threads` threads; each job's result at its job
// number, whichever thread computed it.
std::vector<NameJobResult> run_jobs(const Document& document, SharedBudget& budget,
                                    const std::vector<NamePassJob>& jobs, std::size_t threads) {
    // More workers than jobs would find nothing to do; the lower bound of 1 keeps the calling
    // thread at work.
    const std::size_t workers = std::max<std::size_t>(1, std::min(threads, jobs.size()));
    std::atomic<std::size_t> next_job{0};
    // Each slot starts as NoRecord, the variant's first alternative, until keep moves the job's
    // result in.
    std::vector<NameJobResult> results(jobs.size());
    auto keep = [&results](std::vector<std::pair<std::size_t, NameJobResult>>&& part) {
        for (auto& [j, r] : part) results[j] = std::move(r);
    };
    if (workers == 1) {
        keep(scan_worker(document, budget, jobs, next_job));
        return results;
    }
    // Each worker writes only its own element of parts and failures, so neither vector needs a
    // lock. Both are declared outside the block below because they must outlive the threads.
    std::vector<std::vector<std::pair<std::size_t, NameJobResult>>> parts(workers);
    std::vector<std::exception_ptr> failures(workers);
    {
        // Leaving this block joins the threads. Reading failures or parts before that would race
        // with the workers. The join also happens when the calling thread's own scan throws.
        std::vector<std::jthread> pool;
        // Starts at 1 because the calling thread is worker 0.
        for (std::size_t w = 1; w < workers; ++w)
            pool.emplace_back([&, w] {
                // An exception that left the thread's function would end the process, so it is
                // stored and thrown again after the join.
                try {
                    parts[w] = scan_worker(document, budget, jobs, next_job);
                } catch (...) {
                    failures[w] = std::current_exception();
                }
            });
        parts[0] = scan_worker(document, budget, jobs, next_job);
    }
    // A worker's internal fault reaches the caller as its own.
    for (auto& f : failures)
        if (f) std::rethrow_exception(f);
    for (auto& p : parts) keep(std::move(p));
    return results;
}

// The name records' anchors and errors, in record order.
void gather_names(std::vector<NameJobResult>& results, const std::vector<NamePassJob>& jobs, NamePass& pass) {
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (jobs[j].kind != NamePassJob::Kind::NameRecord) continue;
        auto& r = results[j];
        if (auto* e = std::get_if<FormatError>(&r)) record_error(pass, *e);
        if (auto* names = std::get_if<RecordNames>(&r)) {
            // Taken before the insert, while it is still the position where this record's bytes
            // will begin. With 30 bytes held, an anchor whose name is [4, 9) in its record becomes
            // [34, 39).
            const auto shift = static_cast<std::uint32_t>(pass.name_bytes.size());
            pass.name_bytes.insert(pass.name_bytes.end(), names->name_bytes.begin(), names->name_bytes.end());
            for (auto a : names->anchors) pass.anchors.push_back({a.offset, a.start + shift, a.end + shift});
        }
    }
}

// The text slices' link targets and errors, in slice order; returns where
// each slice's run of targets, sorted already, starts.
std::vector<std::size_t> gather_targets(std::vector<NameJobResult>& results, const std::vector<NamePassJob>& jobs,
                                        NamePass& pass) {
    std::vector<std::size_t> runs;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (jobs[j].kind != NamePassJob::Kind::TextSlice) continue;
        auto& r = results[j];
        if (auto* e = std::get_if<FormatError>(&r)) record_error(pass, *e);
        if (auto* t = std::get_if<SliceTargets>(&r)) {
            // Slices with 3, 0 and 2 targets give the starts 0, 3, 3. An empty run is harmless to
            // the merge, and a slice that failed adds no run.
            runs.push_back(pass.link_targets.size());
            pass.link_targets.insert(pass.link_targets.end(), t->targets.begin(), t->targets.end());
        }
    }
    return runs;
}

// Sorting the concatenation amounts to merging the sorted runs pairwise;
// then each target once.
void sort_targets(std::vector<std::uint32_t>& v, std::vector<std::size_t> runs) {
    // The end of the data closes the last run, so n runs have n + 1 bounds and the loop ends when
    // two bounds, one run, are left. With no runs at all the only bound is 0 and nothing is
    // merged.
    runs.push_back(v.size());
    while (runs.size() > 2) {
        std::vector<std::size_t> merged;
        for (std::size_t i = 0; i + 2 < runs.size(); i += 2) {
            std::inplace_merge(v.begin() + static_cast<std::ptrdiff_t>(runs[i]),
                               v.begin() + static_cast<std::ptrdiff_t>(runs[i + 1]),
                               v.begin() + static_cast<std::ptrdiff_t>(runs[i + 2]));
            merged.push_back(runs[i]);
        }
        // An even number of bounds means an odd number of runs, so the last had no partner and is
        // carried over. From {0, 4, 6, 9} the first two runs merge, giving {0, 6, 9}.
        if (runs.size() % 2 == 0) merged.push_back(runs[runs.size() - 2]);
        merged.push_back(runs.back());
        runs = std::move(merged);
    }
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Stability keeps anchors that share an offset in record order, so equal offsets come out the same
// way on each run.
void sort_anchors(std::vector<PassAnchor>& anchors) {
    std::stable_sort(anchors.begin(), anchors.end(),
                     [](const PassAnchor& a, const PassAnchor& b) { return a.offset < b.offset; });
}

// Sorts the targets and the anchors. A thread of its own for the targets
// pays only when both sorts are long: starting one costs as much as sorting
// some ten thousand entries, more in a fresh process.
void sort_pass(NamePass& pass, std::vector<std::size_t> runs, std::size_t threads) {
    const bool both_long = std::min(pass.link_targets.size(), pass.anchors.size()) >= PARALLEL_SORT_FROM;
    if (threads >= 2 && both_long) {
        std::exception_ptr failure;
        {
            // The two sorts touch different vectors of the pass, so they need no lock. The block's
            // end joins the thread before failure is read.
            std::jthread sorter([&] {
                try {
                    sort_targets(pass.link_targets, std::move(runs));
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            sort_anchors(pass.anchors);
        }
        if (failure) std::rethrow_exception(failure);
    } else {
        sort_targets(pass.link_targets, std::move(runs));
        sort_anchors(pass.anchors);
    }
}

}  // namespace

NamePass scan_document(const Document& document, std::size_t threads) {
    // A request for 0 threads runs as 1.
    threads = std::clamp<std::size_t>(threads, 1, MAX_THREADS);
    const std::vector<NamePassJob> jobs = pass_jobs(document);
    // Without link records the text slices find nothing at once: a converted
    // text of many megabytes would start threads for a pass with no work.
    const std::size_t name_records = static_cast<std::size_t>(std::count_if(
        jobs.begin(), jobs.end(), [](const NamePassJob& j) { return j.kind == NamePassJob::Kind::NameRecord; }));
    if (document.header().section(Section::Links).record_count == 0 && name_records <= 1) threads = 1;
    SharedBudget budget;
    budget.budget = document.file_bytes().size();
    std::vector<NameJobResult> results = run_jobs(document, budget, jobs, threads);

    NamePass pass;
    const bool over = std::any_of(results.begin(), results.end(),
                                  [](const auto& r) { return std::holds_alternative<OverBudget>(r); });
    // After going over, which records kept their names depends on how the threads ran. Those names
    // are all dropped and read again in order, so the same file gives the same result with any
    // number of threads.
    if (over)
        read_names_in_order(document, jobs, budget.budget, pass);
    else
        gather_names(results, jobs, pass);
    // Runs after the names on both paths, so an error in a name record is reported before one in a
    // text slice.
    std::vector<std::size_t> runs = gather_targets(results, jobs, pass);
    sort_pass(pass, std::move(runs), threads);
    return pass;
}

const NamePass& name_pass(const Document& document) {
    const auto& cell = document.caches().name_pass.get_or_init([&]() -> Result<std::shared_ptr<const NamePass>> {
        return std::make_shared<const NamePass>(scan_document(document, std::min(available_processors(), MAX_THREADS)));
    });
    // The initialiser has no failure to return, because scan_document keeps format errors in the
    // pass's own error field. The first star therefore opens the Result without a check, the
    // second the shared pointer.
    return **cell;
}

}  // namespace names
}  // namespace folivex::read
