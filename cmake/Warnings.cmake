# Warning set shared by every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TSBOARD_WERROR)
  add_compile_options(-Werror)
endif()

# Shipped code reads files beyond 2 GiB and uses 64-bit time on the 32-bit
# board. The simulator must not get these: glibc's redirects would rename the
# functions it interposes. Code that links a product library (the tests) gets
# them too: on the board they change the size of time_t, off_t and the records
# that hold them.
function(tsboard_product_target target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(_scope PRIVATE)
  else()
    set(_scope PUBLIC)
  endif()
  target_compile_definitions(${target} ${_scope} _FILE_OFFSET_BITS=64 _TIME_BITS=64)
endfunction()
