# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build.
if(TSBOARD_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
  # The simulator is preloaded into sanitized programs: the sanitizer runtime
  # must come first in LD_PRELOAD, so the launcher needs to know where it is.
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE TSBOARD_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# Fuzzing: everything is instrumented for coverage and checked by ASan and
# UBSan; only the fuzz targets link libFuzzer's main.
if(TSBOARD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
