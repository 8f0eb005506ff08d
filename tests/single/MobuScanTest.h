// The scan calls of mobudrv in the test's process against the emulated
// classic scanner under umockdev, with the log in a folder of the test.
#pragma once

#include "MobuScanRequest.h"
#include "MobuUsbTest.h"
#include "SimClassicPage.h"
#include "support/TestDir.h"

#include "single/MobuApi.h"
#include "single/MobuLog.h"
#include "single/MobuLogSeams.h"
#include "single/MobuScan.h"

#include <cstring>
#include <string>

// The emulated scanner's record: width 2550 at 300 dpi, reads of 0x4000 bytes,
// over-scan announced with 8 and 4 pixels.
inline lxsim::Bytes ScanInquiry(const char* pszProduct = "SimClassic", uint16_t wWidth = 2550)
{
    lxsim::Bytes r = lxsim::SimClassicInquiry(pszProduct);
    r[81] = uint8_t(wWidth >> 8);
    r[82] = uint8_t(wWidth);
    r[61] = 0x92;       // 1, 8 and 16 bits per channel
    r[63] = 6;          // halftone patterns
    r[128] = 0x10;      // over-scan
    r[137] = 8;
    r[141] = 4;
    return r;
}

inline tagScanParameter ScanRequest(uint8_t bMode, uint8_t bBits, uint16_t wRes, uint16_t wPixels, uint16_t wLines)
{
    return MobuScanRequest(bMode, bBits, wRes, wPixels, wLines);
}

class MobuScanTest : public MobuUsbTest {
protected:
    void SetUp() override
    {
        MobuUsbTest::SetUp();
        conf = dir.Write("Debug.conf", "DebugLevel 3\nSavePath " + dir.path() + "/\n");
        MobuSeamSetDebugConfigFile(conf.c_str());
        ASSERT_TRUE(DebugInitialize());
        device.SetInquiry(ScanInquiry());
        NoCalibration();
        device.SetImageSource(&page);
        wiaflag = 0;
        gModelType = 0;
        gApplicationType = 0;
        Open();
    }
    void TearDown() override
    {
        device.SetImageSource(nullptr);
        MobuUsbTest::TearDown();
        MobuSeamSetDebugConfigFile(nullptr);
        gDebugLevel = 0;
    }
    // Calibration status byte 4.
    void CalibrationStatus(uint8_t b)
    {
        lxsim::Bytes status(kMobuCalibrationStatusSize, 0);
        status[4] = b;
        device.SetReadData(0x60, status);
    }
    void NoCalibration() { CalibrationStatus(3); }
    std::string Log(const char* pszFile = DebugFunctionFile) const { return TestDir::Read(dir / pszFile); }
    void ClearLogs() const
    {
        for (const char* psz : {DebugFunctionFile, DebugParamFile, DebugGammaTableFile})
            std::remove((dir / psz).c_str());
    }
    // READs of the image since the journal was cleared.
    size_t ImageReads() const
    {
        size_t n = 0;
        for (const lxsim::Bytes& c : device.Commands())
            n += c[0] == 0x28 && c[2] == 0;
        return n;
    }
    // The commands since the journal was cleared, without the ability reads.
    std::vector<lxsim::Bytes> DeviceCommands() const
    {
        std::vector<lxsim::Bytes> v;
        for (const lxsim::Bytes& c : device.Commands())
            if (c[0] != 0x12 && !(c[0] == 0x28 && c[2] == 0x69))
                v.push_back(c);
        return v;
    }

    TestDir dir;
    std::string conf;   // the seam keeps the pointer
    lxsim::SimClassicPage page;
};
