// The driver's exported functions, called in the test's process, against the
// simulated network scanner over the real direct link on loopback. The
// device matches this build's device table row.
#pragma once

#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimScannerProfile.h"

#include "core/CDeviceDescription.h"
#include "core/CScannerManager.h"
#include "core/CScannerManagerScannerItem.h"
#include "core/lxapi.h"
#include "device/KTIOLinux_DirectLinkSeams.h"
#include "support/SimTranscript.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// No pause after a disconnect: every driver start and end makes one.
constexpr LxDirectLinkWaits kDriverTestWaits = {2000, 2000, 0};
constexpr uint32_t kTestCtrlId = 0x00001234;

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LxSeamSetDirectLinkWaits(&kDriverTestWaits);
        setenv("HOME", home.path().c_str(), 1);
        const auto& row = DeviceConfigurationArray[0].Ids.Usb;
        device.SetIds(row.wVendorID, row.wProductID, "SIM0001");
        profile.ApplyTo(device);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(lxsim::WriteKTNDeviceFile(home.path(), device, server.Port()));
    }
    void TearDown() override
    {
        LXTerminateDriver(0);
        server.Stop();
        LxSeamSetDirectLinkWaits(nullptr);
    }

    // The device's id text, as enumeration names it.
    std::string DeviceName() const
    {
        char sz[64];
        std::snprintf(sz, sizeof sz, "virtual:0x%04X:0x%04X:%s", device.VendorID(), device.ProductID(),
                      device.Serial().c_str());
        return sz;
    }

    // Starts the driver, opens the device, and empties the device's log.
    uint32_t StartAndOpen(uint32_t dwCtrlId = kTestCtrlId)
    {
        uint32_t dwHandle = 0;
        EXPECT_EQ(LXInitializeDriver(dwCtrlId), 0);
        EXPECT_EQ(LXInitializeDevice(dwCtrlId, nullptr, &dwHandle), 0);
        device.ClearLog();
        return dwHandle;
    }

    CScannerManagerScannerItem& Item(uint32_t dwHandle) const { return *pManager->GetTargetScannerItem(dwHandle); }

    std::vector<std::string> Transcript() const { return SimTranscript(device); }

    TestDir home;
    lxsim::SimScannerProfile profile;
    lxsim::SimDevice device;
    lxsim::SimDirectLinkServer server{device};
};

inline lxsim::SimFault CheckConditionOn(uint8_t bOpcode, int32_t iDataType, uint8_t bKey, uint16_t wCode = 0)
{
    lxsim::SimFault f;
    f.kind = lxsim::SimFaultKind::CheckCondition;
    f.bOpcode = bOpcode;
    f.iDataType = iDataType;
    f.sense = lxsim::SimSense::Code(bKey, wCode);
    return f;
}
