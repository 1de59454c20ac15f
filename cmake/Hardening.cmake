# Hardening expected of shipped binaries, in the optimised build types (the
# fortified forms need the optimiser to know buffer sizes). The simulator takes
# -U_FORTIFY_SOURCE back: it defines the functions that fortify renames.
include(CheckPIESupported)
check_pie_supported()

set(_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
if(NOT TSBOARD_SANITIZE)
  add_compile_options($<${_optimised}:-D_FORTIFY_SOURCE=2>)
endif()
add_compile_options($<${_optimised}:-fstack-protector-strong>)
add_link_options($<${_optimised}:LINKER:-z,relro,-z,now>)
