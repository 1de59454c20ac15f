// Which lost packets a column and row FEC matrix cannot rebuild: the proof
// that a loss was unrepairable, shared by the soak bench and the tests.
#pragma once

#include <cstdint>
#include <set>

// `missing` are positions in the stream (0 = its first packet) of which
// `count` were sent, in matrices of `columns` x `rows` without skew, aligned
// on position 0. A row or column that lacks exactly one packet rebuilds it,
// and every rebuilt packet may complete another row or column; only rows and
// matrices the sender completed have their FEC packet. Returns what stays
// lost.
std::set<uint64_t> unrepairable(std::set<uint64_t> missing, uint64_t count, uint64_t columns,
                                uint64_t rows);
