// A command object on the real relay-service transport: System V queues and
// shared-memory windows served by the test relay over the simulated scanner.
// Every test has its own device file (so its own queue keys), window names
// and lock folder.
#pragma once

#include "SimDevice.h"
#include "SimRelay.h"
#include "SimScannerProfile.h"
#include "DeviceTestSupport.h"
#include "support/SimDirectLinkRecord.h"
#include "support/SimRelayProcess.h"
#include "support/TestDir.h"

#include "device/KTIOLinux.h"
#include "device/KTIOLinuxSeams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// A listed record: the relay takes nothing of it but the ids, so the direct link's serves.
inline LxDrvDeviceInformation SimRelayRecord(const lxsim::SimDevice& device)
{
    return SimDirectLinkRecord(device, 0, 0);
}

// HOME with the device file, the seams pointing at the test's own names, and
// the relay over the device (started by the test).
class RelayHarness {
public:
    // Short waits: a lock taken for 1 s, a button reply 200 ms, any other reply 1.5 s.
    explicit RelayHarness(lxsim::SimDevice& device, unsigned dwReplyBoundMs = 1500, unsigned dwLockWaitSeconds = 1)
        : m_device(device), prefix(UniqueRelayPrefix()), lockFolder(home.path() + "/")
    {
        setenv("HOME", home.path().c_str(), 1);
        lxsim::WriteKTNDeviceFile(home.path(), device, 0);
        seams = {prefix.c_str(), lockFolder.c_str(), dwLockWaitSeconds, 200, dwReplyBoundMs};
        LxSeamSetRelay(&seams);
        relay = std::make_unique<lxsim::SimRelay>(device, DeviceFile(), prefix);
    }
    ~RelayHarness()
    {
        relay.reset();
        lxsim::SimRelay::RemoveObjects(DeviceFile(), prefix);
        LxSeamSetRelay(nullptr);
    }

    std::string DeviceFile() const { return home / "Documents/KTN/KTN.json"; }

    std::unique_ptr<IoObject> Open() const
    {
        LxDrvDeviceInformation r = SimRelayRecord(m_device);
        return std::unique_ptr<IoObject>(CKTIO::Create(&r, kTestCtrlID));
    }

    lxsim::SimDevice& m_device;
    TestDir home;
    std::string prefix;
    std::string lockFolder;
    LxRelaySeams seams{};
    std::unique_ptr<lxsim::SimRelay> relay;
};
