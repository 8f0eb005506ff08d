// The device manager, the selection and the service calls in the test's
// process, over the real USB path (umockdev): the manager matches the
// emulated devices against test rows, whose model objects carry the
// features a test gives them, and opens them with a transport that may
// report an endorser and sends its endorser commands through DoIo.
#pragma once

#include "ClassicUsbTest.h"

#include "classic/CScannerManagerSeams.h"
#include "classic/LXLLDClockSeams.h"
#include "classic/LXLLDGlobals.h"
#include "classic/lxlld_api.h"
#include "classic/scan/CScanner.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// The features of the next model object the test rows make.
inline std::vector<Device_Features>& TestFeatures()
{
    static std::vector<Device_Features> features;
    return features;
}

inline CScanner* CreateTestModel()
{
    std::vector<Device_Features> list = TestFeatures();
    list.push_back(DF_End);
    return new CScanner(list.data());
}

// The USB transport with an endorser (and imprinter) of the test's choosing.
class EndorserUsbIO : public CUsbIO {
public:
    static IoObject* Create(LxDrvDeviceInformation* pInfo)
    {
        auto* p = new EndorserUsbIO();
        if (!p->InitializeDevice(pInfo)) {
            delete p;
            return nullptr;
        }
        return p;
    }
    uint8_t GetEndorserStatus() override { return Settings().bEndorser; }
    uint8_t GetImprinterStatus() override { return Settings().bImprinter; }
    bool EndorserInquiry(void* pBuffer, uint32_t dwLength) override
    {
        memset(pBuffer, 0, dwLength);
        memcpy(pBuffer, Settings().inquiry, std::min<size_t>(dwLength, sizeof Settings().inquiry));
        return true;
    }
    bool EndoserDoIo(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t dwOut) override
    {
        return DoIo(pbBlock, pBuffer, dwIn, dwOut);
    }

    struct Endorser {
        uint8_t bEndorser = 0;
        uint8_t bImprinter = 0;
        uint8_t inquiry[96] = {};
    };
    static Endorser& Settings()
    {
        static Endorser e;
        return e;
    }
};

// The fixed local time of the tests: 2031-03-04 05:06:07.
inline std::tm TestTime()
{
    std::tm t{};
    t.tm_year = 2031 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    return t;
}

// A command as the tests name it: "12 5" (INQUIRY of 5 bytes), "28 69/0A0D 128"
// (READ of type, qualifier, length), "2A A8/0000 9", "03" and others by opcode.
inline std::string CommandText(const lxsim::Bytes& c)
{
    char sz[40];
    if (c[0] == 0x28 || c[0] == 0x2A)
        snprintf(sz, sizeof sz, "%02X %02X/%02X%02X %u", c[0], c[2], c[4], c[5],
                 unsigned(c[6] << 16 | c[7] << 8 | c[8]));
    else if (c[0] == 0x12)
        snprintf(sz, sizeof sz, "12 %u", c[4]);
    else
        snprintf(sz, sizeof sz, "%02X", c[0]);
    return sz;
}

inline std::vector<std::string> CommandTexts(const lxsim::SimClassicDevice& d)
{
    std::vector<std::string> v;
    for (const lxsim::Bytes& c : d.Commands())
        v.push_back(CommandText(c));
    return v;
}

// The target id text of a test device with that serial number.
inline std::string UsbName(const char* pszSerial)
{
    char sz[64];
    snprintf(sz, sizeof sz, "usb:0x%04X:0x%04X%s%s", kTestVendor, kTestProduct, *pszSerial ? ":" : "", pszSerial);
    return sz;
}

class ClassicSelectTest : public ClassicUsbTest {
protected:
    void SetUp() override
    {
        ClassicUsbTest::SetUp();
        TestFeatures().clear();
        EndorserUsbIO::Settings() = {};
        LxSeamSetDeviceRows(kRows, kTransports);
        const std::tm t = TestTime();
        LxSeamSetClassicLocalTime(&t);
        InitializeDriver();
        szTargetDeviceName[0] = '\0';
        blTavorCheck = 0;
    }
    void TearDown() override
    {
        TerminateDriver();
        szTargetDeviceName[0] = '\0';
        LxSeamSetDeviceRows(nullptr, nullptr);
        LxSeamSetClassicLocalTime(nullptr);
        ClassicUsbTest::TearDown();
    }

    // The device plugged in and made current with the features given.
    bool Select(std::vector<Device_Features> features = {})
    {
        TestFeatures() = std::move(features);
        Plug(device);
        const bool blOk = InitializeScanner();
        device.ClearJournal();
        return blOk;
    }

    static inline const CDeviceDescription kRows[] = {
        {LXLLD_KIND_USB, "CTestModel", &CreateTestModel, kTestVendor, kTestProduct},
        {},
    };
    static inline const IoObjectEntry kTransports[] = {
        {&CUsbIO::GetDeviceList, &EndorserUsbIO::Create},
        {nullptr, nullptr},
    };
};
