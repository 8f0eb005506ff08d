// The USB transport under the real libusb, against device models on an
// emulated USB bus (umockdev). The programs run under umockdev-wrapper.
#pragma once

#include "SimDevice.h"
#include "DeviceTestSupport.h"
#include "SimUsb.h"

#include "device/UsbIOLibUsb_10Seams.h"
#include "device/UsbIOLibUsb_10.h"
#include "support/SimUsbRecord.h"

#include <gtest/gtest.h>

#include <memory>

class UsbTest : public ::testing::Test {
protected:
    // Short enough for tests, long enough to measure.
    static constexpr unsigned kWakeUpWaitMs = 20;

    void SetUp() override
    {
        bus = std::make_unique<lxsim::SimUsbBus>();
        ASSERT_TRUE(bus->InMockEnvironment()) << "run the USB tests under umockdev-wrapper";
        LxSeamSetUsbWakeUpWait(&kWakeUpWaitMs);
    }
    void TearDown() override
    {
        io.reset();
        // Every holder gave its context reference back.
        EXPECT_EQ(CUsbIO::iLibusbAttachCount, 0);
        EXPECT_EQ(CUsbIO::pContext, nullptr);
        bus.reset();
        LxSeamSetUsbWakeUpWait(nullptr);
    }

    lxsim::SimUsbDevice* Plug(lxsim::SimDevice& device, uint32_t dwCapabilities = lxsim::kSimUsbCapsSplit,
                              lxsim::SimUsbStart start = lxsim::SimUsbStart::Configured)
    {
        lxsim::SimUsbDevice* p = bus->AddDevice(device, dwCapabilities, start);
        EXPECT_NE(p, nullptr);
        return p;
    }

    std::unique_ptr<IoObject> Open(const lxsim::SimDevice& device, bool blWithSerial = true)
    {
        LxDrvDeviceInformation r = SimUsbRecord(device, blWithSerial);
        return std::unique_ptr<IoObject>(CUsbIO::Create(&r, kTestCtrlID));
    }

    std::unique_ptr<lxsim::SimUsbBus> bus;
    std::unique_ptr<IoObject> io;
};
