// Stage timings of the conversion engine. FOLIVEX_TIMINGS=1 (exactly) turns
// them on for the whole process, read once; each guard adds its own time,
// less the guards nested inside it on the same thread, to its category's
// counter. Nothing prints them: benchmarks read them with `timing_total`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folivex::engine {

enum class TimingCategory : std::uint8_t {
    Fetch = 0,        // fetching one page's bytes
    HtmlParse = 1,    // parsing an HTML page
    Styles = 2,       // an HTML page's style sheets and computed styles
    Driver = 3,       // the driver up to the record-0 patch
    Compression = 4,  // text compression in the writer
    NameTables = 5,   // the name tables
    WriterSetup = 6,  // the writer's set-up and name index
    Database = 7,     // serialising the Palm database
    Walk = 8,         // an HTML page's walk into the builder
};
inline constexpr std::size_t TIMING_CATEGORIES = 9;

// The switch, initialised on the first call from the environment.
bool timings_enabled();

// True exactly for the value "1"; the rule behind the switch.
bool timing_switch_value(const char* value);

class TimingGuard {
public:
    TimingGuard(const TimingGuard&) = delete;
    TimingGuard& operator=(const TimingGuard&) = delete;
    ~TimingGuard();

private:
    friend TimingGuard timing_start(TimingCategory category);
    TimingGuard() = default;
    TimingGuard(std::int64_t sec, std::uint32_t nsec, std::uint64_t saved, std::uint8_t category)
        : start_sec_(sec), start_nsec_(nsec), saved_nested_(saved), category_(category) {}

    std::int64_t start_sec_ = 0;
    std::uint32_t start_nsec_ = INERT;  // INERT: opened while the switch was off
    std::uint64_t saved_nested_ = 0;
    std::uint8_t category_ = 0;

    static constexpr std::uint32_t INERT = 0xFFFFFFFF;
};

// Opens a guard; it closes when it goes out of scope, also on failure paths.
[[nodiscard]] TimingGuard timing_start(TimingCategory category);

// Nanoseconds counted so far in a category.
std::uint64_t timing_total(TimingCategory category);

}  // namespace folivex::engine
