// Makes the driver settings of LXInitializeDriverEx for a test: a version-300
// record with the given enumeration flags, or none at all for 0.
#pragma once

#include "core/CDriverSetting.h"

#include <cstring>

inline void UseEnumerationFlags(uint8_t bFlags)
{
    static CDriverSetting setting;
    if (bFlags == 0) {
        pCDriverSetting = nullptr;
        return;
    }
    uint8_t record[LX_DRIVERSETTING_V300_SIZE] = {};
    DRIVERSETTING_VER300 head{{LX_DRIVERSETTING_V300, LX_DRIVERSETTING_V300_SIZE}, bFlags};
    std::memcpy(record, &head, sizeof head);
    setting.Initialize(record);
    pCDriverSetting = &setting;
}
