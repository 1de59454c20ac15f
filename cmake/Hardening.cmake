# Hardening of every shipped binary, whatever the build type: Debian packaging
# configures with CMAKE_BUILD_TYPE=None and flags of its own. The simulator
# takes -U_FORTIFY_SOURCE back: it defines the functions that fortify renames.
include(CheckPIESupported)
include(CheckCCompilerFlag)
check_pie_supported()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
check_c_compiler_flag(-fstack-clash-protection TSBOARD_HAS_STACK_CLASH_PROTECTION)
if(TSBOARD_HAS_STACK_CLASH_PROTECTION)
  add_compile_options(-fstack-clash-protection)
endif()
add_link_options(LINKER:-z,relro,-z,now)

# The fortified forms need the optimiser to know buffer sizes: the optimised
# build types, and a build type without flags of its own (None) whose
# CMAKE_CXX_FLAGS optimise.
if(NOT TSBOARD_SANITIZE)
  set(_optimising_flags 0)
  if("${CMAKE_CXX_FLAGS}" MATCHES "(^| )-O([1-3sgz]|fast)?( |$)")
    set(_optimising_flags 1)
  endif()
  set(_configured_types Debug,Release,RelWithDebInfo,MinSizeRel)
  set(_optimised $<OR:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<AND:${_optimising_flags},$<NOT:$<CONFIG:${_configured_types}>>>>)
  add_compile_options($<${_optimised}:-D_FORTIFY_SOURCE=2>)
endif()

