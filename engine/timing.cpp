// Timing counters: one process-wide atomic a category and one nested total per
// thread. With the switch off a guard reads one boolean and no clock.
#include "engine/timing.hpp"

#include <time.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace folivex::engine {

namespace {

std::once_flag switch_once;
bool switch_on = false;
std::array<std::atomic<std::uint64_t>, TIMING_CATEGORIES> counters{};
// Scratch: the time nested timings took on this thread, for the timings only.
thread_local std::uint64_t nested_total = 0;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

}  // namespace

bool timing_switch_value(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool timings_enabled() {
    std::call_once(switch_once, [] { switch_on = timing_switch_value(std::getenv("FOLIVEX_TIMINGS")); });
    return switch_on;
}

TimingGuard timing_start(TimingCategory category) {
    if (!timings_enabled()) return TimingGuard();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t saved = nested_total;
    nested_total = 0;
    return TimingGuard(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec), saved, static_cast<std::uint8_t>(category));
}

TimingGuard::~TimingGuard() {
    if (start_nsec_ == INERT) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // elapsed = now - start, 0 when the clock reads earlier, saturated on overflow.
    std::uint64_t elapsed = 0;
    const __int128 ns = (static_cast<__int128>(now.tv_sec) - start_sec_) * 1000000000 +
                        (static_cast<__int128>(now.tv_nsec) - start_nsec_);
    if (ns > 0) elapsed = ns > static_cast<__int128>(U64_MAX) ? U64_MAX : static_cast<std::uint64_t>(ns);
    const std::uint64_t inner = nested_total;
    nested_total = saved_nested_ > U64_MAX - elapsed ? U64_MAX : saved_nested_ + elapsed;
    counters[category_].fetch_add(elapsed > inner ? elapsed - inner : 0, std::memory_order_relaxed);
}

std::uint64_t timing_total(TimingCategory category) {
    return counters[static_cast<std::size_t>(category)].load(std::memory_order_relaxed);
}

}  // namespace folivex::engine
