// The SRT passphrase, read from a file: a command line is visible to every
// user of the board in ps. As ssh does with a key, a file that its group or
// others may read is refused.
#pragma once

#include <cstdio>

inline constexpr int SRT_PASSPHRASE_MIN = 10; // libsrt's bounds
inline constexpr int SRT_PASSPHRASE_MAX = 79;

struct SrtPassphrase {
    char text[SRT_PASSPHRASE_MAX + 1] = {}; // empty: no encryption
};

// Reads the passphrase of `path`: the file's whole text, less one line end.
// False after one line on `err` saying what is wrong.
bool read_srt_passphrase(const char *path, SrtPassphrase &passphrase, FILE *err);
