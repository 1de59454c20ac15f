// impair_relay's command line: whatever the parser accepts lies inside the
// documented ranges and drives the impairment of both legs and of the way
// back without a fault.
#include "fuzz_input.h"
#include "relay_options.h"

#include <getopt.h>

namespace {

bool inside(const ImpairmentSettings &impairment) {
    // Written as two comparisons that must both hold, so a NaN fails as well as a number outside 0
    // to 1.
    const auto fraction = [](double value) { return value >= 0 && value <= 1; };
    // A burst needs a way to end: a chance of leaving it above 0, or a longest length. Leave 0
    // with a maximum of 4 passes; leave 0 with a maximum of 0 does not.
    return fraction(impairment.loss) && fraction(impairment.duplicate) &&
           fraction(impairment.reorder) && fraction(impairment.burst_enter) &&
           fraction(impairment.burst_leave) && impairment.reorder_places <= 1000 &&
           (!impairment.burst || impairment.burst_leave > 0 || impairment.burst_max > 0);
}

bool inside(const std::vector<Outage> &outages) {
    // Start and length are each held to one day in milliseconds, not their sum. An empty list
    // passes.
    for (const Outage &outage : outages)
        if (outage.start_ms > 86400000 || outage.length_ms > 86400000)
            return false;
    return true;
}

// A short stream through the leg's impairment: every datagram is accounted for.
void impair(const ImpairmentSettings &impairment) {
    Impairer impairer(impairment);
    std::vector<Datagram> send;
    std::vector<ImpairmentEvent> events;
    for (uint64_t index = 1; index <= 64; ++index) {
        Datagram datagram;
        datagram.index = index;
        datagram.sequence = static_cast<uint16_t>(index);
        datagram.rtp = true;
        impairer.arrive(datagram, send, events);
    }
    // Reordering can hold datagrams back, so the flush has to come before the totals are read;
    // otherwise held ones would be missing from the sent count.
    impairer.flush(send, events);
    const ImpairmentTotals &totals = impairer.totals();
    // With 64 received, 3 dropped and 2 duplicated, 63 must have been sent, and send must hold 63
    // because nothing empties it during the run.
    if (totals.received != 64 || totals.sent != send.size() ||
        totals.sent != totals.received - totals.dropped + totals.duplicated || impairer.holds_any())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::Arguments arguments("impair_relay", data, size);
    opterr = 0;
    optind = 0; // a full restart of getopt's scan for every input
    RelaySettings settings;
    if (parse_relay_options(arguments.argc(), arguments.argv(), settings) != 0)
        return 0;
    const SecondLeg &second = settings.second;
    // Defaults have to satisfy these ranges too, since the test does not ask which options were
    // given. The second leg's port is checked only if that leg exists; without the leg, its
    // outages, delay, loss and log path must still be unset. ntohl is needed because s_addr is in
    // network order and IN_MULTICAST expects host order.
    if (settings.in_port < 1 || settings.in_port > 65531 || settings.out_port < 1 ||
        settings.out_port > 65531 || settings.ttl < 0 || settings.ttl > 255 ||
        settings.delay_ms > 10000 || settings.jitter_ms > 10000 || settings.idle_exit_ms < 1 ||
        settings.idle_exit_ms > 3600000 || settings.max_seconds < 1 ||
        settings.max_seconds > 86400 || !inside(settings.impairment) || !inside(settings.outages) ||
        !inside(second.impairment) || !inside(second.outages) || second.delay_ms > 10000 ||
        (second.given && (second.port < 1 || second.port > 65531)) ||
        (!second.given && (!second.outages.empty() || second.delay_ms != 0 ||
                           second.impairment.loss != 0 || second.log_path != nullptr)) ||
        (settings.group_given && !IN_MULTICAST(ntohl(settings.group.s_addr))) ||
        settings.queue_limit_mib < 1 || settings.queue_limit_mib > 4096)
        __builtin_trap();
    // The way back has tighter rules than the legs: no outages, no multicast group or destination,
    // and a burst must have a leave chance above 0, as a maximum length alone does not do.
    const BackChannel &back = settings.back;
    if (!inside(back.impairment) || back.delay_ms > 10000 || !back.outages.empty() ||
        (back.impairment.burst && back.impairment.burst_leave <= 0) ||
        (back.given &&
         (settings.group_given || IN_MULTICAST(ntohl(settings.out_address.s_addr)))) ||
        (!back.given && (back.delay_ms != 0 || back.impairment.loss != 0 || back.impairment.burst ||
                         back.log_path != nullptr)))
        __builtin_trap();
    // The settings are run only after the range checks, and the optional directions only when
    // given.
    impair(settings.impairment);
    if (second.given)
        impair(second.impairment);
    if (back.given)
        impair(back.impairment);
    return 0;
}
