// The files a benchmark program makes for its fixtures, in a folder of its
// own, and the end of a program that keeps its windows and documents in
// statics to the last benchmark: the folder goes, the statics stay up.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace folivex::bench {

namespace detail {
inline std::optional<std::filesystem::path>& scratch() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}
}  // namespace detail

// "fx-NAME-PID" in the temporary directory, made at the first call; one a
// program.
inline const std::filesystem::path& scratch_folder(std::string_view name) {
    auto& folder = detail::scratch();
    if (!folder) {
        folder = std::filesystem::temp_directory_path() / fmt::format("fx-{}-{}", name, ::getpid());
        std::filesystem::create_directories(*folder);
    }
    return *folder;
}

// Runs the benchmarks, removes the scratch folder if one was made, and
// leaves at once: the windows kept by the benchmarks are not taken down.
[[noreturn]] inline void run_and_leave(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const auto& folder = detail::scratch()) {
        std::error_code ec;
        std::filesystem::remove_all(*folder, ec);
    }
    std::fflush(nullptr);
    std::quick_exit(0);
}

}  // namespace folivex::bench
