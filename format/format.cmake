# The document library: reading (format/read), the writing primitives
# (format/write) and the charsets both use (format/charset). Never includes
# anything of the GUI.
folivex_library(folivex_format DIRS charset read read/page write)
folivex_link(folivex_format folivex_base ICU::uc ZLIB::ZLIB)
