# libsrt, the SRT transport of tsfeed --srt and tsstreamer --srt, found by
# pkg-config. A cross build reads the target's pkg-config files (the toolchain
# file points PKG_CONFIG_LIBDIR at them) and leaves the search for the library
# file to the cross linker, which looks in Debian's multiarch directory of the
# target; find_library would look under the cross C library's root only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TSBOARD_SRT REQUIRED srt>=1.5)
add_library(srt_library INTERFACE)
target_include_directories(srt_library SYSTEM INTERFACE ${TSBOARD_SRT_INCLUDE_DIRS})
target_link_directories(srt_library INTERFACE ${TSBOARD_SRT_LIBRARY_DIRS})
target_link_libraries(srt_library INTERFACE ${TSBOARD_SRT_LIBRARIES})
