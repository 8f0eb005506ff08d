// The command layer of mobudrv under the real libusb, against classic-protocol
// device models on an emulated USB bus (umockdev). The programs run under
// umockdev-wrapper.
#pragma once

#include "SimClassicDevice.h"
#include "SimUsb.h"

#include "single/LxLibUsb.h"
#include "single/MobuCommand.h"
#include "single/MobuGlobals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class MobuUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = std::make_unique<lxsim::SimUsbBus>();
        ASSERT_TRUE(bus->InMockEnvironment()) << "run the USB tests under umockdev-wrapper";
        device.SetIds(kMobuVendorID, kMobuProductID);
        MobuSetErrCode(0);
    }
    void TearDown() override
    {
        Terminate();
        EXPECT_EQ(pLxLibUsb.blOpened, 0);
        bus.reset();
    }

    lxsim::SimUsbDevice* Plug(lxsim::SimClassicDevice& d, lxsim::SimUsbStart start = lxsim::SimUsbStart::Configured)
    {
        targets.push_back(std::make_unique<lxsim::SimClassicUsb>(d));
        lxsim::SimUsbDevice* p = bus->AddDevice(*targets.back(), lxsim::kSimUsbCapsSplit, start);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // The device found and its journal empty.
    lxsim::SimUsbDevice* Open()
    {
        lxsim::SimUsbDevice* p = Plug(device);
        EXPECT_TRUE(FindScanner());
        device.ClearJournal();
        return p;
    }

    lxsim::SimClassicDevice device;
    std::vector<std::unique_ptr<lxsim::SimClassicUsb>> targets;
    std::unique_ptr<lxsim::SimUsbBus> bus;
};

// A configuration of one interface with the given endpoints.
inline lxsim::Bytes MobuConfig(std::vector<lxsim::SimInterface::Endpoint> endpoints)
{
    return lxsim::BuildConfigDescriptor({{0xFF, std::move(endpoints)}});
}
