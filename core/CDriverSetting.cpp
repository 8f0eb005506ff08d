/*
 * Accepts the host's settings record by version and declared size, keeping the flags of version
 * 300 only.
 */
#include "core/CDriverSetting.h"

#include <cstring>

CDriverSetting* pCDriverSetting = nullptr;

bool CDriverSetting::Initialize(const void* pRecord)
{
    if (!pRecord)
        return false;
    DRIVERSETTING_HEADER header;
    // Copied out because the host's record may not be aligned; the size is checked before the
    // flags are read.
    std::memcpy(&header, pRecord, sizeof header);
    switch (header.wVersion) {
    case LX_DRIVERSETTING_V200:
        return header.wSize >= LX_DRIVERSETTING_V200_SIZE;
    case LX_DRIVERSETTING_V300:
        if (header.wSize < LX_DRIVERSETTING_V300_SIZE)
            return false;
        m_bFlags = static_cast<const DRIVERSETTING_VER300*>(pRecord)->bFlags;
        return true;
    default:
        return false;
    }
}
