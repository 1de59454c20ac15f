// The simulated board's fixture and the readers of what it left behind.
#include "board.h"

#include "udp.h"

#include <regex>
#include <thread>

namespace testing_support {

// Builds command lines for programs on the simulated board and reads back the files it leaves in
// dir_. The waits poll those files until a condition holds or a deadline passes, so they can start
// before the simulator has written anything. Counters come from display text that the caller has
// already collected.
std::vector<std::string>
SimulatedBoard::argv(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &launcher_options) const {
    std::vector<std::string> program_argv = {program};
    program_argv.insert(program_argv.end(), args.begin(), args.end());
    return under_boardsim(dir_, launcher_options, program_argv);
}

std::string SimulatedBoard::capture() const {
    return file_exists(file("tsdma0.out")) ? read_file(file("tsdma0.out")) : std::string();
}

bool SimulatedBoard::wait_for_capture(size_t bytes, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (capture().size() < bytes) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool SimulatedBoard::wait_for_offload(std::chrono::milliseconds limit) const {
    return wait_for_file_text(file("events.log"), "SET_SOCKET enable=1", limit);
}

unsigned display_counter(const std::string &display, const std::string &name) {
    // The newlines on both sides pin the match to a whole line, so `sent` is not found in `resent
    // = 5`.
    const std::regex line("\n" + name + " = ([0-9]+)\n");
    unsigned value = 0;
    // Later matches overwrite earlier ones, which leaves the last value shown.
    for (auto it = std::sregex_iterator(display.begin(), display.end(), line);
         it != std::sregex_iterator(); ++it)
        value = static_cast<unsigned>(std::stoul((*it)[1]));
    return value;
}

} // namespace testing_support
