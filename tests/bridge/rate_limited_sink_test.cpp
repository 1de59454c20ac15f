// The rate-limited sink against a fake clock: what passes whole, what is
// counted, and when the counts come out.
#include "rate_limited_sink.h"
#include "string_sink.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A global, since the sink takes its clock as a plain function. It keeps its value from one test
// to the next, so a test that does not go through replay() sets it itself.
int64_t fake_now_ns = 0;
int64_t fake_clock() {
    return fake_now_ns;
}

// Kinds from 0 up send a message; the negative ones only flush and ignore the event's value.
constexpr int VERSION = 0, PAYTYPE = 1, LOCKED = 2, FLUSH_DUE = -1, FLUSH = -2;

struct Event {
    int64_t at_ms;
    int kind; // one of the messages below, or a flush
    unsigned value = 0;
};

// Sets the clock to each event's time and makes one call. Between events the sink is not called,
// so a count that falls due there can come out no earlier than the next event. Calls in a row on
// one sink carry on from its state.
void replay(RateLimitedSink &sink, const std::vector<Event> &events) {
    for (const Event &event : events) {
        fake_now_ns = event.at_ms * 1000000;
        switch (event.kind) {
        case VERSION:
            sink.say("RTP version %u is not 2\n", event.value);
            break;
        case PAYTYPE:
            sink.say("RTP paytype %u is not 33\n", event.value);
            break;
        case LOCKED:
            sink.say("New ssrc = 0x%x - LOCKED\n", event.value);
            break;
        // This asks for the counts whose time has come, while flush() below also takes those still
        // running.
        case FLUSH_DUE:
            sink.flush_due();
            break;
        default:
            sink.flush();
        }
    }
}

// One message of `kind` every `every_ms` from `from_ms` up to `to_ms`
// (excluded), numbered from `first`.
std::vector<Event> flood(int kind, int64_t from_ms, int64_t to_ms, int64_t every_ms,
                         unsigned first = 0) {
    // With the end excluded, 0 to 20 ms at 1 ms gives the numbers 0 to 19.
    std::vector<Event> events;
    for (int64_t at = from_ms; at < to_ms; at += every_ms)
        events.push_back({at, kind, first++});
    return events;
}

// Appends without sorting, so the caller must put the earlier events first.
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A message every 5 ms, the kinds taking turns: up to 1500 ms that is 150 of each, numbered 0 to
// 149, the last at 1495 ms.
std::vector<Event> interleaved(int64_t to_ms) {
    std::vector<Event> events;
    for (unsigned i = 0; static_cast<int64_t>(i) * 10 < to_ms; ++i) {
        events.push_back({i * 10, VERSION, i});
        events.push_back({i * 10 + 5, PAYTYPE, i});
    }
    return events;
}

// The lines of messages that passed whole, `to` excluded: versions(0, 5) is the burst let through
// at the start.
std::string versions(unsigned from, unsigned to) {
    std::string lines;
    for (unsigned value = from; value < to; ++value)
        lines += "RTP version " + std::to_string(value) + " is not 2\n";
    return lines;
}

} // namespace

TEST(RateLimitedSink, PassesTheFirstOfAKindAndCountsTheRepeats) {
    struct Case {
        const char *name;
        std::vector<Event> events;
        std::string out;
    };
    // In the steady flood, 5 of the first 1000 messages pass and 995 are held. Message 1000, at
    // 1000 ms, brings out that count with the last text held, 999, and is then itself held, so the
    // next count is a full 1000. A new burst is allowed only after a quiet second, not with each
    // second. The time printed is the time that really passed: 1.5 s where the next call came at
    // 1500 ms.
    const Case cases[] = {
        {"a one-off message passes as it is; a flush adds nothing",
         {{0, VERSION, 1}, {0, FLUSH}},
         "RTP version 1 is not 2\n"},
        {"rare messages of one kind, a few a second, all pass",
         {{0, LOCKED, 1}, {100, LOCKED, 2}, {900, LOCKED, 3}, {2000, LOCKED, 4}, {2500, FLUSH}},
         "New ssrc = 0x1 - LOCKED\nNew ssrc = 0x2 - LOCKED\nNew ssrc = 0x3 - LOCKED\n"
         "New ssrc = 0x4 - LOCKED\n"},
        {"a burst within a second: the first five, then the count when the second ends; "
         "after a quiet second the kind passes again",
         flood(VERSION, 0, 20, 1) +
             std::vector<Event>{{999, FLUSH_DUE}, {1000, FLUSH_DUE}, {2500, VERSION, 7}},
         versions(0, 5) + "RTP version 19 is not 2: 15 more like it in the last 1.0 s\n"
                          "RTP version 7 is not 2\n"},
        {"a steady flood over five seconds: one line a second, the rest at the end",
         flood(VERSION, 0, 5000, 1) + std::vector<Event>{{5000, FLUSH}},
         versions(0, 5) + "RTP version 999 is not 2: 995 more like it in the last 1.0 s\n"
                          "RTP version 1999 is not 2: 1000 more like it in the last 1.0 s\n"
                          "RTP version 2999 is not 2: 1000 more like it in the last 1.0 s\n"
                          "RTP version 3999 is not 2: 1000 more like it in the last 1.0 s\n"
                          "RTP version 4999 is not 2: 1000 more like it in the last 1.0 s\n"},
        {"two kinds interleaved are counted each on its own",
         interleaved(1500) + std::vector<Event>{{1505, FLUSH}},
         "RTP version 0 is not 2\nRTP paytype 0 is not 33\nRTP version 1 is not 2\n"
         "RTP paytype 1 is not 33\nRTP version 2 is not 2\nRTP paytype 2 is not 33\n"
         "RTP version 3 is not 2\nRTP paytype 3 is not 33\nRTP version 4 is not 2\n"
         "RTP paytype 4 is not 33\n"
         "RTP version 99 is not 2: 95 more like it in the last 1.0 s\n"
         "RTP paytype 99 is not 33: 95 more like it in the last 1.0 s\n"
         "RTP version 149 is not 2: 50 more like it in the last 0.5 s\n"
         "RTP paytype 149 is not 33: 50 more like it in the last 0.5 s\n"},
        {"the final flush says what is held, however short the second so far",
         flood(PAYTYPE, 0, 300, 10) + std::vector<Event>{{300, FLUSH}, {301, FLUSH}},
         "RTP paytype 0 is not 33\nRTP paytype 1 is not 33\nRTP paytype 2 is not 33\n"
         "RTP paytype 3 is not 33\nRTP paytype 4 is not 33\n"
         "RTP paytype 29 is not 33: 25 more like it in the last 0.3 s\n"},
        {"a count that is due comes out with the next message of any kind",
         flood(VERSION, 0, 10, 1) + std::vector<Event>{{1500, LOCKED, 9}},
         versions(0, 5) + "RTP version 9 is not 2: 5 more like it in the last 1.5 s\n"
                          "New ssrc = 0x9 - LOCKED\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StringSink out;
        // A new sink for each row, so no count or used-up burst reaches the next one.
        RateLimitedSink sink(out, fake_clock);
        replay(sink, c.events);
        EXPECT_EQ(out.text, c.out);
        EXPECT_EQ(sink.next_due_ns(), INT64_MAX) << "nothing may stay held after the flush";
    }
}

// The second runs from the first message of the kind, at 200 ms, not from the first one held, at
// 250 ms. So the count is due at 1200 ms, and a flush_due() at 1199 ms must print nothing.
TEST(RateLimitedSink, TellsTheWaitWhenTheNextCountIsDue) {
    StringSink out;
    RateLimitedSink sink(out, fake_clock);
    replay(sink, flood(VERSION, 200, 205, 1));
    EXPECT_EQ(sink.next_due_ns(), INT64_MAX) << "the first five hold nothing";
    replay(sink, {{250, VERSION, 5}});
    EXPECT_EQ(sink.next_due_ns(), 1200 * 1000000LL);
    replay(sink, {{1199, FLUSH_DUE}});
    EXPECT_EQ(out.text, versions(0, 5));
    replay(sink, {{1200, FLUSH_DUE}});
    EXPECT_EQ(out.text,
              versions(0, 5) + "RTP version 5 is not 2: 1 more like it in the last 1.0 s\n");
    EXPECT_EQ(sink.next_due_ns(), INT64_MAX);
}

// Kinds are told apart by their format; more kinds than the sink has places
// for in one second pass unlimited rather than being lost.
TEST(RateLimitedSink, MoreKindsThanPlacesPass) {
    // One format more than there are places, each with its own text and so a kind of its own. They
    // are static, so the pointers stay good for as long as the sink lives.
    static char formats[RateLimitedSink::KINDS + 1][24];
    for (int kind = 0; kind <= RateLimitedSink::KINDS; ++kind)
        snprintf(formats[kind], sizeof formats[kind], "kind %d: %%d\n", kind);
    StringSink out;
    RateLimitedSink sink(out, fake_clock);
    fake_now_ns = 0;
    // Three more than the burst, so each kind that has a place holds back 3 messages.
    const int repeats = RateLimitedSink::BURST + 3;
    for (int kind = 0; kind <= RateLimitedSink::KINDS; ++kind)
        for (int i = 0; i < repeats; ++i)
            sink.say(formats[kind], i);
    int lines = 0;
    for (const char c : out.text)
        lines += c == '\n';
    // The kinds with a place give a burst each and the last kind gives all its repeats: 16 * 5 + 8
    // = 88 lines. The literal 16 in the texts below is the index KINDS, so a change of that
    // constant must be made there too.
    EXPECT_EQ(lines, RateLimitedSink::KINDS * RateLimitedSink::BURST + repeats);
    EXPECT_NE(out.text.find("kind 16: " + std::to_string(repeats - 1) + "\n"), std::string::npos);
    // Once their counts are out and a second has passed with nothing, the
    // places of quiet kinds are free: the new kind is limited in turn.
    fake_now_ns = RateLimitedSink::WINDOW_NS;
    // Brings out the held counts and begins the second in which the kinds stay silent. Without it
    // their places would still hold messages to report.
    sink.flush_due();
    fake_now_ns = 2 * RateLimitedSink::WINDOW_NS;
    // Drops the earlier lines and the counts just printed, so the text below is the new kind's
    // alone.
    out.text.clear();
    for (int i = 0; i < repeats; ++i)
        sink.say(formats[RateLimitedSink::KINDS], i);
    // Messages 5 to 7 are now held, where the same kind passed all 8 before.
    EXPECT_EQ(out.text, "kind 16: 0\nkind 16: 1\nkind 16: 2\nkind 16: 3\nkind 16: 4\n");
}
