// --dscp of the programs that send: the class marked on every datagram of a
// socket, so that networks with QoS can prioritise the stream.
#pragma once

inline constexpr long MAX_DSCP = 63;

// Marks what `fd` sends with `dscp` (nothing for -1): the upper six bits of
// the TOS byte, ECN left 0. -1 after a message on failure.
int set_dscp(int fd, int dscp);
