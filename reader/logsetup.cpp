// The log's place, trimming and panic hook.
#include "reader/logsetup.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/base/atomic_file.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/log.hpp"

namespace folivex::reader::launch {

std::optional<std::filesystem::path> log_folder() {
    // A relative XDG_STATE_HOME is passed over in favour of HOME, which itself need only be
    // non-empty.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::filesystem::path(state) / "folivex-reader";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".local" / "state" / "folivex-reader";
    }
    return std::nullopt;
}

void log_panic(const std::string& log_file, const std::string& line) {
    (void)logfile::append_log_line(log_file, line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void setup_log() {
    const auto folder = log_folder();
    // Returning here leaves both the log path and the panic reporter as they were.
    if (!folder || !atomic_file::is_system_path(*folder)) return;
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);  // a failure only means no log lines
    const std::string file = (*folder / "folivex-reader.log").native();
    // Trimming comes before the path and the reporter are set, so neither is in use yet through
    // this setup.
    logfile::trim_log(file);
    logfile::set_log_path(file);
    // The reporter outlives this function, so it captures its own copy of the file name.
    set_panic_reporter([file](const std::string& line) { log_panic(file, line); });
}

}  // namespace folivex::reader::launch
