/*
 * Reverses the byte order of 16, 32 and 64-bit values, given by value, in place, or in a wire
 * buffer. The buffer forms copy through a local with memcpy, so a field may start at any address,
 * and then use the two value swaps.
 */
#include "core/LXDrvByteOrder.h"

#include <cstring>

uint16_t DeviceToHostWORD(uint16_t wValue)
{
    // The shifts work on int, so the cast must drop the bits above 15: 0x1234 gives 0x12 |
    // 0x123400, cut to 0x3412.
    return static_cast<uint16_t>((wValue >> 8) | (wValue << 8));
}

uint32_t DeviceToHostDWORD(uint32_t dwValue)
{
    return (dwValue >> 24) | ((dwValue >> 8) & 0x0000FF00u) | ((dwValue << 8) & 0x00FF0000u) | (dwValue << 24);
}

uint16_t DeviceToHostWORDPtr(void* pValue)
{
    uint16_t w;
    std::memcpy(&w, pValue, sizeof w);
    w = DeviceToHostWORD(w);
    std::memcpy(pValue, &w, sizeof w);
    return w;
}

uint32_t DeviceToHostDWORDPtr(void* pValue)
{
    uint32_t dw;
    std::memcpy(&dw, pValue, sizeof dw);
    dw = DeviceToHostDWORD(dw);
    std::memcpy(pValue, &dw, sizeof dw);
    return dw;
}

uint64_t DeviceToHostQWORDPtr(void* pValue)
{
    auto* p = static_cast<unsigned char*>(pValue);
    // Four swaps exchange bytes 0 and 7 up to 3 and 4; going on to 8 would restore the old order.
    for (int i = 0; i < 4; ++i) {
        unsigned char t = p[i];
        p[i] = p[7 - i];
        p[7 - i] = t;
    }
    uint64_t qw;
    std::memcpy(&qw, pValue, sizeof qw);
    return qw;
}

uint16_t ReadDeviceWORD(const void* pField)
{
    uint16_t w;
    std::memcpy(&w, pField, sizeof w);
    return DeviceToHostWORD(w);
}

uint32_t ReadDeviceDWORD(const void* pField)
{
    uint32_t dw;
    std::memcpy(&dw, pField, sizeof dw);
    return DeviceToHostDWORD(dw);
}

void WriteDeviceWORD(void* pField, uint16_t wValue)
{
    uint16_t w = DeviceToHostWORD(wValue);
    std::memcpy(pField, &w, sizeof w);
}

void WriteDeviceDWORD(void* pField, uint32_t dwValue)
{
    uint32_t dw = DeviceToHostDWORD(dwValue);
    std::memcpy(pField, &dw, sizeof dw);
}
