// The system opener: the address checks in their order, the mail rewrite,
// and running a program with the address as its only argument.
#include "reader/opening/desktop_open.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/files.hpp"

namespace folivex::reader::desktop_open {
namespace {

// Folds both outcomes into one string, "ok " plus the address as the check returns it or else the
// error's message, so one table can hold accepted, rewritten and refused addresses.
std::string checked(std::string_view address) {
    auto r = check_address(address);
    return r ? "ok " + *r : r.error().message();
}

TEST(CheckAddress, RefusalsInTheirOrder) {
    const std::string space = "adresse avec un espace ou un caract\u00e8re de contr\u00f4le";
    const std::string too_long = "adresse de plus de 2048 caract\u00e8res";
    const std::string base = "https://example.org/";
    // The base is 20 characters long, so 2048 - 20 = 2028 letters of padding reach the limit
    // exactly. The row with a space added holds 2049 characters and gets the length text, which
    // shows that length is tested before spaces. Mail parameter names are matched decoded but kept
    // as written: "sub%6Aect" passes as "subject", while "attach" and the empty parameter of "&&"
    // disappear.
    const std::pair<std::string, std::string> cases[] = {
        {"http://example.org/a b", space},
        {"HTTP://example.org/a b", space},
        {"http://example.org/a\tb", space},
        {"http://example.org/a\u00a0b", space},
        {"http://example.org/a\u3000b", space},
        {"http://x/<a b", space},  // the space wins over the "<" before it
        {"http://x/a b<", space},
        {"http://x/a<b>", "adresse avec le caract\u00e8re \u00ab < \u00bb"},
        {"http://x/a|b\"", "adresse avec le caract\u00e8re \u00ab | \u00bb"},
        {base + std::string(2048 - base.size(), 'a'), "ok " + base + std::string(2048 - base.size(), 'a')},
        {base + std::string(2049 - base.size(), 'a'), too_long},
        {base + " " + std::string(2048 - base.size(), 'a'), too_long},
        {"ftp://x", "protocole \u00ab ftp \u00bb non ouvert"},
        {"FTP://x", "protocole \u00ab FTP \u00bb non ouvert"},
        {":x", "adresse sans protocole"},
        {"sans", "adresse sans protocole"},
        {"Tel:+33123", "ok Tel:+33123"},
        {"mailto:a@b?subject=Salut&attach=/etc/passwd&Body=Oui#frag", "ok mailto:a@b?subject=Salut&Body=Oui"},
        {"mailto:a@b?attach=x", "ok mailto:a@b"},
        {"MAILTO:a@b?sub%6Aect=x&&to=c", "ok MAILTO:a@b?sub%6Aect=x&to=c"},
        {"mailto:a@b?attach=a b&cc=d", "ok mailto:a@b?cc=d"},  // tested after the rewrite
        {"mailto:a@b#x y", "ok mailto:a@b"},
        {"https://x/#a b", space},  // only mail addresses lose their fragment
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(checked(in), out) << in.substr(0, 60);
    // 2048 characters of two bytes each pass: the limit counts characters.
    std::string wide = "http://";
    while (wide.size() < 7 + 2 * (2048 - 7)) wide += "\u00e9";
    // Here 7 + 2041 = 2048 characters take 7 + 4082 = 4089 bytes, so a limit counted in bytes
    // would refuse this address.
    EXPECT_EQ(checked(wide), "ok " + wide);
    EXPECT_EQ(checked(wide + "\u00e9"), too_long);
}

class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() / ("folivex-opener-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // A script that writes its argument count, its arguments and its open
    // descriptors to a file.
    std::string script(int exit_code) {
        const auto path = dir_ / ("fake-" + std::to_string(exit_code));
        // The stream is a temporary, closed at the end of this statement: the script is complete
        // on disk, with no writer left, before it is made executable and run.
        std::ofstream(path)
            << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; ls /proc/$$/fd; } > '"
            << (dir_ / "args").string() << "'\nexit " << exit_code << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST_F(Opener, OneArgumentNoShellNoInheritedDescriptors) {
    // A descriptor of ours without close-on-exec, at a number the shell
    // running the script does not use itself.
    constexpr int OURS = 57;
    // A descriptor made by dup2 does not have the close-on-exec flag, so only the opener's own
    // care can keep it from the program.
    ASSERT_EQ(::dup2(STDERR_FILENO, OURS), OURS);
    // A shell given this text would run the substitutions and split it at ";" and "&"; passed as a
    // plain argument it arrives unchanged.
    const std::string address = "http://x/$(touch pwned);`id`&a=b";
    const auto ran = run_opener(script(0), address);
    ::close(OURS);
    ASSERT_TRUE(ran.has_value());
    const std::string seen = testsupport::slurp(dir_ / "args");
    // The listing of descriptors starts at 0, so this finds where the arguments end and the
    // listing begins.
    const auto fds = seen.find("\n0\n");
    EXPECT_EQ(seen.substr(0, fds), "1\n[" + address + "]") << seen;
    EXPECT_EQ(seen.substr(fds).find("\n57\n"), std::string::npos) << seen;
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(Opener, FailuresNameTheProgram) {
    const auto failed = run_opener(script(3), "http://x");
    ASSERT_FALSE(failed.has_value());
    // Calling script(3) again rewrites the same file and returns the same path, because the name
    // depends on the exit code alone.
    EXPECT_EQ(failed.error().message(),
              "le syst\u00e8me n\u2019a pas pu l\u2019ouvrir : " + script(3) + ": exit status 3");
    const auto missing = run_opener("folivex-no-such-opener", "http://x");
    ASSERT_FALSE(missing.has_value());
    // Searching backwards from position 0 makes this a test of the prefix; the system's reason
    // after it is left open.
    EXPECT_EQ(
        missing.error().message().rfind("le syst\u00e8me n\u2019a pas pu l\u2019ouvrir : folivex-no-such-opener: ", 0),
        0u);
}

TEST(HandOver, ACaptureOpensNothing) {
    auto [sender, receiver] = channel::make_channel<std::string>();
    EXPECT_EQ(hand_over("http://x", false, sender), "adresse non ouverte (capture) : http://x");
    // Opening is allowed here, but the address check refuses the protocol first, so the test
    // starts no program.
    EXPECT_EQ(hand_over("ftp://x", true, sender), "ftp://x : protocole \u00ab ftp \u00bb non ouvert");
}

}  // namespace
}  // namespace folivex::reader::desktop_open
