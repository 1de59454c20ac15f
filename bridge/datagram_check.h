// The receive loop's first step: what never reaches the device whatever the
// mode. A datagram longer than the receive asked for would go out cut, and in
// raw mode a datagram that is not whole TS packets would knock the device's
// packet alignment out of step for everything after it. Both are dropped and
// counted instead.
#pragma once

#include "message_sink.h"
#include "receive_io.h"

struct DroppedDatagrams {
    unsigned long not_whole_packets = 0; // raw mode: length or sync byte
    unsigned long too_long = 0;
};

// True when `datagram` goes on to the mode's own step; otherwise says why,
// counts it and returns false. `capacity` is what the receive asked for.
bool admit_datagram(const Datagram &datagram, bool rtp, int capacity, DroppedDatagrams &dropped,
                    MessageSink &messages);

// At the end of the mode: one line with the counts, only when anything was
// dropped.
void report_dropped(const DroppedDatagrams &dropped, int capacity, MessageSink &messages);
