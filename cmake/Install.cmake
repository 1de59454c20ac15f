# What `cmake --install` puts on a board image: the programs, fpgalib (shared,
# static, header, pkg-config file and CMake package), and with BOARDSIM the
# simulator. Components: runtime (programs), library (shared library),
# development, boardsim.
include(CMakePackageConfigHelpers)

# Installed programs find the installed library wherever the prefix is.
file(RELATIVE_PATH _libdir_from_bindir
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

# The programs that link fpgalib are built with that same RUNPATH: a build
# RUNPATH that installing rewrites is padded with empty entries, and an empty
# entry makes the loader search the current directory. The programs lie one
# folder down in the build tree as in bin/, so the build tree gets the library
# where that RUNPATH looks.
cmake_path(ABSOLUTE_PATH _libdir_from_bindir BASE_DIRECTORY ${PROJECT_BINARY_DIR}/bin NORMALIZE
           OUTPUT_VARIABLE _build_libdir)
cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${_build_libdir} NORMALIZE _build_libdir_inside)
if(_build_libdir_inside)
  add_custom_target(fpgalib_build_libdir
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_build_libdir}
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_SONAME_FILE:fpgalib>
            ${_build_libdir}/$<TARGET_SONAME_FILE_NAME:fpgalib>
    DEPENDS fpgalib VERBATIM)
endif()

foreach(_program tsfeed tsmonitor tsstreamer fpgactl)
  if(TARGET ${_program})
    if(NOT _program STREQUAL "tsstreamer") # the streamer links nothing of ours
      set_target_properties(${_program} PROPERTIES INSTALL_RPATH "$ORIGIN/${_libdir_from_bindir}")
      if(_build_libdir_inside)
        set_target_properties(${_program} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
        add_dependencies(${_program} fpgalib_build_libdir)
      endif()
    endif()
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()

install(TARGETS fpgalib fpgalib_static EXPORT fpgalibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/fpgalib/include/fpgalib.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/fpgalib)
install(EXPORT fpgalibTargets NAMESPACE fpgalib:: DESTINATION ${_package_dir}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/fpgalibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/fpgalibConfig.cmake INSTALL_DESTINATION ${_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fpgalibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fpgalibConfig.cmake
              ${PROJECT_BINARY_DIR}/fpgalibConfigVersion.cmake
  DESTINATION ${_package_dir} COMPONENT development)

# The .pc file is written at install time, so that it names the prefix given
# to `cmake --install --prefix` rather than the configured one.
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(_pc_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(_pc_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
set(_pc_file ${PROJECT_BINARY_DIR}/fpgalib.pc)
install(CODE "
  set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PC_LIBDIR [[${_pc_LIBDIR}]])
  set(PC_INCLUDEDIR [[${_pc_INCLUDEDIR}]])
  set(PC_VERSION ${PROJECT_VERSION})
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/fpgalib.pc.in]] [[${_pc_file}]] @ONLY)
" COMPONENT development)
install(FILES ${_pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(BOARDSIM)
  # A preload library, not one to link against: private to the launcher.
  install(TARGETS boardsim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/boardsim
    COMPONENT boardsim)
  install(TARGETS boardsim_launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT boardsim)
  # The test-stream generator goes with the simulator: both serve a board-less
  # machine.
  install(TARGETS tsgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT boardsim)
endif()
