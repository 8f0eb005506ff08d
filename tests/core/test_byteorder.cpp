/*
 * Checks the conversion between device and host byte order in its three forms: by value, in place
 * through a pointer, and as reads and writes of single fields. Device order is big-endian, and the
 * expected values assume a little-endian host, where conversion reverses the bytes.
 */
#include "core/LXDrvByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ByteOrder, ValuesAreReversed)
{
    EXPECT_EQ(DeviceToHostWORD(0x1234), 0x3412);
    EXPECT_EQ(DeviceToHostWORD(0x00FF), 0xFF00);
    EXPECT_EQ(DeviceToHostDWORD(0x12345678u), 0x78563412u);
    EXPECT_EQ(DeviceToHostDWORD(0xFF000000u), 0x000000FFu);
    EXPECT_EQ(DeviceToHostDWORD(DeviceToHostDWORD(0xA1B2C3D4u)), 0xA1B2C3D4u);
}

TEST(ByteOrder, InPlaceFormsWorkOnUnalignedFields)
{
    // The leading 0xEE puts the fields at odd offsets 1, 3 and 7, and must itself stay unchanged.
    unsigned char buf[1 + 2 + 4 + 8] = {0xEE, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44,
                                        1,    2,    3,    4,    5,    6,    7, 8};
    EXPECT_EQ(DeviceToHostWORDPtr(buf + 1), 0x0102);
    EXPECT_EQ(DeviceToHostDWORDPtr(buf + 3), 0x11223344u);
    EXPECT_EQ(DeviceToHostQWORDPtr(buf + 7), 0x0102030405060708ull);
    const unsigned char want[] = {0xEE, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, std::memcmp(buf, want, sizeof want));
}

TEST(ByteOrder, FieldReadersAndWritersAreBigEndian)
{
    unsigned char buf[7] = {};
    WriteDeviceWORD(buf + 1, 0xABCD);
    WriteDeviceDWORD(buf + 3, 0x01020304u);
    const unsigned char want[] = {0, 0xAB, 0xCD, 1, 2, 3, 4};
    EXPECT_EQ(0, std::memcmp(buf, want, sizeof want));
    EXPECT_EQ(ReadDeviceWORD(buf + 1), 0xABCD);
    EXPECT_EQ(ReadDeviceDWORD(buf + 3), 0x01020304u);
}
