// One way through impair_relay's damaged network, and the budget that bounds
// what all of them hold.
#include "relay_leg.h"

#include <algorithm>

bool QueueBudget::take(size_t length) {
    if (held_ + length + ENTRY_BYTES > limit_)
        return false;
    held_ += length + ENTRY_BYTES;
    return true;
}

Leg::Leg(const ImpairmentSettings &impairment, const std::vector<Outage> &outages_of,
         uint32_t delay, uint32_t jitter, in_addr to, uint16_t to_port, FILE *log_file,
         QueueBudget &budget_of)
    : impairer(impairment), outages(outages_of), delay_ms(delay), jitter_ms(jitter),
      jitter_random(impairment.seed ^ 0x6A09E667F3BCC908ULL), log(log_file), budget(budget_of),
      address(to), port(to_port) {}

bool Leg::in_outage(RelayClock::duration since_first) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_first).count();
    for (const Outage &outage : outages)
        if (ms >= outage.start_ms &&
            ms < static_cast<long long>(outage.start_ms) + outage.length_ms)
            return true;
    return false;
}

void Leg::write_events() {
    if (log != nullptr)
        for (const ImpairmentEvent &event : events)
            fprintf(log, "%s\n", format_event(event).c_str());
    events.clear();
}

void Leg::queue_send(RelayClock::time_point now) {
    for (Datagram &datagram : send) {
        // Past the budget the network drops it, as a full router queue
        // would, and the log says so like any other drop.
        if (!budget.take(datagram.bytes.size())) {
            ++overflow;
            events.push_back(
                {ImpairmentAction::drop, datagram.index, datagram.sequence, datagram.rtp, 0});
            continue;
        }
        auto due = now + std::chrono::milliseconds(delay_ms);
        if (jitter_ms > 0)
            due += std::chrono::microseconds(jitter_random.next() % (jitter_ms * 1000ULL + 1));
        // One path: jitter spreads the datagrams out but never swaps them.
        due = std::max(due, last_due);
        last_due = due;
        queue.push_back({due, 0, std::move(datagram.bytes)});
    }
    send.clear();
}

// An outage drops the datagram before the network model sees it, logged
// like any other drop.
void Leg::arrive(Datagram datagram, RelayClock::duration since_first, RelayClock::time_point now) {
    if (!seen_any) {
        seen_any = true;
        if (datagram.rtp)
            first_sequence = datagram.sequence;
    }
    if (in_outage(since_first)) {
        ++outage_dropped;
        events.push_back(
            {ImpairmentAction::drop, datagram.index, datagram.sequence, datagram.rtp, 0});
    } else {
        impairer.arrive(std::move(datagram), send, events);
    }
    queue_send(now);
    write_events();
}

void Leg::flush(RelayClock::time_point now) {
    impairer.flush(send, events);
    queue_send(now);
    write_events();
}
