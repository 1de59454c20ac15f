# Cross build for the board: 32-bit ARM, hard float, Debian's cross toolchain.
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Programs built for the target run on the build machine through qemu-arm with
# the target's C library as its root, so CTest runs the tests unchanged.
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

# No binfmt registration is assumed: the emulator is always named explicitly.
find_program(TSBOARD_QEMU_ARM qemu-arm)
# Where Debian's multiarch armhf C library is installed as well (beside
# libraries the programs link, such as libsrt), the system's loader cache names
# it, and the cross loader must not be paired with it: the emulator then runs
# from the system's root, whose loader and C library belong together.
if(TSBOARD_QEMU_ARM)
  if(EXISTS /lib/ld-linux-armhf.so.3)
    set(TSBOARD_EMULATOR_ROOT /)
  else()
    set(TSBOARD_EMULATOR_ROOT ${TSBOARD_TARGET_SYSROOT})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TSBOARD_QEMU_ARM} -L ${TSBOARD_EMULATOR_ROOT})
endif()

# GCC notes that the passing of some aggregates changed in GCC 7.1; everything
# here is built with one compiler, so the note says nothing about this build.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
