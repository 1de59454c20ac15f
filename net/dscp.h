// --dscp of the programs that send: the class marked on every datagram of a
// socket, so that networks with QoS can prioritise the stream.
#pragma once

inline constexpr long MAX_DSCP = 63;

// A DSCP as an operator writes it: a decimal number from 0 to 63, or the
// name of a standard class, in any case: EF (46), AF11 to AF43 (8 x class
// + 2 x drop precedence), CS0 to CS7 (8 x class). `dscp` is left as it was
// when the text is refused.
bool parse_dscp(const char *text, int &dscp);

// Marks what `fd` sends with `dscp` (nothing for -1): the upper six bits of
// the TOS byte, ECN left 0. -1 after a message on failure.
int set_dscp(int fd, int dscp);
