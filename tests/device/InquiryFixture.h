// A well-formed version-2 inquiry reply for model tests: distinct multiples
// per scan mode, three texts and a halftone table, all inside its length.
#pragma once

#include "core/LXDrvByteOrder.h"
#include "device/LXScannerRecords.h"

#include <cstring>

constexpr uint16_t kInquiryLength = 200;
constexpr uint8_t kPixelMultiples[6] = {8, 2, 4, 16, 24, 6};             // bytes 70-75
constexpr uint8_t kLineMultiples[8] = {3, 5, 7, 9, 11, 13, 15, 17};      // bytes 112-119

inline LX_InquiryData_UNION ValidInquiry(const char* pszModel = "MODEL")
{
    LX_InquiryData_UNION q;
    std::memset(&q, 0xEE, sizeof q); // beyond the length: not the device's
    std::memset(q.bData, 0, kInquiryLength);
    q.Ver2.bVersion = 2;
    WriteDeviceWORD(&q.bData[3], kInquiryLength);
    const char* texts[3] = {"VENDOR", pszModel, "1.00"};
    for (int i = 0; i < 3; ++i) {
        const uint16_t wOffset = static_cast<uint16_t>(130 + 16 * i);
        WriteDeviceWORD(&q.bData[8 + 2 * i], wOffset);
        std::strncpy(reinterpret_cast<char*>(&q.bData[wOffset]), texts[i], 15);
    }
    WriteDeviceWORD(&q.bData[66], 180); // halftone table: 3 patterns
    q.bData[180] = 3;
    q.bData[181] = 1;
    q.bData[182] = 2;
    q.bData[183] = 3;
    std::memcpy(&q.bData[70], kPixelMultiples, sizeof kPixelMultiples);
    std::memcpy(&q.bData[112], kLineMultiples, sizeof kLineMultiples);
    return q;
}
