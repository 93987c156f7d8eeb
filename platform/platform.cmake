# folivex_base: what every body of code may use (bounds-checked byte reading,
# saturating casts, internal faults, channels, named threads, UTF-8 and the
# Unicode character classes from ICU). No GUI here.
folivex_library(folivex_base DIRS base)
folivex_link(folivex_base fmt::fmt Threads::Threads ICU::uc)

# folivex_platform: the window, the renderers, the text layer and the other
# services that stand in for the desktop platform. Only the reader links it.
if(NOT FOLIVEX_FUZZ)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
  # The window title's X11 properties (platform/window_title.cpp).
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  find_package(Vulkan REQUIRED)
  find_package(OpenGL REQUIRED)
  # Filtered by their paths inside platform/, so that a clone in a folder
  # that happens to be named "base" keeps its sources.
  file(GLOB_RECURSE platform_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  list(FILTER platform_sources EXCLUDE REGEX "^base/")
  list(TRANSFORM platform_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
  folivex_add_library(folivex_platform "${platform_sources}")
  folivex_link(folivex_platform folivex_base PkgConfig::SDL2 PkgConfig::IMGUI
    PkgConfig::FREETYPE PkgConfig::FONTCONFIG PkgConfig::DBUS PkgConfig::X11 Vulkan::Vulkan OpenGL::GL
    PNG::PNG ZLIB::ZLIB ${CMAKE_DL_LIBS})
endif()
