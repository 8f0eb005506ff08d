// What the device tests share: their control id, builders of the device
// model's faults, test data, and the device list of a transport.
#pragma once

#include "SimDevice.h"

#include "core/LXDeviceList.h"
#include "device/LxIoTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

constexpr uint16_t kTestCtrlID = 0x1234;

inline lxsim::SimFault CheckCondition(uint8_t bOpcode, uint8_t bKey, uint16_t wCode, uint32_t dwInfo = 0)
{
    lxsim::SimFault f;
    f.kind = lxsim::SimFaultKind::CheckCondition;
    f.bOpcode = bOpcode;
    f.sense = lxsim::SimSense::Code(bKey, wCode, dwInfo);
    return f;
}

inline lxsim::SimFault Fault(lxsim::SimFaultKind kind, uint8_t bOpcode = 0, uint32_t dwBytes = 0)
{
    lxsim::SimFault f;
    f.kind = kind;
    f.bOpcode = bOpcode;
    f.dwBytes = dwBytes;
    return f;
}

inline lxsim::Bytes Pattern(size_t n, uint8_t seed)
{
    lxsim::Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

inline double MillisecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The records a transport's listing function hands back, its block freed,
// when the manager hands it the settings' flags and this build's device table.
inline std::vector<LxDrvDeviceInformation> ListDevices(
    bool (*pfnList)(const LxIoEnumeration&, LxDrvDeviceInformation**, uint32_t*), uint8_t bFlags = 0)
{
    LxIoEnumeration enumeration;
    enumeration.bFlags = bFlags;
    enumeration.pRows = DeviceConfigurationArray;
    LxDrvDeviceInformation* pList = reinterpret_cast<LxDrvDeviceInformation*>(1);
    uint32_t dwCount = 99;
    const bool ok = pfnList(enumeration, &pList, &dwCount);
    EXPECT_EQ(ok, dwCount > 0);
    std::vector<LxDrvDeviceInformation> out;
    if (dwCount == 0) {
        EXPECT_EQ(pList, nullptr);
        return out;
    }
    out.assign(pList, pList + dwCount);
    delete[] pList;
    return out;
}

// A configuration of one vendor interface (bulk-in 0x81, bulk-out 0x02,
// interrupt-in 0x83) and variants whose counts or lengths do not fit its bytes.
struct ConfigVariants {
    lxsim::Bytes vendor = lxsim::BuildConfigDescriptor({{0xFF, {{0x81, 2}, {0x02, 2}, {0x83, 3}}}});
    lxsim::Bytes moreInterfaces = Patched(4, 3);          // interface count past the end
    lxsim::Bytes moreEndpoints = Patched(9 + 4, 5);       // endpoint count past the end
    lxsim::Bytes zeroLength = Patched(9 + 9, 0);          // a descriptor of length 0
    lxsim::Bytes cutEndpoint = Cut(3);                    // the last endpoint cut short
    lxsim::Bytes classDescriptor = Inserted(18, {5, 0x24, 0, 0, 0});   // between interface and endpoints

private:
    lxsim::Bytes Patched(size_t at, uint8_t value) const
    {
        lxsim::Bytes b = vendor;
        b[at] = value;
        return b;
    }
    lxsim::Bytes Cut(size_t n) const
    {
        lxsim::Bytes b = vendor;
        b.resize(b.size() - n);
        b[2] = static_cast<uint8_t>(b.size());
        return b;
    }
    lxsim::Bytes Inserted(size_t at, std::initializer_list<uint8_t> bytes) const
    {
        lxsim::Bytes b = vendor;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), bytes);
        b[2] = static_cast<uint8_t>(b.size());
        return b;
    }
};
