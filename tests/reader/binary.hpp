// Running the real reader binary from tests: a private HOME per test, the
// exit status and both standard streams captured whole, and screenshot runs
// on a virtual display.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.hpp"

namespace folivex::test {

struct ProcessResult {
    int status = -1;
    std::string out, err;
};

using testsupport::slurp;
using testsupport::write_file;

// A fresh folder named after the running test, removed at the end.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        home_ = std::filesystem::temp_directory_path() /
                ("folivex-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    // Runs `prefix` (e.g. "xvfb-run …" or extra variables) and the reader with
    // `args`, with HOME set to the test's folder and no XDG folders.
    ProcessResult run_reader(const std::string& args, const std::string& prefix = "") const {
        const auto out = home_ / "stdout", err = home_ / "stderr";
        const std::string cmd = "env -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME='" + home_.string() + "' " + prefix +
                                " '" FOLIVEX_BINARY_DIR "/reader/folivex-reader' " + args + " >'" + out.string() +
                                "' 2>'" + err.string() + "'";
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }

    std::filesystem::path log_file() const { return home_ / ".local/state/folivex-reader/folivex-reader.log"; }

    std::filesystem::path home_;
};

// Screenshot runs of the real binary on a virtual X server, each in a
// private home; the test is skipped where xvfb-run is missing.
class ScreenshotHome : public TempHome {
protected:
    void SetUp() override {
        if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
        TempHome::SetUp();
    }
    // The reader with `args` on the virtual display, `env` set before it.
    // The X authority file lives in the test's folder: xvfb-run's own
    // temporary folder, removed by it on exit, once failed to go and turned
    // a passing run into status 5. What Xvfb prints goes to xvfb.log there.
    ProcessResult run_on_display(const std::string& args, const std::string& env = "") const {
        const std::string auth = (home_ / "xauthority").string(), log = (home_ / "xvfb.log").string();
        return run_reader(args, env + " xvfb-run -a -f '" + auth + "' -e '" + log + "' -s '-screen 0 1920x1080x24'");
    }
    // A screenshot run into out() with `args`.
    ProcessResult shoot(const std::string& args, const std::string& env = "") const {
        return run_on_display("--screenshot '" + out().string() + "' " + args, env);
    }
    std::filesystem::path out() const { return home_ / "out.png"; }
    // What a run that wrote its capture prints.
    std::string written() const { return "screenshot written: " + out().string() + "\n"; }
};

}  // namespace folivex::test
