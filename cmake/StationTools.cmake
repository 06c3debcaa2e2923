# The compiler cache and the linker, for the project and for the
# ThreadSanitizer tests' project of its own (tests/Vandra/tsan).

find_program(STATION_CCACHE ccache)
if(STATION_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER   ${STATION_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${STATION_CCACHE})
endif()

# lld links the sanitizer builds' programs, big with instrumentation and
# debug lines, several times faster than the default linker; without it
# the default one links.
find_program(STATION_LLD ld.lld)
if(STATION_LLD)
  add_link_options(-fuse-ld=lld)
endif()
