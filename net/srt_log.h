// Messages about SRT peers on standard error, from the program and from
// libsrt's own threads alike: at most a few lines a second, the rest counted
// and said as one line, so that a flood of callers cannot flood the log.
#pragma once

inline constexpr int SRT_LOG_LINES_PER_SECOND = 5;

void srt_say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Routes libsrt's errors through srt_say; its chatter below that is dropped.
// A refusal that libsrt makes in the handshake (a wrong or missing
// passphrase) is said in our words, naming the caller last noted.
void srt_route_library_log();
void srt_note_caller(const char *name);
