# The conversion engine: text and HTML files into iSilo documents, in memory.
#
# One library per stage of the pipeline, each linking only the stages before
# it, so that a call back up the pipeline fails to link:
#   text → html → css ─┐
#   images ────────────┴→ doc → convert
# folivex_engine is the whole engine, for the tools, the tests and the reader.
function(folivex_engine_stage name dir)
  file(GLOB_RECURSE stage_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${dir}/*.cpp)
  folivex_add_library(${name} "${stage_sources}")
  folivex_link(${name} ${ARGN})
endfunction()

folivex_add_library(folivex_engine_base "${CMAKE_CURRENT_LIST_DIR}/error.cpp;${CMAKE_CURRENT_LIST_DIR}/timing.cpp")
folivex_link(folivex_engine_base folivex_format)

folivex_engine_stage(folivex_engine_text text folivex_engine_base ICU::i18n)
folivex_engine_stage(folivex_engine_html html folivex_engine_text)
folivex_engine_stage(folivex_engine_css css folivex_engine_html)
folivex_engine_stage(folivex_engine_images images folivex_engine_base PNG::PNG ZLIB::ZLIB)
folivex_engine_stage(folivex_engine_doc doc folivex_engine_css folivex_engine_images)
folivex_engine_stage(folivex_engine_convert convert folivex_engine_doc)

add_library(folivex_engine INTERFACE)
target_link_libraries(folivex_engine INTERFACE folivex_engine_convert)
