// The fault list (BOARDSIM_FAULTS): its check, and the count of calls per
// fault point that decides when a fault fires. The variable is read when a
// point is first asked about and again only after the environment changed
// (state/settings.h), and parsed again only when its text changed: a device
// call with no fault to fire costs two loads.
#include "state/faults.h"

#include "state/settings.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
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
    uint64_t read_at = NEVER_READ; // the environment generation of the last reading
    std::string source;            // the variable's text the table was parsed from
    std::vector<Fault> faults;
};

// The environment generation at which the table was read and found empty:
// until the environment changes, no call can fail and none is counted.
std::atomic<uint64_t> quiet_at{NEVER_READ};

FaultTable &table() {
    // Never destroyed, for calls made after static destructors have run.
    static auto *instance = new FaultTable;
    return *instance;
}

// Every point a device model asks about; a fault for any other name could
// never happen, so it is refused rather than silently ignored.
constexpr const char *FAULT_POINTS[] = {
    "tsdma0.open",
    "tsdma0.write",
    "tsdma0.short_write",
    "tsdma0.crcmode",
    "tsdma0.set_socket",
    "tsdma0.get_stats",
    "tsdma0.get_channel_stats",
    "tsdma0.clear_global_stats",
    "tsdma0.clear_channel_stats",
    "tsdma2.open",
    "tsdma2.crcmode",
    "tsdma2.set_socket",
    "tsdma2.get_stats",
    "tsdma2.get_channel_stats",
    "tsdma2.clear_global_stats",
    "tsdma2.clear_channel_stats",
    "spi.open",
    "spi.mode",
    "spi.transfer",
    "mem.open",
    "mem.mmap",
    "dspmmu.open",
    "i2c1.open",
    "i2c1.cloexec",
    "i2c1.slave",
    "i2c1.transfer",
    "i2c1.read",
    "i2c1.write",
    "socket.create",
    "socket.reuseaddr",
    "socket.rcvbufforce",
    "socket.recv",
    "sysinfo",
};

bool known_point(const std::string &point) {
    for (const char *known : FAULT_POINTS)
        if (point == known)
            return true;
    return false;
}

bool parse_positive(const std::string &text, long &value) {
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    value = strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value > 0;
}

// Parses one entry; false with `complaint` naming the bad part.
bool parse_entry(const std::string &entry, bool check_point, Fault &fault, std::string &complaint) {
    std::string rest = entry;
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string count = rest.substr(at + 1);
        fault.onwards = !count.empty() && count.back() == '+';
        if (fault.onwards)
            count.pop_back();
        if (!parse_positive(count, fault.first_call)) {
            complaint = "bad call number \"@" + rest.substr(at + 1) + "\" in \"" + entry + "\"";
            return false;
        }
        rest.resize(at);
    }
    const size_t equals = rest.find('=');
    if (equals != std::string::npos) {
        const std::string name = rest.substr(equals + 1);
        fault.error = parse_errno_name(name.c_str());
        if (fault.error == 0) {
            complaint = "unknown error \"" + name + "\" in \"" + entry + "\"";
            return false;
        }
        rest.resize(equals);
    }
    if (rest.empty() || (check_point && !known_point(rest))) {
        complaint = "unknown fault point \"" + rest + "\" in \"" + entry + "\"";
        return false;
    }
    fault.point = rest;
    return true;
}

// Parses the whole list; false with `complaint` at the first bad entry.
bool parse_list(const std::string &text, bool check_points, std::vector<Fault> &faults,
                std::string &complaint) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string entry = text.substr(start, comma - start);
        if (!entry.empty()) {
            Fault fault;
            if (!parse_entry(entry, check_points, fault, complaint))
                return false;
            faults.push_back(fault);
        }
        start = comma + 1;
    }
    return true;
}

void reparse_if_changed(FaultTable &faults, uint64_t generation) {
    if (faults.read_at == generation)
        return;
    faults.read_at = generation;
    const char *text = getenv(FAULTS_VARIABLE);
    const std::string current = text != nullptr ? text : "";
    if (current == faults.source)
        return;
    faults.source = current;
    faults.faults.clear();
    // A list with a bad entry is refused before the program runs; should one
    // appear later all the same, none of it applies.
    std::string complaint;
    if (!parse_list(current, false, faults.faults, complaint))
        faults.faults.clear();
}

// Whether `point` is the fault point DEVICE.CALL (or DEVICE, without a call).
bool names(const std::string &point, std::string_view device, std::string_view call) {
    const std::string_view name = point;
    if (call.empty())
        return name == device;
    return name.size() == device.size() + 1 + call.size() && name.starts_with(device) &&
           name[device.size()] == '.' && name.ends_with(call);
}

// The common case, checked before the point's name is looked at.
bool none_can_fire() {
    return quiet_at.load(std::memory_order_acquire) == environment_generation();
}

int count_call(std::string_view device, std::string_view call) {
    const uint64_t generation = environment_generation();
    const int saved_errno = errno;
    FaultTable &faults = table();
    std::lock_guard guard(faults.lock);
    reparse_if_changed(faults, generation);
    quiet_at.store(faults.faults.empty() ? generation : NEVER_READ, std::memory_order_release);
    int error = 0;
    for (Fault &fault : faults.faults) {
        if (!names(fault.point, device, call))
            continue;
        ++fault.calls;
        const bool due =
            fault.onwards ? fault.calls >= fault.first_call : fault.calls == fault.first_call;
        if (due && error == 0)
            error = fault.error;
    }
    errno = saved_errno;
    return error;
}

int lasting_error(std::string_view point) {
    const uint64_t generation = environment_generation();
    const int saved_errno = errno;
    FaultTable &faults = table();
    std::lock_guard guard(faults.lock);
    reparse_if_changed(faults, generation);
    int error = 0;
    for (const Fault &fault : faults.faults) {
        if (!names(fault.point, point, {}))
            continue;
        if (fault.onwards && fault.calls + 1 >= fault.first_call && error == 0)
            error = fault.error;
    }
    errno = saved_errno;
    return error;
}

} // namespace

int parse_errno_name(const char *text) {
    const std::string name = text;
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
        long number;
        return parse_positive(name, number) && number < 4096 ? static_cast<int>(number) : 0;
    }
    for (int number = 1; number < 256; ++number) {
        const char *known = strerrorname_np(number);
        if (known != nullptr && name == known)
            return number;
    }
    return 0;
}

bool check_faults(const char *text, std::string &complaint) {
    std::vector<Fault> faults;
    if (parse_list(text, true, faults, complaint))
        return true;
    std::string points;
    for (const char *point : FAULT_POINTS)
        points += std::string(points.empty() ? "" : ", ") + point;
    complaint += "; valid: POINT[=ERRNO][@N|@N+][,...] with ERRNO a name such as EIO or a "
                 "number, N a call number from 1, and POINT one of " +
                 points;
    return false;
}

int fault_for(const char *point) {
    return none_can_fire() ? 0 : count_call(point, {});
}

int lasting_fault_for(const char *point) {
    return none_can_fire() ? 0 : lasting_error(point);
}

int fault_for(const char *device, const char *call) {
    return none_can_fire() ? 0 : count_call(device, call);
}

} // namespace boardsim
