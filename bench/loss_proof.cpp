// loss_proof LOG L D: reads an impair_relay log and works out, from its drops
// alone, which packets a column and row FEC matrix of L columns and D rows (no
// skew, aligned on the relay's first datagram) cannot rebuild. Prints the
// totals and, for each unrepairable packet, the proof: the other losses in its
// row and in its column. Sequence numbers wrap; drops are logged in arrival
// order, so each is placed after the one before it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Block = std::set<uint64_t>; // positions in the stream lost in one matrix

// Peels single losses off rows and columns until none is left; returns what
// stays lost. Only rows and matrices the sender completed have FEC.
Block unrepairable(Block missing, uint64_t block_first, uint64_t columns, uint64_t rows,
                   uint64_t received) {
    const uint64_t cells = columns * rows;
    const bool whole_block = block_first + cells <= received;
    for (bool repaired = true; repaired;) {
        repaired = false;
        const auto peel = [&](uint64_t first, uint64_t step) {
            uint64_t lacking = 0, which = 0;
            for (uint64_t k = 0; k < (step == 1 ? columns : rows); ++k) {
                if (missing.count(first + k * step) != 0) {
                    ++lacking;
                    which = first + k * step;
                }
            }
            if (lacking == 1) {
                missing.erase(which);
                repaired = true;
            }
        };
        for (uint64_t row = 0; row < rows; ++row)
            if (block_first + (row + 1) * columns <= received)
                peel(block_first + row * columns, 1);
        if (whole_block)
            for (uint64_t column = 0; column < columns; ++column)
                peel(block_first + column, columns);
    }
    return missing;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "Usage: %s LOG L D\n", argv[0]);
        return 2;
    }
    const uint64_t columns = strtoull(argv[2], nullptr, 10);
    const uint64_t rows = strtoull(argv[3], nullptr, 10);
    FILE *log = fopen(argv[1], "r");
    if (log == nullptr || columns == 0 || rows == 0) {
        perror(argv[1]);
        return 2;
    }
    std::vector<unsigned> drops;
    long first = -1;
    uint64_t received = 0;
    char line[512];
    while (fgets(line, sizeof line, log) != nullptr) {
        unsigned sequence = 0;
        if (sscanf(line, "drop %u", &sequence) == 1)
            drops.push_back(sequence);
        const char *summary = strstr(line, "summary received ");
        if (summary != nullptr) {
            received = strtoull(summary + strlen("summary received "), nullptr, 10);
            const char *at = strstr(line, " first ");
            if (at != nullptr)
                first = strtol(at + strlen(" first "), nullptr, 10);
        }
    }
    fclose(log);
    if (first < 0) {
        fprintf(stderr, "%s: no summary with the first sequence number\n", argv[1]);
        return 2;
    }
    const uint64_t cells = columns * rows;
    std::map<uint64_t, Block> blocks;
    uint64_t position = 0;
    bool placed = false;
    for (const unsigned sequence : drops) {
        const auto offset = static_cast<uint16_t>(sequence - static_cast<unsigned>(first));
        if (!placed) {
            position = offset;
            placed = true;
        } else {
            position += static_cast<uint16_t>(offset - static_cast<uint16_t>(position));
        }
        blocks[position / cells].insert(position);
    }
    uint64_t unrepaired = 0;
    std::string proofs;
    for (const auto &[block, missing] : blocks) {
        const Block stuck = unrepairable(missing, block * cells, columns, rows, received);
        unrepaired += stuck.size();
        for (const uint64_t lost : stuck) {
            std::string row_mates, column_mates;
            for (const uint64_t other : stuck) {
                if (other == lost)
                    continue;
                if ((other - block * cells) / columns == (lost - block * cells) / columns)
                    row_mates += " " + std::to_string(other);
                if (other % columns == lost % columns)
                    column_mates += " " + std::to_string(other);
            }
            proofs += "  packet " + std::to_string(lost) + " (sequence " +
                      std::to_string(static_cast<uint16_t>(first + lost)) + "): row also lost" +
                      (row_mates.empty() ? " (no row FEC: matrix cut)" : row_mates) +
                      "; column also lost" +
                      (column_mates.empty() ? " (no column FEC: matrix cut)" : column_mates) + "\n";
        }
    }
    printf("relay: %llu packets, %zu dropped, %llu repairable by %llux%llu FEC, %llu not\n",
           static_cast<unsigned long long>(received), drops.size(),
           static_cast<unsigned long long>(drops.size() - unrepaired),
           static_cast<unsigned long long>(columns), static_cast<unsigned long long>(rows),
           static_cast<unsigned long long>(unrepaired));
    fputs(proofs.c_str(), stdout);
    return 0;
}
