/*
 * Decides whether a call at a named fault point should fail, from a list of faults kept in an
 * environment variable. fault_for reads the variable again on each call and, when its text has
 * changed, parses it into a fresh set of faults. It then counts the call against the entries for
 * that point and returns the errno value to fail with, or 0. One mutex covers the entries, their
 * source text and their counters.
 */
#include "faults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace boardsim {
namespace {

struct Fault {
    std::string point;
    int error = EIO;
    long first_call = 1; // 1-based
    bool onwards = true;
    long calls = 0;
};

struct FaultTable {
    std::mutex lock;
    std::string source; // the variable's text the table was parsed from
    std::vector<Fault> faults;
};

FaultTable &table() {
    // Never destroyed, for calls made after static destructors have run.
    static auto *instance = new FaultTable;
    return *instance;
}

struct ErrnoName {
    const char *name;
    int value;
};

constexpr ErrnoName ERRNO_NAMES[] = {
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EINTR", EINTR},
    {"EIO", EIO},
    {"ENXIO", ENXIO},
    {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},
    {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},
    {"ENODEV", ENODEV},
    {"EINVAL", EINVAL},
    {"ENOSPC", ENOSPC},
    {"ENOTTY", ENOTTY},
    {"ENOSYS", ENOSYS},
    {"ETIMEDOUT", ETIMEDOUT},
    {"EREMOTEIO", EREMOTEIO},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ECONNREFUSED", ECONNREFUSED},
    {"EMFILE", EMFILE},
    {"ENFILE", ENFILE},
    {"EADDRINUSE", EADDRINUSE},
    {"ENETUNREACH", ENETUNREACH},
    {"EHOSTUNREACH", EHOSTUNREACH},
    {"ENOTSOCK", ENOTSOCK},
    {"EPIPE", EPIPE},
    {"ENOBUFS", ENOBUFS},
    {"EROFS", EROFS},
};

// Reads one entry of the form point[=error][@N[+]]: "dspmmu.open=EBUSY@3+" fails from the third
// call on, "@3" without the plus fails the third call alone, and with no "@" the point fails from
// its first call.
void parse_entry(const std::string &entry, std::vector<Fault> &faults) {
    if (entry.empty())
        return;
    Fault fault;
    std::string rest = entry;
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        const std::string count = rest.substr(at + 1);
        fault.first_call = strtol(count.c_str(), nullptr, 10);
        fault.onwards = !count.empty() && count.back() == '+';
        rest.resize(at);
    }
    const size_t equals = rest.find('=');
    if (equals != std::string::npos) {
        const int error = parse_errno_name(rest.substr(equals + 1).c_str());
        // The "@" part is already cut off, so only the error is parsed here; text that gives 0
        // becomes EIO.
        fault.error = error != 0 ? error : EIO;
        rest.resize(equals);
    }
    fault.point = rest;
    faults.push_back(fault);
}

void reparse_if_changed(FaultTable &faults) {
    const char *text = getenv(FAULTS_VARIABLE);
    const std::string current = text != nullptr ? text : "";
    if (current == faults.source)
        return;
    faults.source = current;
    // Dropping the entries drops their call counts too, so counting starts afresh after a change.
    faults.faults.clear();
    size_t start = 0;
    while (start <= current.size()) {
        size_t comma = current.find(',', start);
        if (comma == std::string::npos)
            comma = current.size();
        parse_entry(current.substr(start, comma - start), faults.faults);
        start = comma + 1;
    }
}

} // namespace

int parse_errno_name(const char *text) {
    for (const auto &entry : ERRNO_NAMES)
        if (strcmp(entry.name, text) == 0)
            return entry.value;
    return static_cast<int>(strtol(text, nullptr, 10));
}

int fault_for(const char *point) {
    const int saved_errno = errno;
    FaultTable &faults = table();
    std::lock_guard guard(faults.lock);
    reparse_if_changed(faults);
    int error = 0;
    for (Fault &fault : faults.faults) {
        if (fault.point != point)
            continue;
        // Counted even when an earlier entry has already given the error, so entries for one point
        // see the same calls: with "p=EIO@1,p=EBUSY@2" the second call gets EBUSY.
        ++fault.calls;
        const bool due =
            fault.onwards ? fault.calls >= fault.first_call : fault.calls == fault.first_call;
        if (due && error == 0)
            error = fault.error;
    }
    errno = saved_errno;
    return error;
}

} // namespace boardsim
