# libsrt, the SRT transport of tsfeed --srt and tsstreamer --srt, found by
# pkg-config for its headers and its file name. The programs do not link it:
# net/srt_library.cpp loads it by its soname the first time an SRT mode
# starts, so a run without SRT maps neither libsrt nor the C++ runtime and
# crypto libraries it brings. A cross build reads the target's pkg-config
# files (the toolchain file points PKG_CONFIG_LIBDIR at them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TSBOARD_SRT REQUIRED srt>=1.5)
pkg_get_variable(TSBOARD_SRT_LIBDIR srt libdir)
add_library(srt_headers INTERFACE)
target_include_directories(srt_headers SYSTEM INTERFACE ${TSBOARD_SRT_INCLUDE_DIRS})

# The soname the build's libsrt carries, which is the one its ABI is kept by.
# When the library file cannot be read, the soname of libsrt 1.5.
set(TSBOARD_SRT_SONAME libsrt.so.1.5)
set(_srt_file ${TSBOARD_SRT_LIBDIR}/libsrt.so)
if(EXISTS ${_srt_file})
  file(READ_ELF ${_srt_file} SONAME _srt_soname CAPTURE_ERROR _srt_elf_error)
  if(_srt_soname)
    set(TSBOARD_SRT_SONAME ${_srt_soname})
  endif()
endif()
message(STATUS "libsrt is loaded at run time as ${TSBOARD_SRT_SONAME}")

# dlopen is in the C library from glibc 2.34 on; older ones keep it in libdl.
include(CheckSymbolExists)
check_symbol_exists(dlopen dlfcn.h TSBOARD_DLOPEN_IN_LIBC)
if(TSBOARD_DLOPEN_IN_LIBC)
  set(TSBOARD_DL_LIBRARY "")
else()
  set(TSBOARD_DL_LIBRARY ${CMAKE_DL_LIBS})
endif()
