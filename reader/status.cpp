// The status bar's texts: byte sizes, counts, the opening's progress, the
// search item, the anomalies and the warnings after a conversion.
#include "reader/status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "platform/base/utf8.hpp"
#include "reader/find/results.hpp"
#include "reader/words.hpp"

namespace folivex::reader {

namespace {

// A byte count in the decimal unit format_size shows it in.
struct ScaledSize {
    double value;
    std::string_view unit;
};

// Divides by 1000 at each step, so 8 400 000 bytes become 8400 Ko and then 8,4 Mo. The value is
// left unrounded for callers. UNIT_GB is the last unit, so larger files simply show a larger
// number.
ScaledSize scaled_size(std::uint64_t bytes) {
    if (bytes < 1000) return {static_cast<double>(bytes), words::UNIT_BYTES};
    double v = static_cast<double>(bytes) / 1000.0;
    std::string_view unit = words::UNIT_KB;
    if (v >= 1000) {
        v /= 1000;
        unit = words::UNIT_MB;
    }
    if (v >= 1000) {
        v /= 1000;
        unit = words::UNIT_GB;
    }
    return {v, unit};
}

// A scaled size's number: whole from 10 on (halves away from zero), else
// with one decimal; bytes are always whole.
std::string size_number(double v, std::string_view unit) {
    // The format alone would send an exact half to the even neighbour, so 10.5 would print as 10;
    // std::round first makes it 11.
    if (unit == words::UNIT_BYTES || v >= 10) return fmt::format("{:.0f}", std::round(v));
    return decimal_text(v, 1);
}

}  // namespace

std::string decimal_text(double value, int decimals) {
    // A negative precision would make fmt throw, so it is raised to 0. The only dot in fixed
    // notation is the decimal point, which makes the replacement below exact.
    std::string text = fmt::format("{:.{}f}", value, std::max(decimals, 0));
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string format_size(std::uint64_t bytes) {
    const auto [v, unit] = scaled_size(bytes);
    return fmt::format("{} {}", size_number(v, unit), unit);
}

std::string group_digits(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The test counts the digits still to come, so the groups line up from the right: with
        // 1234567 a separator goes in at i = 1 (six left) and i = 4 (three left). Excluding i = 0
        // keeps 123456 from starting with one.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += "\u202f";
        out += digits[i];
    }
    return out;
}

std::string progress_text(std::uint64_t read, std::uint64_t size) {
    const auto [total, unit] = scaled_size(size);
    // The bytes read in the file size's unit, so the two numbers compare.
    const double ratio = size == 0 ? 0.0 : total / static_cast<double>(size);
    // For 1 600 000 bytes read of 8 400 000, the ratio is 0.000001 and this gives 1.6, shown as
    // "1,6 / 8,4 Mo". Sizes in bytes skip the ratio, which keeps the count exact.
    const double done = unit == words::UNIT_BYTES ? static_cast<double>(read) : static_cast<double>(read) * ratio;
    // Both numbers to the precision of the size.
    const std::string read_text =
        total >= 10 ? size_number(std::min(done, total), words::UNIT_BYTES) : size_number(done, unit);
    // From 10 on, the size is whole, so the bytes read are formatted above as if they were bytes
    // to drop their decimal too: 3.2 of 84 Mo reads "3 / 84 Mo".
    return fmt::format("{} / {} {}", read_text, size_number(total, unit), unit);
}

std::string search_status_text(const find::SearchState* search) {
    if (search == nullptr) return std::string(words::NO_SEARCH);
    const auto& s = *search;
    std::string count;
    if (s.capped) {
        count = words::fill(words::MORE_THAN_RESULTS, group_digits(s.total_hits));
    } else {
        count = words::fill(words::RESULTS, s.total_hits, group_digits(s.total_hits));
    }
    std::string state;
    // The order of these tests decides what is shown: a cancelled search says so even if it was
    // also capped, and both win over threads that are still running.
    if (s.stopped) {
        state = words::SEARCH_CANCELLED;
    } else if (s.capped) {
        state = words::SEARCH_STOPPED;
    } else if (s.live_threads == 0) {
        // A thread that is missing is reported ahead of an error met while searching. An error is
        // shown only once no thread is live; until then the percentage stands.
        state = s.no_thread     ? words::fill(words::SEARCH_DONE_WITH_ERROR, words::NO_SEARCH_THREAD)
                : s.first_error ? words::fill(words::SEARCH_DONE_WITH_ERROR, words::search_cause(*s.first_error))
                                : std::string(words::SEARCH_DONE);
    } else {
        std::uint64_t done = 0, units = 0;
        for (const auto& c : s.chunks) {
            done += c.progress;
            units += c.units;
        }
        // Rounded to the nearest whole number, halves to even.
        const double percent =
            units == 0 ? 100.0 : std::nearbyint(100.0 * static_cast<double>(done) / static_cast<double>(units));
        state = words::fill(words::SEARCH_RUNNING, percent);
    }
    return words::fill(words::SEARCH_STATUS, count, state);
}

std::string anomalies_text(std::size_t anomalies) {
    if (anomalies == 0) return {};
    return words::fill(words::PAGE_ANOMALIES, anomalies, anomalies);
}

std::string warnings_status_text(std::span<const std::string> warnings) {
    std::size_t left_out = 0;
    for (const auto& w : warnings) {
        std::string_view text = w;
        // The prefix is nine characters long. Removing it first lets a "left out: " message count
        // the same with or without it.
        if (text.starts_with("warning: ")) text.remove_prefix(9);
        if (text.starts_with("left out: ")) ++left_out;
    }
    const std::size_t other = warnings.size() - left_out;
    std::string out;
    if (left_out > 0) out = words::fill(words::LEFT_OUT, left_out, group_digits(left_out));
    // The comma is needed only when both groups are present. Three warnings of which one was left
    // out give a count of 1, a comma and a count of 2, followed by a single pointer to the log.
    if (other > 0 && !out.empty()) out += ", ";
    if (other > 0) out += words::fill(words::CONVERSION_WARNINGS, other, group_digits(other));
    if (!out.empty()) out += words::SEE_LOG;
    return out;
}

}  // namespace folivex::reader
