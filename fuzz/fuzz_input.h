// Splitting one fuzz input into the pieces a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

// Pieces of the input: each is a 2-byte big-endian length and that many bytes;
// a last piece without its full length takes what is left.
inline std::vector<std::vector<uint8_t>> length_prefixed(const uint8_t *data, size_t size) {
    std::vector<std::vector<uint8_t>> pieces;
    size_t at = 0;
    while (at + 2 <= size && pieces.size() < 4096) {
        const size_t length = static_cast<size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        const size_t take = length < size - at ? length : size - at;
        pieces.emplace_back(data + at, data + at + take);
        at += take;
    }
    return pieces;
}

// Words separated by NUL bytes (a command line).
inline std::vector<std::string> nul_separated(const uint8_t *data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size && words.size() < 256; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back().push_back(static_cast<char>(data[i]));
    }
    return words;
}

// A command line for an option parser: the program's name, then the words
// of the input. The vector of pointers refers into `words`, so neither moves.
class Arguments {
  public:
    Arguments(const char *program, const uint8_t *data, size_t size)
        : words(nul_separated(data, size)) {
        words.insert(words.begin(), program);
        for (std::string &word : words)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
    }
    Arguments(const Arguments &) = delete;
    Arguments &operator=(const Arguments &) = delete;

    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return pointers.data(); }

  private:
    std::vector<std::string> words;
    std::vector<char *> pointers;
};

} // namespace fuzzing
