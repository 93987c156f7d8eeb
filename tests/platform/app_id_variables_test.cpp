// The application id's variables: set where missing, a value the user set
// kept, and a second call writes nothing, so `run` may call it again while
// other threads read the environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/app_framework.hpp"

namespace folivex::platform {
namespace {

std::vector<char*> environment_entries() {
    std::vector<char*> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.push_back(*e);
    return entries;
}

TEST(AppIdVariables, MissingOnesSetTheUsersKeptAndASecondCallWritesNothing) {
    ::unsetenv("SDL_VIDEO_X11_WMCLASS");
    ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", "user.choice", 1);

    set_app_id_variables("Folivex Reader");
    EXPECT_STREQ(std::getenv("SDL_VIDEO_X11_WMCLASS"), "Folivex Reader");
    EXPECT_STREQ(std::getenv("SDL_VIDEO_WAYLAND_WMCLASS"), "user.choice");

    char** const array = environ;
    const std::vector<char*> entries = environment_entries();
    set_app_id_variables("Folivex Reader");
    set_app_id_variables("another id");
    EXPECT_EQ(environ, array);
    EXPECT_EQ(environment_entries(), entries);
    EXPECT_STREQ(std::getenv("SDL_VIDEO_X11_WMCLASS"), "Folivex Reader");

    ::unsetenv("SDL_VIDEO_X11_WMCLASS");
    ::unsetenv("SDL_VIDEO_WAYLAND_WMCLASS");
}

}  // namespace
}  // namespace folivex::platform
