// impair_relay's command line: what the relay is told to do, and the parser
// that checks it (kept apart from the sockets so it can be fuzzed).
#pragma once

#include "impairment.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <vector>

// A window of time, from the first media datagram, in which a leg carries nothing.
struct Outage {
    uint32_t start_ms;
    uint32_t length_ms;
};

// The second leg of a fan-out: the same media stream to another destination
// through a network of its own.
struct SecondLeg {
    SecondLeg() { impairment.seed = 2; } // losses independent of the first leg's by default
    bool given = false;
    in_addr address{htonl(INADDR_LOOPBACK)};
    uint16_t port = 0;
    ImpairmentSettings impairment;
    uint32_t delay_ms = 0;
    std::vector<Outage> outages;
    const char *log_path = nullptr;
};

// The way back: what the --out destination sends to the relay, relayed from
// the --in port to the sender of the latest media datagram through a network
// of its own (a protocol that repairs by retransmission needs it).
struct BackChannel {
    BackChannel() { impairment.seed = 3; } // independent of both legs by default
    bool given = false;
    ImpairmentSettings impairment;
    uint32_t delay_ms = 0;
    std::vector<Outage> outages; // none: the way back has no outage option
    const char *log_path = nullptr;
};

struct RelaySettings {
    ImpairmentSettings impairment;
    std::vector<Outage> outages;
    SecondLeg second;
    BackChannel back;
    uint16_t in_port = 0;
    in_addr bind_address{htonl(INADDR_LOOPBACK)};
    bool bind_given = false;
    bool group_given = false;
    in_addr group{};
    in_addr out_address{htonl(INADDR_LOOPBACK)};
    uint16_t out_port = 0;
    int ttl = 1;
    bool fec = false;
    uint32_t delay_ms = 0;
    uint32_t jitter_ms = 0;
    const char *record_path = nullptr;
    const char *log_path = nullptr;
    uint32_t idle_exit_ms = 1000;
    uint32_t max_seconds = 60;
    uint32_t queue_limit_mib = 64; // what all the queues may hold together
};

// The usage text; %s is the program's name.
extern const char RELAY_USAGE[];

// 0: parsed; 1: a mistake (said on standard error); 2: --help.
int parse_relay_options(int argc, char **argv, RelaySettings &settings);
