// The example tables of the JPEG standard (ITU-T T.81, Annex K): the
// quantisation tables in natural order and the four Huffman tables as code
// counts per length and their values.
#pragma once

#include <cstdint>

constexpr uint32_t LX_DQT_SIZE = 64;
constexpr uint32_t LX_DHT_COUNTS_SIZE = 16;
constexpr uint32_t LX_DHT_VALUES_SIZE = 256;   // room for every value a table may list

struct LxHuffmanTable {
    uint8_t bCounts[LX_DHT_COUNTS_SIZE];
    uint8_t bValues[LX_DHT_VALUES_SIZE];
};

extern const uint8_t kLxDQTLuminance[LX_DQT_SIZE];
extern const uint8_t kLxDQTChrominance[LX_DQT_SIZE];
extern const LxHuffmanTable kLxDHTLuminanceAC;
extern const LxHuffmanTable kLxDHTLuminanceDC;
extern const LxHuffmanTable kLxDHTChrominanceAC;
extern const LxHuffmanTable kLxDHTChrominanceDC;

// Natural (row-major) index of the k-th coefficient in zig-zag order (T.81 Figure A.6).
extern const uint8_t kLxZigZagToNatural[LX_DQT_SIZE];
