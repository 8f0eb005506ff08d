/*
 * Feeds raw setting records to CDriverSetting and checks which ones it accepts, which flags it
 * keeps, and what an enumeration carrying those flags then lists. A record starts with a 16-bit
 * version and a 16-bit size, and the tests put the flags in byte 4.
 */
#include "core/CDriverSetting.h"
#include "device/LxIoTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(DriverSetting, RecordsByVersionAndSize)
{
    struct Case {
        uint16_t wVersion;
        uint16_t wSize;
        uint8_t bByte4;
        bool blAccepted;
        uint8_t bFlags;
        bool blUsb;
        bool blNetwork;
    };
    // Version 200 needs at least 282 bytes and version 300 at least 283; other versions are
    // refused at a sufficient size. Flags of 0 list both kinds, but 0x04 lists neither, as it is
    // nonzero without either bit.
    const Case cases[] = {
        {200, 282, 0xA5, true, 0, true, true},   // accepted, nothing taken
        {200, 400, 0x02, true, 0, true, true},
        {200, 281, 0x00, false, 0, true, true},
        {300, 283, 0x02, true, 0x02, false, true},
        {300, 283, 0x01, true, 0x01, true, false},
        {300, 283, 0x03, true, 0x03, true, true},
        {300, 283, 0x00, true, 0x00, true, true},
        {300, 512, 0x04, true, 0x04, false, false},
        {300, 282, 0x02, false, 0, true, true},
        {100, 300, 0x02, false, 0, true, true},
        {301, 300, 0x02, false, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.wVersion << " size " << c.wSize);
        // The version-200 fields are pointers the driver must never follow.
        std::vector<uint8_t> record(600, 0xA5);
        std::memcpy(record.data(), &c.wVersion, 2);
        std::memcpy(record.data() + 2, &c.wSize, 2);
        record[4] = c.bByte4;

        CDriverSetting setting;
        EXPECT_EQ(setting.Initialize(record.data()), c.blAccepted);
        // Checked after a refusal too: the flags must then be 0.
        EXPECT_EQ(setting.GetFlags(), c.bFlags);
        if (c.blAccepted) {
            LxIoEnumeration enumeration;
            enumeration.bFlags = setting.GetFlags();
            EXPECT_EQ(enumeration.Lists(LX_ENUM_USB), c.blUsb);
            EXPECT_EQ(enumeration.Lists(LX_ENUM_NETWORK), c.blNetwork);
        }
    }
}

TEST(DriverSetting, NoSettingsEnumerateEverything)
{
    const LxIoEnumeration none;
    EXPECT_TRUE(none.Lists(LX_ENUM_USB));
    EXPECT_TRUE(none.Lists(LX_ENUM_NETWORK));
    CDriverSetting setting;
    EXPECT_FALSE(setting.Initialize(nullptr));
}
