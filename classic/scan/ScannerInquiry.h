// The model code's reads of the inquiry record of the current device
// (InquiryData): bytes by offset, big-endian words at n and n + 1.
#pragma once

#include "classic/LXLLDGlobals.h"
#include "core/LXDrvByteOrder.h"

#include <cstdint>

constexpr uint32_t LX_INQUIRY_SIZE = sizeof(LX_InquiryData);

inline uint8_t InquiryByte(uint32_t n)
{
    return n < LX_INQUIRY_SIZE ? InquiryData.bData[n] : 0;
}

inline uint16_t InquiryWord(uint32_t n)
{
    return n + 1 < LX_INQUIRY_SIZE ? ReadDeviceWORD(&InquiryData.bData[n]) : 0;
}
