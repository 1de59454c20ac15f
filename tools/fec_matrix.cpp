// The losses of a FEC matrix that no row or column packet can rebuild.
#include "fec_matrix.h"

std::set<uint64_t> unrepairable(std::set<uint64_t> missing, uint64_t count, uint64_t columns,
                                uint64_t rows) {
    const uint64_t cells = columns * rows;
    // Whether `at` is the only packet missing from its group of `size`
    // packets, `step` apart from `first`.
    const auto only_one = [&](uint64_t at, uint64_t first, uint64_t step, uint64_t size) {
        for (uint64_t k = 0; k < size; ++k)
            if (first + k * step != at && missing.count(first + k * step) != 0)
                return false;
        return true;
    };
    // Only groups with a loss can repair: visiting the losses alone keeps
    // long streams cheap. The order of repairs does not change the result.
    for (bool repaired = true; repaired;) {
        repaired = false;
        for (auto it = missing.begin(); it != missing.end();) {
            const uint64_t at = *it;
            const uint64_t row_first = at - at % columns;
            const uint64_t block_first = at - at % cells;
            const bool by_row = row_first + columns <= count && only_one(at, row_first, 1, columns);
            const bool by_column = block_first + cells <= count &&
                                   only_one(at, block_first + at % columns, columns, rows);
            if (by_row || by_column) {
                it = missing.erase(it);
                repaired = true;
            } else {
                ++it;
            }
        }
    }
    return missing;
}
