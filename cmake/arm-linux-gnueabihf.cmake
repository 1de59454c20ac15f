# Cross build for the board: 32-bit ARM, hard float, Debian's cross toolchain.
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Programs built for the target run on the build machine through qemu-arm in
# the target's Debian runtime, so CTest runs the tests unchanged.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TSBOARD_TARGET_TRIPLET arm-linux-gnueabihf)
set(TSBOARD_TARGET_SYSROOT /usr/${TSBOARD_TARGET_TRIPLET})

set(CMAKE_C_COMPILER ${TSBOARD_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TSBOARD_TARGET_TRIPLET}-g++)

# Look for libraries and headers of the target only; programs come from the host.
set(CMAKE_FIND_ROOT_PATH ${TSBOARD_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Libraries that come from Debian's packages of the target architecture
# (libsrt, libssl: `apt-get install libsrt-openssl-dev:armhf`) live in its
# multiarch directory, beside the build machine's own: pkg-config reads the
# target's files there, never the build machine's.
set(TSBOARD_TARGET_MULTIARCH_LIBDIR /usr/lib/${TSBOARD_TARGET_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} ${TSBOARD_TARGET_MULTIARCH_LIBDIR}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# No binfmt registration is assumed: the emulator is always named explicitly.
# Programs run in the target's Debian runtime (the multiarch libc6, libstdc++6,
# libsrt and libssl of armhf that libsrt-openssl-dev:armhf brings), the root
# they find their loader and libraries in: once the multiarch C library is
# there, the cross C library's loader would pick it up, and two builds of glibc
# do not mix in one process.
set(TSBOARD_TARGET_RUNTIME_ROOT /)
find_program(TSBOARD_QEMU_ARM qemu-arm)
if(TSBOARD_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TSBOARD_QEMU_ARM} -L ${TSBOARD_TARGET_RUNTIME_ROOT})
endif()

# GCC notes that the passing of some aggregates changed in GCC 7.1; everything
# here is built with one compiler, so the note says nothing about this build.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
