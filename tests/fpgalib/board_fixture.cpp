// Runs of expander_probe under the simulator, and readers of its logs.
#include "board_fixture.h"

#include <sstream>
#include <unistd.h>

using namespace testing_support;

namespace {

// probe() removes each of these from the environment, so a setting in the developer's shell cannot
// replace a simulated code.
constexpr const char *BOARD_ID_VARIABLES[] = {"PCB_REV", "PCB_PARTLIST", "PCB_PLATFORM",
                                              "PCB_MANUFACTURER", "PCB_CABLED"};

// Line ends are dropped, and empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream text(read_file(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// The command has the form env -u NAME ... NAME=VALUE ... simulator command. The order matters:
// env takes its options first, then the settings, then the program, so a variable that is unset
// and also listed in `environment` ends up set.
RunResult BoardFixture::probe(const std::vector<std::string> &operations,
                              const std::vector<std::string> &launcher,
                              const std::vector<std::string> &environment) {
    std::vector<std::string> argv = {"env"};
    for (const char *variable : BOARD_ID_VARIABLES)
        argv.insert(argv.end(), {"-u", variable});
    argv.insert(argv.end(), environment.begin(), environment.end());
    std::vector<std::string> program = {EXPANDER_PROBE_PATH};
    program.insert(program.end(), operations.begin(), operations.end());
    // Every call passes the same state directory, which lets one run find the chips as an earlier
    // run left them.
    const std::vector<std::string> simulated = under_boardsim(dir_.path(), launcher, program);
    argv.insert(argv.end(), simulated.begin(), simulated.end());
    return run(argv);
}

std::vector<std::string> BoardFixture::i2c_events() const {
    std::vector<std::string> events;
    // rfind with position 0 is a prefix test; the 5 characters cut off are "i2c1 ".
    for (const std::string &line : lines_of(dir_.file("events.log")))
        if (line.rfind("i2c1 ", 0) == 0)
            events.push_back(line.substr(5));
    return events;
}

std::vector<std::string> BoardFixture::transfers() const {
    std::vector<std::string> selected;
    for (const std::string &event : i2c_events())
        if (event.rfind("READ ", 0) == 0 || event.rfind("WRITE ", 0) == 0)
            selected.push_back(event);
    return selected;
}

std::vector<std::string> BoardFixture::syslog_lines() const {
    return lines_of(dir_.file("syslog.log"));
}

void BoardFixture::clear_logs() const {
    // The results are ignored, so a log that does not exist yet is no error.
    unlink(dir_.file("events.log").c_str());
    unlink(dir_.file("syslog.log").c_str());
}
