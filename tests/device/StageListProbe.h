// A scanner whose derived state a test sets directly, and readers of its
// stage lists: the lists are checked apart from the rules that derive it.
#pragma once

#include "device/CScanner.h"
#include "scan/CImageProcess.h"

#include "InquiryFixture.h"

#include <gtest/gtest.h>

#include <vector>

struct StageListProbe : CScanner {
    using CScanner::CScanner;

    void SetInquiry(const LX_InquiryData_UNION& inquiry)
    {
        const LX_InquiryDataEAT_VER2 eat{};
        ASSERT_TRUE(SetInquiryData(&inquiry, &eat));
    }
    // The stored reply, for fields an open would not have let through.
    LX_InquiryData_UNION& StoredInquiry() { return m_Inquiry; }
    // The host's record, the device's as the rules would leave it, and the counters.
    void SetJob(const SCANPARAMETER_UNION& host, const SCANPARAMETER_UNION& device)
    {
        m_APScanParameter = host;
        m_NewScanParameter = device;
        m_dwDeviceLineCount = static_cast<uint32_t>(device.LineNum);
    }
    void SetCuts(uint32_t dwLeft, uint32_t dwRight, uint32_t dwTop)
    {
        m_dwLeftCut = dwLeft;
        m_dwRightCut = dwRight;
        m_dwTopCut = dwTop;
    }
    void SetScaling(bool blScaling) { m_blScaling = blScaling; }
    void SetLines(uint32_t dwCount, uint32_t dwAdded)
    {
        m_dwDeviceLineCount = dwCount;
        m_dwAddedLines = dwAdded;
    }
};

struct StageList {
    uint32_t dwCount = 0;
    const CImageProcess_InitializeParameter* pList = nullptr;

    std::vector<uint32_t> Codes() const
    {
        std::vector<uint32_t> codes;
        for (uint32_t i = 0; i < dwCount; ++i)
            codes.push_back(pList[i].dwStageCode);
        return codes;
    }
    template <class T> const T& Record(uint32_t i) const { return *static_cast<const T*>(pList[i].pParameter); }
    // The first stage of a code; fails the test when there is none.
    template <class T> const T& Find(uint32_t dwCode) const
    {
        for (uint32_t i = 0; i < dwCount; ++i)
            if (pList[i].dwStageCode == dwCode)
                return Record<T>(i);
        ADD_FAILURE() << "no stage " << dwCode;
        static const T empty{};
        return empty;
    }
    // The list makes a chain.
    bool Builds() const
    {
        CImageProcess chain;
        return chain.Initialize(dwCount, pList);
    }
};

inline StageList ImageList(const CScanner& scanner, uint32_t dwSide = 0)
{
    StageList l;
    scanner.GetImageProcessVariable(dwSide, &l.dwCount, &l.pList);
    return l;
}
inline StageList BackgroundList(const CScanner& scanner) { return ImageList(scanner, 2); }
inline StageList IRUVList(const CScanner& scanner)
{
    StageList l;
    scanner.GetIRUVImageProcessVariable(&l.dwCount, &l.pList);
    return l;
}

// A record of a mode and depth over a page of 2400 x 3000 pixels at 300 dpi.
inline SCANPARAMETER_UNION ScanRecord(uint32_t dwMode, uint8_t bBits, int32_t lPixels = 2400)
{
    SCANPARAMETER_UNION p{};
    p.Version = 200;
    p.Size = sizeof p;
    p.BaseRes = 300;
    p.ScanMode = dwMode;
    p.BitsPerPixel = bBits;
    p.XRes = 300;
    p.YRes = 300;
    p.Width = lPixels;
    p.Length = 3000;
    p.PixelNum = lPixels;
    p.LineNum = 3000;
    p.BytesPerLine = static_cast<int32_t>(int64_t(lPixels) * bBits / 8);
    return p;
}
