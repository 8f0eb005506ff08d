// The image exports of liblxdrv.so, loaded with dlopen as a host does, called
// with records a careless or hostile host writes: sizes that cannot be real,
// wanted outputs past the limits, pitches below a row, with the debug memory
// test and the strip dumps on. Each call fails at once with its pair or
// succeeds within the bytes the record tells the host to provide (under
// ASan+UBSan every read and write outside them is a failure).
#include "imagelib/Interface.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct ImageLibrary {
    void* pModule = dlopen(LXDRV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    template <class P>
    P Bind(const char* pszName) const
    {
        return pModule ? reinterpret_cast<P>(dlsym(pModule, pszName)) : nullptr;
    }
#define LX_BIND(member, name) decltype(&::name) member = Bind<decltype(&::name)>(#name)
    LX_BIND(Initialize, InitializeLib);
    LX_BIND(Terminate, TerminateLib);
    LX_BIND(SetDebug, SetDebugMode);
    LX_BIND(Free, FreeMemory);
    LX_BIND(Encoder, JpegEncoder);
    LX_BIND(EncoderEXIF, JpegEncoderEXIF);
    LX_BIND(Decoder, JpegDecoder);
    LX_BIND(DecoderEXIF, JpegDecoderEXIF);
    LX_BIND(Crop, JpegCrop);
    LX_BIND(CropEx, JpegCropEx);
    LX_BIND(CropCont, JpegCropCont);
    LX_BIND(CropContEx, JpegCropContEx);
#undef LX_BIND

    bool Complete() const
    {
        return Initialize && Terminate && SetDebug && Free && Encoder && EncoderEXIF && Decoder && DecoderEXIF &&
               Crop && CropEx && CropCont && CropContEx;
    }
};

ImageLibrary& Lib()
{
    static ImageLibrary lib;   // stays loaded for the process
    return lib;
}

// A gray or colour image record for the encoder and the crop calls, JPEG
// output unless blRaw.
NIDATA Record(uint32_t dwPixel, uint32_t dwLine, uint32_t dwPitch, uint8_t byBits = 8, bool blRaw = false)
{
    NIDATA ni{};
    ni.InImage.ScanType = 1;
    ni.InImage.ScanMode = byBits == 8 ? 2 : 4;
    ni.InImage.BitsPerPixel = byBits;
    ni.InImage.SamplePerPixel = byBits == 8 ? 1 : 3;
    ni.InImage.Pixel = dwPixel;
    ni.InImage.Line = dwLine;
    ni.InImage.BytesPerLine = dwPitch;
    ni.InImage.XRes = ni.InImage.YRes = 300;
    ni.InImage.CurPages = 1;
    const uint8_t byCompression = blRaw ? 0 : QZ_COMPRESSION_JPEG;
    ni.OutImage.OutMode = uint16_t((blRaw ? 0 : QZ_OUTMODE_JPEG) | (byBits == 8 ? 2 : 4));
    ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = byCompression;
    ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = 0x1A;
    return ni;
}

NIDATA FixedSize(NIDATA ni, uint32_t dwWidth, uint32_t dwHeight)
{
    ni.OutImage.AutoCrop = 0x04;
    ni.OutImage.ImageWidth = dwWidth;
    ni.OutImage.ImageHeight = dwHeight;
    return ni;
}

// A gray 16 x 16 page, its lines dwPitch apart (a row when the pitch is below it).
Bytes GrayPage(uint32_t dwPitch, size_t nBytes)
{
    Bytes b(nBytes);
    const uint32_t dwStep = dwPitch >= 16 ? dwPitch : 16;
    for (size_t i = 0; i < nBytes; ++i)
        b[i] = uint8_t((i % dwStep) * 16 + (i / dwStep) * 3);
    return b;
}

struct Call {
    long lMsg = 1, lStatus = 1;
    unsigned char* pDes = nullptr;
    uint64_t ulSize = 0;
    int32_t nLines = 0;
};

struct Case {
    const char* pszWhat;
    uint32_t dwDebugLevel;
    std::function<void(Call&)> call;
    long lMsg, lStatus;
};

class HostImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Lib().Complete()) << dlerror();
        ASSERT_EQ(Lib().Initialize(nullptr), 0);
    }
    void TearDown() override
    {
        Lib().SetDebug(0, m_dir.path().c_str());
        Lib().Terminate();
    }
    void Run(const Case* pCases, size_t nCases)
    {
        for (size_t i = 0; i < nCases; ++i) {
            const Case& c = pCases[i];
            SCOPED_TRACE(c.pszWhat);
            Lib().SetDebug(c.dwDebugLevel, m_dir.path().c_str());
            Call call;
            c.call(call);
            EXPECT_EQ(call.lMsg, c.lMsg);
            EXPECT_EQ(call.lStatus, c.lStatus);
            if (c.lMsg != 0) {
                EXPECT_EQ(call.pDes, nullptr);
            }
            Lib().Free(call.pDes);
        }
    }
    TestDir m_dir;
};

constexpr uint32_t kMemoryTest = 9;          // the debug memory test reads and writes the last byte counted
constexpr uint32_t kDumps = 0x4000000F;      // raw dumps at the full level, the strip dumps among them

TEST_F(HostImageTest, EncoderRecords)
{
    Bytes small(256, 0x80);
    const EXIFImageInfo texts{};
    const Case cases[] = {
        {"extent past the address space", kMemoryTest,
         [&](Call& c) {
             NIDATA ni = Record(2639859216u, 4120658114u, 4000000000u);
             c.lMsg = Lib().Encoder(small.data(), &c.pDes, &ni, &c.ulSize, &c.lStatus);
         },
         QZ_MSG_BAD_PARAMETER, QZ_STATUS_BAD_NIDATA},
        {"EXIF: extent past the address space", kMemoryTest,
         [&](Call& c) {
             NIDATA ni = Record(2639859216u, 4120658114u, 4000000000u);
             EXIFImageInfo in = texts;
             c.lMsg = Lib().EncoderEXIF(small.data(), &c.pDes, &ni, &in, &c.ulSize, &c.lStatus);
         },
         QZ_MSG_BAD_PARAMETER, QZ_STATUS_BAD_NIDATA},
        {"corner far into the buffer", kMemoryTest,
         [&](Call& c) {
             NIDATA ni = Record(4294967295u, 4294967295u, 4294967295u, 32);
             ni.InImage.x = ni.InImage.y = 65535;
             c.lMsg = Lib().Encoder(small.data(), &c.pDes, &ni, &c.ulSize, &c.lStatus);
         },
         QZ_MSG_BAD_PARAMETER, QZ_STATUS_BAD_NIDATA},
    };
    Run(cases, std::size(cases));
}

// A pitch below a row is raised to the row by the coders; the memory test
// counts the bytes at the same pitch, so the host provides 16 rows here.
TEST_F(HostImageTest, PitchBelowARowReadsOnlyTheRowsCounted)
{
    for (uint32_t dwPitch : {0u, 2u, 15u}) {
        SCOPED_TRACE(dwPitch);
        Lib().SetDebug(kMemoryTest, m_dir.path().c_str());
        const Bytes page = GrayPage(dwPitch, 16 * 16);
        for (bool blExif : {false, true}) {
            NIDATA ni = Record(16, 16, dwPitch);
            Call c;
            EXIFImageInfo texts{};
            c.lMsg = blExif ? Lib().EncoderEXIF(const_cast<uint8_t*>(page.data()), &c.pDes, &ni, &texts, &c.ulSize,
                                                &c.lStatus)
                            : Lib().Encoder(const_cast<uint8_t*>(page.data()), &c.pDes, &ni, &c.ulSize, &c.lStatus);
            EXPECT_EQ(c.lMsg, 0);
            EXPECT_EQ(c.lStatus, 0);
            EXPECT_GT(c.ulSize, 0u);
            Lib().Free(c.pDes);
        }
    }
}

TEST_F(HostImageTest, CropRecords)
{
    Bytes small(256, 0x80);
    // A strip of pitch 2 as the host gives it: 15 steps of 2 bytes and one row.
    Bytes narrow = GrayPage(2, 15 * 2 + 16);
    const Case cases[] = {
        {"strip extent past the address space", kMemoryTest,
         [&](Call& c) {
             NIDATA ni = Record(3264034928u, 4294967292u, 3264034928u);
             c.lMsg = Lib().Crop(small.data(), nullptr, &ni, &c.ulSize, &c.lStatus, 0, &c.nLines);
         },
         QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER},
        {"colour strip wider than its pitch", 0,
         [&](Call& c) {
             NIDATA ni = Record(2054314052u, 1, 3, 24);
             c.lMsg = Lib().CropEx(small.data(), &c.pDes, &ni, nullptr, &c.ulSize, &c.lStatus, 0, &c.nLines);
         },
         QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER},
        {"pitch below the row, strip dumps on", kDumps,
         [&](Call& c) {
             NIDATA ni = Record(16, 16, 2);
             c.lMsg = Lib().Crop(narrow.data(), nullptr, &ni, &c.ulSize, &c.lStatus, 0, &c.nLines);
         },
         QZ_MSG_BAD_PARAMETER, QZ_STATUS_WRONG_PARAMETER},
        {"fixed size past the limits, raw output", kMemoryTest,
         [&](Call& c) {
             NIDATA ni = FixedSize(Record(16, 16, 16, 8, true), 159764540u, 1812621930u);
             c.lMsg = Lib().CropEx(small.data(), &c.pDes, &ni, nullptr, &c.ulSize, &c.lStatus, 0, &c.nLines);
         },
         QZ_MSG_NOT_SUPPORTED, -1008},
        {"fixed size past the limits, JPEG output", kMemoryTest,
         [&](Call& c) {
             NIDATA ni = FixedSize(Record(16, 16, 16), 159764540u, 1812621930u);
             c.lMsg = Lib().Crop(small.data(), &c.pDes, &ni, &c.ulSize, &c.lStatus, 0, &c.nLines);
         },
         QZ_MSG_NOT_SUPPORTED, -1008},
        {"fixed size one line past the limit", 0,
         [&](Call& c) {
             NIDATA ni = FixedSize(Record(16, 16, 16, 8, true), 16, 65521);
             c.lMsg = Lib().CropCont(small.data(), &c.pDes, &ni, &c.ulSize, &c.lStatus, 0, nullptr, 0, 0,
                                     &c.nLines);
         },
         QZ_MSG_NOT_SUPPORTED, -1008},
        {"fixed size one column past the limit", 0,
         [&](Call& c) {
             NIDATA ni = FixedSize(Record(16, 16, 16, 8, true), 65536, 16);
             c.lMsg = Lib().CropContEx(small.data(), &c.pDes, &ni, nullptr, &c.ulSize, &c.lStatus, 0, nullptr, 0,
                                       0, &c.nLines);
         },
         QZ_MSG_NOT_SUPPORTED, -1008},
    };
    Run(cases, std::size(cases));
}

// A strip that would make the page taller than its 32-bit line count is
// refused before a byte of it is read (its buffer is reserved without access).
TEST_F(HostImageTest, PageTallerThanItsLineCountIsRefused)
{
    const Bytes first = GrayPage(1, 100000);
    NIDATA ni = Record(1, 100000, 1);
    ni.InImage.XRes = ni.InImage.YRes = 65535;   // short of the long-page mark
    Call c;
    c.lMsg = Lib().Crop(const_cast<uint8_t*>(first.data()), nullptr, &ni, &c.ulSize, &c.lStatus, 0, &c.nLines);
    ASSERT_EQ(c.lMsg, 0);
    const size_t nHuge = size_t(INT32_MAX) - 1100;   // a node may take it, the page's count not
    void* pHuge = mmap(nullptr, nHuge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pHuge, MAP_FAILED);
    ni.InImage.Line = uint32_t(nHuge);
    c.lMsg = Lib().Crop(static_cast<uint8_t*>(pHuge), nullptr, &ni, &c.ulSize, &c.lStatus, 0, &c.nLines);
    EXPECT_EQ(c.lMsg, QZ_MSG_BAD_PARAMETER);
    EXPECT_EQ(c.lStatus, QZ_STATUS_WRONG_PARAMETER);
    munmap(pHuge, nHuge);
}

// A fixed size at the limits is made, strip by strip.
TEST_F(HostImageTest, FixedSizeAtTheLimitsIsMade)
{
    const Bytes page = GrayPage(16, 256);
    NIDATA ni = FixedSize(Record(16, 16, 16, 8, true), 16, 65520);
    int32_t nTotal = 0;
    for (int i = 0; i < 100; ++i) {
        Call c;
        c.lMsg = Lib().CropEx(i == 0 ? const_cast<uint8_t*>(page.data()) : nullptr, &c.pDes, &ni, nullptr, &c.ulSize,
                              &c.lStatus, 0, &c.nLines);
        ASSERT_EQ(c.lMsg, 0);
        nTotal += c.nLines;
        Lib().Free(c.pDes);
        if (c.lStatus != QZ_STATUS_MORE_STRIPS) {
            EXPECT_EQ(c.lStatus, 0);
            break;
        }
    }
    EXPECT_EQ(nTotal, 65520);
}

TEST_F(HostImageTest, DecoderRecords)
{
    const Bytes garbage(64, 0xA5);
    const Case cases[] = {
        {"record of impossible sizes, garbage stream", kMemoryTest,
         [&](Call& c) {
             NIDATA ni = Record(4294967295u, 4294967295u, 4294967295u);
             ni.OutImage.OutMode = 4;
             c.ulSize = garbage.size();
             c.lMsg = Lib().Decoder(const_cast<uint8_t*>(garbage.data()), &c.pDes, &ni, &c.ulSize, &c.lStatus);
         },
         QZ_MSG_CODEC, QZ_STATUS_WRONG_PARAMETER},
        {"EXIF: record of impossible sizes, garbage stream", kMemoryTest,
         [&](Call& c) {
             NIDATA ni = Record(4294967295u, 4294967295u, 4294967295u);
             EXIFImageInfo texts{};
             c.ulSize = garbage.size();
             c.lMsg = Lib().DecoderEXIF(const_cast<uint8_t*>(garbage.data()), &c.pDes, &ni, &texts, &c.ulSize,
                                        &c.lStatus);
         },
         QZ_MSG_CODEC, QZ_STATUS_WRONG_PARAMETER},
    };
    Run(cases, std::size(cases));
}

} // namespace
