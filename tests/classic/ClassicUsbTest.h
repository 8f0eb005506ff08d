// lxlld's command object and USB transport under the real libusb, against
// classic-protocol device models on the emulated bus (umockdev). The programs
// run under umockdev-wrapper.
#pragma once

#include "SimClassicDevice.h"
#include "SimUsb.h"

#include "classic/LXLLDGlobals.h"
#include "classic/io/CUsbIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

constexpr uint16_t kTestVendor = LXLLD_TEST_VID;
constexpr uint16_t kTestProduct = 0x0F08;   // a row of the table

inline LxDrvDeviceInformation TestRecord(uint16_t wVendor = kTestVendor, uint16_t wProduct = kTestProduct,
                                         const char* pszSerial = "")
{
    LxDrvDeviceInformation r{};
    r.dwInterface = LXLLD_INTERFACE_USB;
    r.wVendorID = wVendor;
    r.wProductID = wProduct;
    strncpy(r.szSerialNumber, pszSerial, sizeof(r.szSerialNumber) - 1);
    return r;
}

class ClassicUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = std::make_unique<lxsim::SimUsbBus>();
        ASSERT_TRUE(bus->InMockEnvironment()) << "run the USB tests under umockdev-wrapper";
        device.SetIds(kTestVendor, kTestProduct);
    }
    void TearDown() override
    {
        pIo = nullptr;
        io.reset();
        EXPECT_EQ(CUsbIO::iContextUses, 0);
        bus.reset();
    }

    lxsim::SimUsbDevice* Plug(lxsim::SimClassicDevice& d)
    {
        targets.push_back(std::make_unique<lxsim::SimClassicUsb>(d));
        lxsim::SimUsbDevice* p = bus->AddDevice(*targets.back());
        EXPECT_NE(p, nullptr);
        return p;
    }
    // The transport open on the device and its journal empty.
    lxsim::SimUsbDevice* Open()
    {
        lxsim::SimUsbDevice* p = Plug(device);
        LxDrvDeviceInformation r = TestRecord();
        io.reset(static_cast<CUsbIO*>(CUsbIO::Create(&r)));
        EXPECT_NE(io, nullptr);
        pIo = io.get();
        device.ClearJournal();
        return p;
    }

    // A device of its own for a fault that leaves its exchange broken, and
    // the transport open on it by its serial number.
    lxsim::SimClassicDevice& OpenFresh(const char* pszSerial)
    {
        fresh.push_back(std::make_unique<lxsim::SimClassicDevice>());
        lxsim::SimClassicDevice& d = *fresh.back();
        d.SetIds(kTestVendor, kTestProduct);
        d.SetSerial(pszSerial);
        Plug(d);
        pIo = nullptr;
        io.reset();
        LxDrvDeviceInformation r = TestRecord(kTestVendor, kTestProduct, pszSerial);
        io.reset(static_cast<CUsbIO*>(CUsbIO::Create(&r)));
        EXPECT_NE(io, nullptr);
        pIo = io.get();
        return d;
    }

    std::vector<std::unique_ptr<lxsim::SimClassicDevice>> fresh;
    lxsim::SimClassicDevice device;
    std::vector<std::unique_ptr<lxsim::SimClassicUsb>> targets;
    std::unique_ptr<lxsim::SimUsbBus> bus;
    std::unique_ptr<CUsbIO> io;
};
