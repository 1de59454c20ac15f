// What the tests against the tools of the field (ffmpeg, GStreamer) share:
// the frame sizes, finding a tool on the PATH, skipping a test without it, and
// command lines made of words.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace third_party {

inline constexpr size_t TS = 188;
inline constexpr size_t RTP_HEADER = 12;
inline constexpr size_t FRAME_PAYLOAD = 7 * TS;
inline constexpr size_t RTP_FRAME = RTP_HEADER + FRAME_PAYLOAD;

inline bool on_path(const std::string &tool) {
    const char *path = getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The first of `tools` that is not installed, or empty.
inline std::string missing_tool(std::initializer_list<const char *> tools) {
    for (const char *tool : tools)
        if (!on_path(tool))
            return tool;
    return {};
}

inline std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

inline std::string port_text(uint16_t port, int step = 0) {
    return std::to_string(port + step);
}

} // namespace third_party

#define REQUIRE_TOOLS(...)                                                                         \
    if (const std::string missing = third_party::missing_tool({__VA_ARGS__}); !missing.empty())    \
    GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh installs it)"
