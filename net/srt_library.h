// libsrt, loaded when an SRT mode first starts rather than linked: a program
// that links it maps it, the C++ runtime and the crypto library in every run,
// which would be most of tsstreamer's memory. srt_library.cpp defines the
// functions of <srt/srt.h> that the SRT paths call, each one forwarding to
// the loaded library, so those paths call them as usual.
#pragma once

// Loads libsrt once and finds every function the SRT paths call; false after
// a message naming the library and the loader's reason. Nothing of libsrt
// may be called before it has returned true.
bool load_srt_library();
