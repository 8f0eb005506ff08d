// The service exports as a host calls them, liblxdrv.so loaded with dlopen,
// over both transports: the simulated scanner on the direct link and as an
// emulated USB device. One row per export: its result and what the scanner
// was asked.
#include "HostDriver.h"
#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimScannerProfile.h"
#include "SimServiceUnit.h"
#include "SimUsb.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCtrl = 0x4321;

struct Transport {
    const char* pszName;
    bool blUsb;
};

void PrintTo(const Transport& t, std::ostream* os)
{
    *os << t.pszName;
}

class ServiceHostTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Driver().IsLoaded()) << Driver().Error();
        ASSERT_TRUE(bus.InMockEnvironment()) << "run the host tests under umockdev-wrapper";
        setenv("HOME", home.path().c_str(), 1);
        device.SetIds(LXDRV_TEST_VID, LXDRV_TEST_PID, "SIM0001");
        profile.blImprinter = true;
        profile.bStorageFlags = 0x3F;
        profile.ApplyTo(device);
        device.AttachUnit(unit);
        if (GetParam().blUsb) {
            ASSERT_NE(bus.AddDevice(device), nullptr);
        } else {
            ASSERT_TRUE(server.Start());
            ASSERT_TRUE(lxsim::WriteKTNDeviceFile(home.path(), device, server.Port()));
        }
        ASSERT_EQ(Driver().InitializeDriver(kCtrl), 0);
        ASSERT_EQ(Driver().InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
    }
    void TearDown() override
    {
        Driver().TerminateDriver(kCtrl);
        server.Stop();
    }

    // The reads and sends the scanner received: direction, data type, length.
    std::vector<std::string> Transcript() const
    {
        std::vector<std::string> out;
        for (const lxsim::Bytes& c : device.Commands()) {
            char sz[32];
            std::snprintf(sz, sizeof sz, "%02X %u %u", c[0], c[3] << 8 | c[4],
                          static_cast<unsigned>(c[7]) << 24 | c[8] << 16 | c[9] << 8 | c[10]);
            out.push_back(sz);
        }
        return out;
    }

    TestDir home;
    lxsim::SimScannerProfile profile;
    lxsim::SimDevice device;
    std::shared_ptr<lxsim::SimServiceUnit> unit = std::make_shared<lxsim::SimServiceUnit>();
    lxsim::SimDirectLinkServer server{device};
    lxsim::SimUsbBus bus;
    uint32_t dwHandle = 0;
};

struct Row {
    const char* name;
    std::function<long(LxDriverLibrary&, uint32_t*)> call;
    long lExpected;
    std::vector<std::string> transcript;
};

} // namespace

TEST_P(ServiceHostTest, EveryServiceExportReachesTheScanner)
{
    static LX_Imprinter_Ability ability;
    static uint8_t storage[256];
    static uint32_t dwStorageSize;
    const Row rows[] = {
        {"LXSetImprinterParameter",
         [](LxDriverLibrary& d, uint32_t* h) {
             LX_Imprinter_Parameter param{};
             return d.SetImprinterParameter(kCtrl, h, &param, nullptr, nullptr, nullptr, nullptr);
         },
         0, {"AA 515 8"}},
        {"LXGetImprinterAbility",
         [](LxDriverLibrary& d, uint32_t* h) {
             LX_Imprinter_Ability* p = &ability;
             return d.GetImprinterAbility(kCtrl, h, &p);
         },
         0, {"A8 513 71"}},
        {"LXInternalStorage",
         [](LxDriverLibrary& d, uint32_t* h) {
             dwStorageSize = 4;
             return d.InternalStorage(kCtrl, h, 2, storage, &dwStorageSize);
         },
         0, {"A8 215 11"}},
    };
    for (const Row& r : rows) {
        device.ClearLog();
        EXPECT_EQ(r.call(Driver(), &dwHandle), r.lExpected) << r.name;
        EXPECT_EQ(Transcript(), r.transcript) << r.name;
    }
    EXPECT_EQ(+ability.wVersion, 200);
    EXPECT_EQ(+ability.wSize, 121);
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceHostTest,
                         ::testing::Values(Transport{"DirectLink", false}, Transport{"Usb", true}),
                         [](const ::testing::TestParamInfo<Transport>& info) { return info.param.pszName; });
