// CRC-16/MCRF4XX: polynomial 0x1021 reflected (0x8408), initial value 0xFFFF,
// reflected input and output, no final XOR. Check value over "123456789": 0x6F91.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t crc16_mcrf4xx(const uint8_t *data, size_t length, uint16_t crc = 0xFFFF);
