// The USB transport through the real libusb against emulated scanners.
#include "UsbTest.h"

#include "core/CDeviceDescription.h"
#include "core/lxstatus.h"

#include <vector>

using lxsim::Bytes;

namespace {

TEST_F(UsbTest, Smoke)
{
    lxsim::SimDevice device;
    device.SetIds(DeviceConfigurationArray[0].Ids.Usb.wVendorID, DeviceConfigurationArray[0].Ids.Usb.wProductID, "SN1");
    Plug(device);
    LxDrvDeviceInformation* pList = nullptr;
    uint32_t dwCount = 0;
    ASSERT_TRUE(CUsbIO::GetDeviceList(&pList, &dwCount));
    ASSERT_EQ(dwCount, 1u);
    EXPECT_STREQ(pList[0].VendorName, "Sim Scanners");
    EXPECT_STREQ(pList[0].SerialNumber, "SN1");
    io.reset(CUsbIO::Create(pList));
    delete[] pList;
    ASSERT_NE(io, nullptr);
    EXPECT_TRUE(io->ReserveUnit(0));
    device.SetReadData(0x00A1, Bytes(100000, 7));
    Bytes buf(100000);
    EXPECT_TRUE(io->Read(buf.data(), 100000, 0x00A1));
    uint8_t b[7];
    EXPECT_TRUE(io->GetButtonStatus(b));
}

} // namespace
