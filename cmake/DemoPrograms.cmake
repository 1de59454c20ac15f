# The programs that scripts/demo.sh builds: every one that the README's
# examples run. `demo_programs` builds them; demo-programs.txt in the build
# directory lists their files, so that scripts/check-readme.sh runs the
# examples on exactly these and a missing one shows there.
set(TSBOARD_DEMO_PROGRAMS tsfeed tsmonitor tsstreamer fpgactl tsgen tsexpect impair_relay)
if(BOARDSIM)
  list(APPEND TSBOARD_DEMO_PROGRAMS boardsim boardsim_launcher)
endif()
add_custom_target(demo_programs DEPENDS ${TSBOARD_DEMO_PROGRAMS})
set(_demo_files "")
foreach(_program IN LISTS TSBOARD_DEMO_PROGRAMS)
  string(APPEND _demo_files "$<TARGET_FILE:${_program}>\n")
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/demo-programs.txt CONTENT "${_demo_files}")
