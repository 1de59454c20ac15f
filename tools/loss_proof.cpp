// loss_proof LOG L D: reads an impair_relay log and works out, from its drops
// alone, which packets a column and row FEC matrix of L columns and D rows (no
// skew, aligned on the relay's first datagram) cannot rebuild. Prints the
// totals and, for each unrepairable packet, the proof: the other losses in its
// row and in its column. Sequence numbers wrap; drops are logged in arrival
// order, so each is placed after the one before it.
#include "fec_matrix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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
    std::set<uint64_t> missing;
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
        missing.insert(position);
    }
    const std::set<uint64_t> stuck = unrepairable(missing, received, columns, rows);
    const uint64_t unrepaired = stuck.size();
    std::string proofs;
    for (const uint64_t lost : stuck) {
        std::string row_mates, column_mates;
        for (const uint64_t other : stuck) {
            if (other == lost || other / cells != lost / cells)
                continue;
            if (other / columns == lost / columns)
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
    printf("relay: %llu packets, %zu dropped, %llu repairable by %llux%llu FEC, %llu not\n",
           static_cast<unsigned long long>(received), drops.size(),
           static_cast<unsigned long long>(drops.size() - unrepaired),
           static_cast<unsigned long long>(columns), static_cast<unsigned long long>(rows),
           static_cast<unsigned long long>(unrepaired));
    fputs(proofs.c_str(), stdout);
    return 0;
}
