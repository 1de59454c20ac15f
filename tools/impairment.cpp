/*
 * Decides the fate of each datagram from a seeded generator and turns the outcome into datagrams
 * to send and events to log. Impairer::arrive() first asks lose(), then holds the datagram back,
 * doubles it or passes it on through emit(). Each emitted datagram moves the held ones a place
 * closer to release, and flush() lets the remainder go at the end. The free functions below parse
 * the option values and find the payload of an RTP datagram.
 */
#include "impairment.h"

#include "rtp_header.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string format_event(const ImpairmentEvent &event) {
    char id[32];
    if (event.rtp)
        snprintf(id, sizeof id, "%u", event.sequence);
    else
        snprintf(id, sizeof id, "#%llu", static_cast<unsigned long long>(event.index));
    switch (event.action) {
    case ImpairmentAction::drop:
        return std::string("drop ") + id;
    case ImpairmentAction::duplicate:
        return std::string("dup ") + id;
    case ImpairmentAction::move:
        break;
    }
    return std::string("move ") + id + " " + std::to_string(event.places);
}

Impairer::Impairer(const ImpairmentSettings &settings)
    : settings_(settings), random_(settings.seed) {}

// The state changes before the verdict: the datagram that enters the bad state is itself lost, and
// the one that leaves it is spared by the burst. With burst_max 3 the run stands at 3 after three
// losses, which forces the state good for the fourth.
bool Impairer::lose(uint64_t index) {
    // Every draw is made for every datagram, so that one impairment's
    // setting never shifts the random choices of another.
    const double loss_draw = random_.unit();
    const double burst_draw = random_.unit();
    bool lost = settings_.drop_every != 0 && index % settings_.drop_every == 0;
    if (settings_.burst) {
        if (bad_state_)
            bad_state_ = !(burst_draw < settings_.burst_leave) &&
                         (settings_.burst_max == 0 || bad_run_ < settings_.burst_max);
        else
            bad_state_ = burst_draw < settings_.burst_enter;
        bad_run_ = bad_state_ ? bad_run_ + 1 : 0;
        lost = lost || bad_state_;
    }
    return lost || loss_draw < settings_.loss;
}

// With 2 places and A held, B and then C pass it, and the output is B, C, A with "move A 2". Equal
// waits mean the front is always the next to be ready. Released datagrams bypass emit(), so they
// do not count as passing the others.
void Impairer::emit(Datagram datagram, std::vector<Datagram> &send,
                    std::vector<ImpairmentEvent> &events) {
    for (Held &held : held_) {
        ++held.passed;
        if (held.remaining > 0)
            --held.remaining;
    }
    send.push_back(std::move(datagram));
    ++totals_.sent;
    while (!held_.empty() && held_.front().remaining == 0) {
        release(held_.front(), send, events);
        held_.pop_front();
    }
}

void Impairer::release(Held &held, std::vector<Datagram> &send,
                       std::vector<ImpairmentEvent> &events) {
    // After a flush the count may be below the configured places. At 0 nothing overtook the
    // datagram, so no move is logged.
    if (held.passed > 0) {
        events.push_back({ImpairmentAction::move, held.datagram.index, held.datagram.sequence,
                          held.datagram.rtp, held.passed});
        ++totals_.moved;
    }
    send.push_back(std::move(held.datagram));
    ++totals_.sent;
}

void Impairer::arrive(Datagram datagram, std::vector<Datagram> &send,
                      std::vector<ImpairmentEvent> &events) {
    ++totals_.received;
    const bool lost = lose(datagram.index);
    // Drawn before the loss is acted on: four draws per datagram, whatever happens to it.
    const double reorder_draw = random_.unit();
    const double duplicate_draw = random_.unit();
    if (lost) {
        events.push_back(
            {ImpairmentAction::drop, datagram.index, datagram.sequence, datagram.rtp, 0});
        ++totals_.dropped;
        return;
    }
    // When MAX_HELD are waiting, the datagram is not held and goes on to the duplicate check. A
    // held one is never duplicated.
    if (reorder_draw < settings_.reorder && settings_.reorder_places > 0 &&
        held_.size() < MAX_HELD) {
        // All wait the same number of places, so they leave in the order
        // they were held and none overtakes another.
        held_.push_back({std::move(datagram), settings_.reorder_places, 0});
        return;
    }
    if (duplicate_draw < settings_.duplicate) {
        events.push_back(
            {ImpairmentAction::duplicate, datagram.index, datagram.sequence, datagram.rtp, 0});
        ++totals_.duplicated;
        Datagram copy = datagram;
        emit(std::move(datagram), send, events);
        emit(std::move(copy), send, events);
        return;
    }
    emit(std::move(datagram), send, events);
}

void Impairer::flush(std::vector<Datagram> &send, std::vector<ImpairmentEvent> &events) {
    while (!held_.empty()) {
        release(held_.front(), send, events);
        held_.pop_front();
    }
}

// Accepts 0 to 100 with nothing after the number: "2.5" gives 0.025. `fraction` is written only on
// success.
bool parse_percent(const char *text, double &fraction) {
    char *end = nullptr;
    errno = 0;
    const double value = strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0 ||
        value > 100)
        return false;
    fraction = value / 100.0;
    return true;
}

// Splits at the first colon, so "1:2:3" fails on the rest "2:3". `first` may already be written
// when the second half fails.
bool parse_percent_pair(const char *text, double &first, double &second) {
    const std::string all(text);
    const size_t colon = all.find(':');
    if (colon == std::string::npos)
        return false;
    return parse_percent(all.substr(0, colon).c_str(), first) &&
           parse_percent(all.substr(colon + 1).c_str(), second);
}

bool parse_percent_places(const char *text, double &fraction, uint32_t &places) {
    const std::string all(text);
    const size_t colon = all.find(':');
    if (colon == std::string::npos || !parse_percent(all.substr(0, colon).c_str(), fraction))
        return false;
    const std::string count = all.substr(colon + 1);
    char *end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(count.c_str(), &end, 10);
    // strtoul() accepts a minus sign and wraps the value, so a large negative number could land
    // within 1 to 1000; hence the test for '-'.
    if (count.empty() || *end != '\0' || errno != 0 || value < 1 || value > 1000 || count[0] == '-')
        return false;
    places = static_cast<uint32_t>(value);
    return true;
}

bool rtp_payload_span(const uint8_t *datagram, size_t length, size_t &offset,
                      size_t &payload_length) {
    if (length < RTP_HEADER_SIZE || rtp_version(datagram) != 2)
        return false;
    size_t at = static_cast<size_t>(rtp_header_length(datagram));
    if (rtp_has_extension(datagram)) {
        if (at + 4 > length)
            return false;
        // The extension states its length in 32-bit words beyond its own 4 bytes: a 2 there skips
        // 12 bytes.
        at += 4 + 4 * static_cast<size_t>(get_be16(datagram + at + 2));
    }
    size_t end = length;
    if (rtp_has_padding(datagram)) {
        // The last byte counts the padding including itself, so 0 is invalid.
        const size_t padding = datagram[length - 1];
        if (padding == 0 || padding > end)
            return false;
        end -= padding;
    }
    // Catches headers that run past the datagram or into the padding, before the subtraction could
    // wrap. 200 bytes with a 12-byte header and 4 of padding leave 184.
    if (at > end)
        return false;
    offset = at;
    payload_length = end - at;
    return true;
}
