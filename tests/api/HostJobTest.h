// Whole jobs as a host runs them, liblxdrv.so loaded with dlopen, over both
// transports: the simulated scanner on the direct link and as an emulated USB
// device. A table of jobs is the second parameter of the fixture.
#pragma once

#include "HostDriver.h"
#include "HostScan.h"
#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimPreparation.h"
#include "SimScannerProfile.h"
#include "SimUsb.h"
#include "support/JobParameter.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

struct HostTransport {
    const char* pszName;
    bool blUsb;
};

inline void PrintTo(const HostTransport& t, std::ostream* os)
{
    *os << t.pszName;
}

// The first parameter of every job table.
inline auto HostTransports()
{
    return ::testing::Values(HostTransport{"DirectLink", false}, HostTransport{"Usb", true});
}

// "<transport>_<row>" for rows that have a pszName.
struct HostJobName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const
    {
        return std::string(std::get<0>(info.param).pszName) + "_" + std::get<1>(info.param).pszName;
    }
};

template <class Row>
class HostJobTest : public ::testing::TestWithParam<std::tuple<HostTransport, Row>> {
protected:
    static constexpr uint32_t kCtrl = 0x4321;

    const Row& TableRow() const { return std::get<1>(this->GetParam()); }

    // The scanner of the profile, with its preparation unit and duplex information,
    // put on the transport of the row; the driver and the device opened, the host made.
    // What else the job needs may be set on the device before or after.
    void Connect(const lxsim::SimScannerProfile& profile = {}, const lxsim::Bytes& duplexInfo = DuplexInfo(0))
    {
        ASSERT_TRUE(Driver().IsLoaded()) << Driver().Error();
        m_blConnected = true;
        setenv("HOME", home.path().c_str(), 1);
        device.SetIds(LXDRV_TEST_VID, LXDRV_TEST_PID, "SIM0001");
        profile.ApplyTo(device);
        device.AttachUnit(std::make_shared<lxsim::SimPreparation>());
        device.SetReadData(0x00B2, duplexInfo);
        if (std::get<0>(this->GetParam()).blUsb) {
            ASSERT_TRUE(bus.InMockEnvironment()) << "run the host tests under umockdev-wrapper";
            ASSERT_NE(bus.AddDevice(device), nullptr);
        } else {
            ASSERT_TRUE(server.Start());
            ASSERT_TRUE(lxsim::WriteKTNDeviceFile(home.path(), device, server.Port()));
        }
        ASSERT_EQ(Driver().InitializeDriver(kCtrl), 0);
        uint32_t dwHandle = 0;
        ASSERT_EQ(Driver().InitializeDevice(kCtrl, nullptr, &dwHandle), 0);
        LxDriverLibrary& d = Driver();
        host = std::make_unique<HostScan>(JobExports{d.StartJob, d.StartScan, d.StopScan, d.StopJob}, kCtrl, dwHandle);
    }

    void TearDown() override
    {
        if (!m_blConnected)
            return;
        host.reset();
        Driver().TerminateDriver(kCtrl);
        server.Stop();
    }

    TestDir home;
    lxsim::SimDevice device;
    lxsim::SimDirectLinkServer server{device};
    lxsim::SimUsbBus bus;
    std::unique_ptr<HostScan> host;

private:
    bool m_blConnected = false;
};
