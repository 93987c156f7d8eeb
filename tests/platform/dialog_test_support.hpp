// Helpers of the file-dialog tests: a temporary folder, a scoped environment
// variable, and a fake `zenity` that records its arguments and prints a
// prepared answer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace folivex::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "folivex-dialog-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = getenv(name_.c_str())) old_ = old;
        setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

using testsupport::write_file;

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A `zenity` in its own folder put first on PATH for the fixture's life. It
// writes its arguments NUL-separated to "args", prints the bytes of "answer"
// and ends with `ending` ("exit 0", "exit 1", "kill -KILL $$").
class FakeZenity {
public:
    FakeZenity(const std::string& answer, const std::string& ending)
        : path_env_("PATH", dir_.path().string() + ":" + (getenv("PATH") ? getenv("PATH") : "")) {
        write_file(dir_.path() / "answer", answer);
        std::string d = dir_.path().string();
        write_file(dir_.path() / "zenity",
                   "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + d + "/args'\ncat '" + d + "/answer'\n" + ending + "\n");
        std::filesystem::permissions(dir_.path() / "zenity", std::filesystem::perms::owner_all);
    }
    // The arguments it was run with, or nothing when it never ran.
    std::optional<std::vector<std::string>> arguments() const {
        std::optional<std::string> raw = read_file(dir_.path() / "args");
        if (!raw) return std::nullopt;
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t end; (end = raw->find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(raw->substr(start, end - start));
        return args;
    }

private:
    TempDir dir_;
    ScopedEnv path_env_;
};

}  // namespace folivex::test
