// The SRT input's part of the command line: --srt and
// --srt-passphrase-file, checked and turned into the endpoint before
// anything opens.
#pragma once

#include "bridge_settings.h"

// Settles the SRT options of `settings`: the status of a refusal (said on
// standard error), or -1 to go on. Without --srt, a passphrase file alone is
// refused too.
int settle_srt(BridgeSettings &settings);
