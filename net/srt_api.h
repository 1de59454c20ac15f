// <srt/srt.h> for the SRT paths. It includes <iostream> for a C++ logging
// call not used here, and each file that includes <iostream> gets a static
// stream initialiser that links the C++ runtime library into tsstreamer. Its
// include guard, set for the time of the include, keeps it out; nothing else
// of it is needed.
#pragma once

#include <version> // says which C++ library this is

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
#include <srt/srt.h>
#undef _GLIBCXX_IOSTREAM
#else
#include <srt/srt.h>
#endif
