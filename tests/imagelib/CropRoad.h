// Drives pages through the crop exports as the driver's JPEG encode stage
// does: raw strips fed without an output pointer, then one call that hands
// out the page.
#pragma once

#include "imagelib/Interface.h"
#include "imagelib/JPGCrop.h"
#include "imagelib/JPGCropRoute.h"
#include "support/JpegReference.h"
#include "imagelib/debug.h"
#include "support/SyntheticPage.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// The encode stage's record: colour (24 bits) or gray, compact mode, JPEG
// output at the quality word, one-sided page.
inline NIDATA DriverRecord(int nWidth, int nBits, uint8_t byQuality, int nResolution, bool blCompact = true,
                           bool blJpegOut = true)
{
    NIDATA ni{};
    ni.InImage.ScanType = 1;
    ni.InImage.ScanMode = nBits == 8 ? 2 : 4;
    ni.InImage.BitsPerPixel = uint8_t(nBits);
    ni.InImage.SamplePerPixel = nBits == 8 ? 1 : 3;
    ni.InImage.Pixel = uint32_t(nWidth);
    ni.InImage.BytesPerLine = uint32_t(nWidth * nBits / 8);
    ni.InImage.XRes = ni.InImage.YRes = uint16_t(nResolution);
    ni.InImage.CurPages = 1;
    ni.OutImage.OutMode = uint16_t((blCompact ? QZ_OUTMODE_COMPACT : 0) | (blJpegOut ? QZ_OUTMODE_JPEG : 0) |
                                   (nBits == 8 ? 2 : 4));
    const uint8_t byCompression = blJpegOut ? QZ_COMPRESSION_JPEG : 0;
    ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = byCompression;
    ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = byQuality;
    return ni;
}

// Lines per strip of the encode stage: one pipe block of raw data.
constexpr int kDriverBlock = 0x40000;
inline int DriverStripLines(const NIDATA& ni) { return std::max(1, kDriverBlock / int(ni.InImage.BytesPerLine)); }

struct CropCallResult {
    long lMsg = 0, lStatus = 0;
    uint64_t ulSize = 0;
    int32_t nLines = 0;
};

// One strip fed (lines from nTop of a packed page).
inline CropCallResult FeedStrip(NIDATA& ni, const uint8_t* pPage, int nTop, int nLines)
{
    CropCallResult r;
    ni.InImage.Line = uint32_t(nLines);
    r.lMsg = JpegCrop(const_cast<uint8_t*>(pPage) + size_t(nTop) * ni.InImage.BytesPerLine, nullptr, &ni, &r.ulSize,
                      &r.lStatus, 0, &r.nLines);
    return r;
}

inline CropCallResult FeedPage(NIDATA& ni, const uint8_t* pPage, int nHeight, int nStripLines)
{
    CropCallResult r;
    for (int y = 0; y < nHeight && r.lMsg == 0 && r.lStatus == 0; y += nStripLines)
        r = FeedStrip(ni, pPage, y, std::min(nStripLines, nHeight - y));
    return r;
}

// The call that hands the page out (or its next strip) into a block the library allocates.
struct CropOutput : CropCallResult {
    std::vector<uint8_t> data;
};
inline CropOutput TakeOutput(NIDATA& ni, uint64_t ulRawSize = 0)
{
    CropOutput out;
    uint8_t* pDes = nullptr;
    out.lMsg = JpegCrop(nullptr, &pDes, &ni, &out.ulSize, &out.lStatus, 0, &out.nLines);
    const uint64_t n = out.ulSize ? out.ulSize : ulRawSize;
    if (pDes && n)
        out.data.assign(pDes, pDes + n);
    FreeMemory(pDes);
    return out;
}

// Lowest PSNR of any 16-line band between a decode and the page it came from.
inline double WorstBandPsnr(const RefDecoded& d, const SyntheticImage& page)
{
    double worst = 99.0;
    const size_t nRow = size_t(page.nWidth) * page.nBytesPerPixel;
    for (int y = 0; y < page.nHeight; y += 16) {
        const int n = std::min(16, page.nHeight - y);
        worst = std::min(worst, Psnr(&d.pixels[y * nRow], &page.data[y * nRow], n * nRow));
    }
    return worst;
}

inline int NodeCount(uint8_t byId)
{
    int n = 0;
    for (const jpgCropImage* p = jpgCrop[byId].pFirst; p; p = p->pNext)
        ++n;
    return n;
}

// The library started around each test, its log in a private folder.
class CropFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDebugMode(1, m_dir.path().c_str());
        InitializeLib(nullptr);
    }
    void TearDown() override { TerminateLib(); }
    std::string Log() const { return TestDir::Read(m_dir / QZ_LOG_FILE); }
    TestDir m_dir;
};

// The JFIF decodes in libjpeg-turbo without warnings to the page it was made from.
inline void ExpectJfifOfPage(const std::vector<uint8_t>& jfif, const SyntheticImage& page)
{
    const RefDecoded d = RefDecode(jfif.data(), jfif.size());
    ASSERT_TRUE(d.blOk) << d.strError;
    EXPECT_EQ(d.nWarnings, 0);
    ASSERT_EQ(d.nWidth, page.nWidth);
    ASSERT_EQ(d.nHeight, page.nHeight);
    // A piece placed 8 lines off shows as a band far below the rest.
    EXPECT_GT(WorstBandPsnr(d, page), 24.0);
}
