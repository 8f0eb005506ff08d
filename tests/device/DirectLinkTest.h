// A command object on the real direct-link transport, talking over loopback
// TCP to the simulated scanner.
#pragma once

#include "SimDevice.h"
#include "SimDirectLink.h"
#include "DeviceTestSupport.h"
#include "support/SimDirectLinkRecord.h"

#include "device/KTIOLinux_DirectLinkSeams.h"
#include "device/KTIOLinux_DirectLink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// Waits of the tests: generous where a test waits for an answer that comes,
// none after a disconnect.
constexpr LxDirectLinkWaits kTestWaits = {2000, 2000, 0};

class DirectLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LxSeamSetDirectLinkWaits(&kTestWaits);
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override
    {
        io.reset();
        server.Stop();
        LxSeamSetDirectLinkWaits(nullptr);
    }

    LxDrvDeviceInformation Record(uint32_t dwPiece = 0x20000) const
    {
        return SimDirectLinkRecord(device, server.Port(), dwPiece);
    }

    // Opens the command object; the log of the device starts empty after it.
    void Open(uint32_t dwPiece = 0x20000)
    {
        // The simulator serves one connection at a time: close the old one first.
        io.reset();
        LxDrvDeviceInformation r = Record(dwPiece);
        io.reset(CKTIO_DIRECTLINK::Create(&r, kTestCtrlID));
        ASSERT_NE(io, nullptr);
        device.ClearLog();
        server.ClearRequests();
    }

    lxsim::SimDevice device;
    lxsim::SimDirectLinkServer server{device};
    std::unique_ptr<IoObject> io;
};
