/*
 * Checks the device table that a build compiles in and the lookup over it. The expected class,
 * name and USB ids come from the LXDRV_TEST macros, so the same tests serve a build for another
 * model. One test reads the rows directly, the other passes device records to
 * FindDeviceDescription.
 */
#include "core/CDeviceDescription.h"
#include "device/CScanner.h"
#include LXDRV_TEST_MODEL_HEADER

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

TEST(DeviceTable, OneRowFromTheBuildSettings)
{
    const CDeviceDescription& row = DeviceConfigurationArray[0];
    EXPECT_STREQ(row.szModelClass, LXDRV_TEST_MODEL_NAME);
    EXPECT_EQ(row.dwInterface, uint32_t(LX_INTERFACE_USB));
    EXPECT_EQ(row.Ids.Usb.wVendorID, LXDRV_TEST_VID);
    EXPECT_EQ(row.Ids.Usb.wProductID, LXDRV_TEST_PID);
    EXPECT_STREQ(row.szSerialFilter, "");
    ASSERT_NE(row.pfnCreate, nullptr);
    std::unique_ptr<CScanner> scanner(row.pfnCreate());
    EXPECT_EQ(typeid(*scanner), typeid(LXDRV_TEST_MODEL));

    // The row after the single device closes the table, marked by LX_INTERFACE_NONE.
    const CDeviceDescription& end = DeviceConfigurationArray[1];
    EXPECT_EQ(end.dwInterface, uint32_t(LX_INTERFACE_NONE));
    EXPECT_STREQ(end.szModelClass, "?");
}

TEST(DeviceTable, TheBuildTakesItsOwnDevicesOnly)
{
    LxDrvDeviceInformation record{};
    record.dwInterface = LX_INTERFACE_USB;
    record.Ids.Usb.wVendorID = LXDRV_TEST_VID;
    record.Ids.Usb.wProductID = LXDRV_TEST_PID;
    EXPECT_NE(FindDeviceDescription(DeviceConfigurationArray, record), nullptr);
    record.dwInterface = LX_INTERFACE_VIRTUAL; // a network scanner's record
    EXPECT_NE(FindDeviceDescription(DeviceConfigurationArray, record), nullptr);
    // One above the built-in product id, so the vendor still matches and the product alone must
    // cause the refusal.
    record.Ids.Usb.wProductID = static_cast<uint16_t>(LXDRV_TEST_PID + 1);
    EXPECT_EQ(FindDeviceDescription(DeviceConfigurationArray, record), nullptr);
}
