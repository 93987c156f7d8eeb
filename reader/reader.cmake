# The find command's search threads: no GUI, so command-line tools that run
# the reader's search (tests/tools/fxdump) link them alone.
file(GLOB find_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/find/*.cpp)
folivex_add_library(folivex_reader_find "${find_sources}")
folivex_link(folivex_reader_find folivex_format folivex_base)

# The reader application: everything but main.cpp and large_blocks.cpp goes
# into a library so the tests can drive the shell's logic without a window.
file(GLOB_RECURSE reader_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER reader_sources EXCLUDE REGEX "/(main|large_blocks)\\.cpp$")
# The find folder is the reader's own: a checkout under a folder named
# "find" keeps its sources.
list(FILTER reader_sources EXCLUDE REGEX "/reader/find/[^/]*$")
folivex_add_library(folivex_reader_core "${reader_sources}")
folivex_link(folivex_reader_core folivex_reader_find folivex_engine folivex_format folivex_platform)

# The executable alone replaces the global allocation functions
# (large_blocks.cpp): tests linking the core keep the library's own.
add_executable(folivex-reader ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/large_blocks.cpp)
target_link_libraries(folivex-reader PRIVATE folivex_reader_core)
# The program keeps its place in the build tree (build/<preset>/reader/),
# where the README, the scripts and the tests call it.
set_target_properties(folivex-reader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/reader)
