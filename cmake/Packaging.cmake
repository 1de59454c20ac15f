# Debian packages (CPack DEB), one per component: the programs, the shared
# library, its development files and the simulator. scripts/package.sh runs
# CPack and adds what CPack cannot express (Multi-Arch).
if(CMAKE_CROSSCOMPILING)
  set(_deb_arch armhf)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _deb_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT _deb_arch)
  return() # no dpkg: no packages
endif()

set(_pkg_tools tsboard-tools)
set(_pkg_library libfpgalib${PROJECT_VERSION_MAJOR})
set(_pkg_dev libfpgalib-dev)
set(_pkg_sim boardsim)
set(_deb_version ${PROJECT_VERSION}-1)

# Each package carries its copyright and changelog, as Debian policy wants.
set(_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\""
  ${PROJECT_SOURCE_DIR}/packaging/changelog ${_changelog})
foreach(_pair runtime:${_pkg_tools} library:${_pkg_library} development:${_pkg_dev}
              boardsim:${_pkg_sim})
  string(REPLACE ":" ";" _pair ${_pair})
  list(GET _pair 0 _component)
  list(GET _pair 1 _package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component}
    EXCLUDE_FROM_ALL)
endforeach()

# The tools package's service units and their example options, conffiles in
# /etc. They name the package's paths (/usr/bin, /etc/tsboard) and Debian 12's
# unit directory, so they are installed only into the package, never by a
# plain `cmake --install`.
set(_units_source ${PROJECT_SOURCE_DIR}/packaging/tsboard-tools)
set(_units)
foreach(_unit "tsfeed:TSFEED_OPTIONS:/dev/tsdma0:Transport stream feed into the TS DMA input device"
              "tsmonitor:TSMONITOR_OPTIONS:/dev/tsdma2:Monitor stream forwarder")
  string(REPLACE ":" ";" _unit ${_unit})
  list(GET _unit 0 PROGRAM)
  list(GET _unit 1 VARIABLE)
  list(GET _unit 2 DEVICE)
  list(GET _unit 3 DESCRIPTION)
  configure_file(${_units_source}/bridge@.service.in
    ${PROJECT_BINARY_DIR}/packaging/${PROGRAM}@.service @ONLY)
  list(APPEND _units ${PROJECT_BINARY_DIR}/packaging/${PROGRAM}@.service)
endforeach()
unset(PROGRAM)
unset(VARIABLE)
unset(DEVICE)
unset(DESCRIPTION)
install(FILES ${_units} DESTINATION /lib/systemd/system COMPONENT runtime EXCLUDE_FROM_ALL)
install(FILES ${_units_source}/tsfeed-example.conf ${_units_source}/tsmonitor-example.conf
  DESTINATION /etc/tsboard COMPONENT runtime EXCLUDE_FROM_ALL)
set(TSBOARD_SERVICE_UNITS ON) # for the tests

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tsboard)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Board software team <board-software@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime library development)
if(BOARDSIM)
  list(APPEND CPACK_COMPONENTS_ALL boardsim)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_deb_arch})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The library's shlibs file comes from its SONAME, its symbols file from us.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Dependencies are written out rather than computed: dpkg-shlibdeps cannot see
# the cross toolchain's C library, and both architectures must agree.
set(_libc "libc6 (>= 2.34)")
set(_libcxx "libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
# tsfeed --srt and tsstreamer --srt: the OpenSSL build of libsrt, the one the
# programs are built against (libsrt-openssl-dev). They load it by its soname
# when an SRT mode starts, so no tool could find it from the binaries.
set(_libsrt "libsrt1.5-openssl (>= 1.5.1)")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_pkg_tools})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION video)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
  "${_libc}, ${_libcxx}, ${_libsrt}, ${_pkg_library} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_units_source}/conffiles
  ${_units_source}/postinst ${_units_source}/prerm ${_units_source}/postrm)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "transport stream tools of the modulator board
tsfeed moves an MPEG transport stream into the board's TS DMA input device,
from a file, from UDP, RTP or SRT, or by handing its sockets to the driver;
tsmonitor sends the board's monitor stream to a UDP destination; tsstreamer
plays a TS file as paced RTP or UDP frames with SMPTE 2022-1 FEC, or over
SRT; fpgactl
reads and writes the FPGA's registers, identity, board codes and I/O
expander pins.
.
The service units tsfeed@.service and tsmonitor@.service run one instance
per options file in /etc/tsboard, from boot.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${_pkg_library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${_libc}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/symbols)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "FPGA access library of the modulator board
fpgalib reaches the FPGA's control registers over SPI, maps its memory-bus
window, carries the register map, drives the two I2C I/O expanders and reads
the board identification codes.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${_pkg_dev})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_pkg_library} (= ${_deb_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "FPGA access library of the modulator board - development files
fpgalib reaches the FPGA's control registers over SPI, maps its memory-bus
window, carries the register map, drives the two I2C I/O expanders and reads
the board identification codes.

This package holds the C header, the static library, the pkg-config file,
the CMake package and the manual page.")

set(CPACK_DEBIAN_BOARDSIM_PACKAGE_NAME ${_pkg_sim})
set(CPACK_DEBIAN_BOARDSIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_BOARDSIM_PACKAGE_DEPENDS "${_libc}, ${_libcxx}")
set(CPACK_DEBIAN_BOARDSIM_PACKAGE_SUGGESTS "${_pkg_tools}")
set(CPACK_COMPONENT_BOARDSIM_DESCRIPTION "simulator of the modulator board
boardsim runs the board's programs unchanged on a machine without the board:
a preload library answers their calls on the TS DMA devices, the FPGA's SPI
link and memory window and the I2C expanders from software models, with the
board's state kept in a directory. tsgen writes deterministic test streams.")

include(CPack)
