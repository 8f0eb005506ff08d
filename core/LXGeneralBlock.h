// What the read and send tags of the tagged value service share: the block
// forms of the exchange and the conversions of the values inside them. The
// conversions swap, so they serve both directions.
#pragma once

#include <cstdint>

// count fields of width 2 or 4 from offset, turned between host and device order.
struct LxSwap {
    uint16_t wOffset;
    uint8_t bCount;
    uint8_t bWidth;   // 0: no conversion
};

constexpr LxSwap kLxNoSwap{0, 0, 0};

void LxApplySwap(uint8_t* pBlock, LxSwap swap);

// Byte 2 = 1, byte 3 = the block's length; the value from byte 4.
constexpr uint32_t LX_SHORT_FORM_VALUE = 4;
// Byte 2 = 1, bytes 3-6 = the block's length; the value from byte 7.
constexpr uint32_t LX_LONG_FORM_VALUE = 7;
// Byte 2 = 1 or 2, bytes 3-4 = the block's length; a table record from byte 5.
constexpr uint32_t LX_TABLE_FORM_VALUE = 5;
constexpr uint32_t LX_TABLE_RECORD_SIZE = 260;

// Zeroes the block and writes the header of its form.
void LxShortForm(uint8_t* pBlock, uint32_t dwLength);
void LxLongForm(uint8_t* pBlock, uint32_t dwLength);

// A table record: its id, and for kind 1 the (length / 2) words of its data.
void LxSwapTableRecord(uint8_t* pRecord);

// The nested list of groups, sets and 8-byte entries of two u32 (each count
// one byte) in dwLength bytes; false when a count runs past them.
bool LxSwapNestedList(uint8_t* pList, uint32_t dwLength);
