// Joining at start-up while the network comes up, and joining again when the
// interface comes back.
#include "group_membership.h"

#include "message_sink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>

namespace {

void say_waiting(MessageSink &messages, const MulticastSettings &settings, int error) {
    in_addr group{};
    group.s_addr = settings.group;
    if (settings.interface_name != nullptr)
        messages.say("Cannot join multicast group %s on %s yet: %s (trying again until it is up)\n",
                     inet_ntoa(group), settings.interface_name, strerror(error));
    else
        messages.say("Cannot join multicast group %s yet: %s (trying again until the network is "
                     "up)\n",
                     inet_ntoa(group), strerror(error));
}

} // namespace

bool network_not_there_yet(int error) {
    return error == ENODEV || error == ENXIO || error == EADDRNOTAVAIL || error == ENETDOWN ||
           error == ENETUNREACH;
}

void GroupMembership::say_joined(MessageSink &messages) const {
    in_addr group{};
    group.s_addr = settings_.group;
    if (settings_.interface_name != nullptr)
        messages.say("Joined multicast group %s on %s\n", inet_ntoa(group),
                     settings_.interface_name);
    else
        messages.say("Joined multicast group %s\n", inet_ntoa(group));
}

GroupMembership::Start GroupMembership::join_at_start(int fd, const MulticastSettings &settings,
                                                      MessageSink &messages,
                                                      const StopSignal &stop) {
    fd_ = fd;
    settings_ = settings;
    JoinBackoff backoff;
    for (;;) {
        const int error = try_join_group(fd, settings, joined_index_);
        if (error == 0)
            break;
        if (!network_not_there_yet(error)) {
            report_failed_join(messages, settings, error);
            return Start::failed;
        }
        if (!waiting_reported_) {
            // Waiting for the network may take long: a stop must end it.
            if (stop.install_handler != nullptr)
                stop.install_handler();
            say_waiting(messages, settings, error);
            waiting_reported_ = true;
        }
        if (stop.stopped())
            return Start::stopped;
        // A stop signal ends the pause early.
        sleep_until_ns(monotonic_ns() + int64_t{backoff.next_delay_ms()} * 1000000);
        if (stop.stopped())
            return Start::stopped;
    }
    joined_ = true;
    // Silence on an ordinary start; after a wait, the end of the wait.
    if (waiting_reported_)
        say_joined(messages);
    waiting_reported_ = false;
    next_check_ms_ = monotonic_ms() + CHECK_EVERY_MS;
    return Start::joined;
}

void GroupMembership::keep(int64_t now_ms, MessageSink &messages) {
    if (!watching() || now_ms < next_check_ms_)
        return;
    next_check_ms_ = now_ms + CHECK_EVERY_MS;
    // One ioctl a second while nothing changes.
    const unsigned index = if_nametoindex(settings_.interface_name);
    if (joined_ && index == joined_index_)
        return;
    if (joined_) {
        // The interface we joined on has gone (and may be back under a new
        // index): its membership is of no use any more.
        leave_group(fd_, settings_, joined_index_);
        joined_ = false;
    }
    const int error = try_join_group(fd_, settings_, joined_index_);
    if (error == 0) {
        joined_ = true;
        waiting_reported_ = false;
        say_joined(messages);
        return;
    }
    if (!waiting_reported_) {
        if (network_not_there_yet(error))
            say_waiting(messages, settings_, error);
        else
            report_failed_join(messages, settings_, error);
        waiting_reported_ = true;
    }
}
