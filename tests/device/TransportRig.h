// The exchange tests of the command object run over every transport against
// the same device model: each test binary instantiates them with its rig.
#pragma once

#include "SimDevice.h"
#include "DeviceTestSupport.h"

#include "device/IoObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// A device model served over one transport.
class TransportRig {
public:
    virtual ~TransportRig() = default;
    // A command object open on the device; null when the transport could not open it.
    virtual std::unique_ptr<IoObject> Open() = 0;
    // How often the device was opened (connections, interface claims).
    virtual int Opens() const = 0;
};

struct TransportParam {
    const char* pszName;
    std::unique_ptr<TransportRig> (*pfnMake)(lxsim::SimDevice& device);
};

inline void PrintTo(const TransportParam& param, std::ostream* os)
{
    *os << param.pszName;
}

class IoObjectTest : public ::testing::TestWithParam<TransportParam> {
protected:
    void SetUp() override
    {
        rig = GetParam().pfnMake(device);
        ASSERT_NE(rig, nullptr);
    }
    void TearDown() override
    {
        io.reset();
        rig.reset();
    }

    // Opens the command object; the log of the device starts empty after it.
    void Open()
    {
        io.reset();
        io = rig->Open();
        ASSERT_NE(io, nullptr);
        device.ClearLog();
    }

    lxsim::SimDevice device;
    std::unique_ptr<TransportRig> rig;
    std::unique_ptr<IoObject> io;
};

// Instantiates the exchange tests for one transport.
#define LX_INSTANTIATE_EXCHANGE_TESTS(name, make)                                                                     \
    INSTANTIATE_TEST_SUITE_P(name, IoObjectTest, ::testing::Values(TransportParam{#name, make}))
