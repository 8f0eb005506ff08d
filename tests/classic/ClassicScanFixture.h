// What the tests of the classic scanner base and the model classes share: a
// hand-made inquiry record of the current device, a scan request, and a probe
// that reads the members slot 14 derives.
#pragma once

#include "classic/LXLLDGlobals.h"
#include "classic/scan/CScanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

struct CScannerProbe {
    static const ClassicDerivation& Derivation(const CScanner& s) { return s.m_Derivation; }
    static uint32_t TransferSize(const CScanner& s) { return s.m_dwTransferSize; }
    static uint32_t TransferSizeOverride(const CScanner& s) { return s.m_dwTransferSizeOverride; }
    static void SetDevice(CScanner& s, const tagScanParameter& p) { s.m_NewScanParameter = p; }
    static void SetApplication(CScanner& s, const tagScanParameter& p) { s.m_APScanParameter = p; }
    static void SetQ7EOPStyle(CScanner& s, uint8_t b) { s.m_bQ7EOPStyle = b; }
    static void SetWindowFlag(CScanner& s, uint8_t b) { s.m_blWindowFlag = b; }
};

using InquiryBytes = std::vector<std::pair<uint32_t, uint8_t>>;

// Pixel multiples 4 (colour), 8 (grey), 16 (4-bit grey), 32 (lineart), 16
// (halftone) and 8 (halftone with pattern 2); five patterns whose table maps
// pattern n to n + 1; full width 2600 and longest length 4200 (1/300 inch).
inline void UseInquiry(const InquiryBytes& changes = {})
{
    std::memset(&InquiryData, 0, sizeof InquiryData);
    uint8_t* b = InquiryData.bData;
    b[54] = 4;
    b[55] = 8;
    b[56] = 16;
    b[57] = 32;
    b[58] = 16;
    b[59] = 8;
    b[63] = 5;
    b[64] = 2;
    for (uint32_t n = 1; n <= 9; ++n)
        b[64 + n] = static_cast<uint8_t>(n + 1);
    b[85] = 0x0A;   // 2600
    b[86] = 0x28;
    b[87] = 0x10;   // 4200
    b[88] = 0x68;
    for (const auto& c : changes)
        b[c.first] = c.second;
}

// A feature list for a test object.
inline std::vector<Device_Features> Features(const std::vector<int>& ids)
{
    std::vector<Device_Features> list;
    for (int id : ids)
        list.push_back(static_cast<Device_Features>(id));
    list.push_back(DF_End);
    return list;
}

// A US-letter feeder request at the given mode and resolution.
inline tagScanParameter Request(uint8_t bMode, uint8_t bBits, uint16_t wXRes, uint16_t wYRes)
{
    tagScanParameter p{};
    p.Width = 2550;
    p.Length = 3300;
    p.XRes = wXRes;
    p.YRes = wYRes;
    p.PixelNum = static_cast<uint16_t>(2550u * wXRes / 300);
    p.LineNum = static_cast<uint16_t>(3300u * wYRes / 300);
    p.ScanMode = bMode;
    p.BitPerPixel = bBits;
    p.ScanMethod = 1;
    p.byPagesThisJob = 1;
    return p;
}

// Grey at 600 dpi, longer than the inquiry's longest length.
inline void LongGreyAt600(tagScanParameter& p)
{
    p = Request(2, 8, 600, 600);
    p.Length = 6000;
    p.LineNum = 12000;
}

inline void MakeUnlimited(tagScanParameter& p)
{
    p.Length = p.HiWordLength = p.LineNum = p.HiWordLineNum = 0xFFFF;
}

inline tagScanParameter DeviceParameter(const CScanner& s)
{
    tagScanParameter p;
    s.GetNewScanParameter(&p);
    return p;
}

// Each test starts with the default inquiry record and no current model.
class ClassicScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseInquiry();
        pScanner = nullptr;
        for (uint32_t r = 0; r < LXLLD_GAMMA_TABLES; ++r)
            std::memset(bGammaTable[r], int(0x10 * r + 1), LXLLD_GAMMA_ENTRIES);
    }
    void TearDown() override { pScanner = nullptr; }
};
