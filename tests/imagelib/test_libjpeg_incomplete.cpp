// Beside this program lies a "libjpeg-turbo.so" that lacks one of the bound
// functions: nothing of it stays bound, libjpeg-turbo is off for the
// process, and the own codec does the work.
#include "JpegStreams.h"
#include "OwnEncode.h"

#include "imagelib/Interface.h"
#include "imagelib/JPGJpeg.h"
#include "imagelib/JPGLibJPEG.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

namespace {

// Loads the library against the incomplete stub, checks the switch and the log, then sends one
// page through JpegEncoder and JpegDecoder. The encoded stream must equal a direct jpgEncoder call
// byte for byte, and the decoded pixels must come close to the reference decoder's. A second
// InitializeLib at the end shows that a restart leaves the switch at 0.
TEST(LibJPEGIncomplete, OwnCodecServes)
{
    TestDir dir;
    // Must come before InitializeLib, since the messages searched for below are written while the
    // library loads.
    ASSERT_TRUE(jpgSetDebugInfo(1, dir.path().c_str()));
    ASSERT_EQ(InitializeLib(nullptr), 0);
    EXPECT_EQ(jpgQZIsLibJPEGLoaded(), 0);
    EXPECT_EQ(jpgDoRunLibJPEG(0), 0);
    const std::string log = TestDir::Read(dir / QZ_LOG_FILE);
    for (const char* pszLine : {"Load libjpeg.\n", "Warning!!Load libjpeg functions failed! ",
                                "libjpeg-turbo.so\n", "Load libjpeg failed! Disable libjpeg...\n"})
        EXPECT_NE(log.find(pszLine), std::string::npos) << pszLine;

    const SyntheticImage page = PageFor(50, 34, 24, 1);
    NIDATA ni = EncodeRecord(50, 34, 24, 4, 0x1A);
    unsigned char* pOut = nullptr;
    uint64_t ulSize = 0;
    long lStatus = -1;
    ASSERT_EQ(JpegEncoder(const_cast<unsigned char*>(page.data.data()), &pOut, &ni, &ulSize, &lStatus), 0);
    const Bytes stream(pOut, pOut + ulSize);
    FreeMemory(pOut);
    pOut = nullptr;
    // Byte equality needs the same settings as the record: 150 is the line stride, 50 pixels x 3
    // bytes.
    EXPECT_EQ(jpgEncoder(page.data.data(), &pOut, 0, 0x1A, 24, 1, 50, 34, 150, 0, 0, &ulSize, &lStatus), 0);
    EXPECT_EQ(stream, Bytes(pOut, pOut + ulSize));
    FreeMemory(pOut);

    // The zeroed record asks for no strip, so one call must return the whole page.
    NIDATA d{};
    unsigned char* pLines = nullptr;
    uint64_t ulIn = stream.size();
    EXPECT_EQ(JpegDecoder(const_cast<unsigned char*>(stream.data()), &pLines, &d, &ulIn, &lStatus), 0);
    EXPECT_EQ(d.InImage.Pixel, 50u);
    const RefDecoded ref = RefDecode(stream.data(), stream.size());
    // Psnr reads this many bytes from pLines, 50 x 34 x 3 = 5100, so a size mismatch has to stop
    // the test first.
    ASSERT_EQ(ref.pixels.size(), page.data.size());
    EXPECT_GT(Psnr(pLines, ref.pixels.data(), ref.pixels.size()), 35.0) << "the own decoder's pixels";
    FreeMemory(pLines);

    // The binding's own calls refuse while nothing is bound.
    uint8_t byId = 0;
    EXPECT_EQ(jpgLibJPEGEncoderInitialize(&byId, 0x1A, 1, 24, 50, 34, 300, 300, &lStatus), -4005);
    EXPECT_EQ(lStatus, -1015);
    TerminateLib();
    ASSERT_EQ(InitializeLib(nullptr), 0);
    EXPECT_EQ(jpgDoRunLibJPEG(0), 0);
    TerminateLib();
}

} // namespace
