// The exchange tests over the direct link: loopback TCP to the simulator.
#include "TransportRig.h"

#include "SimDirectLink.h"
#include "support/SimDirectLinkRecord.h"

#include "device/KTIOLinux_DirectLinkSeams.h"
#include "device/KTIOLinux_DirectLink.h"

namespace {

class DirectLinkRig : public TransportRig {
public:
    explicit DirectLinkRig(lxsim::SimDevice& device) : m_device(device), m_server(device)
    {
        // Generous where an answer comes, none after a disconnect.
        static const LxDirectLinkWaits waits = {2000, 2000, 0};
        // The waits are static, so the pointer handed to the seam stays valid after the
        // constructor returns, until the destructor passes null.
        LxSeamSetDirectLinkWaits(&waits);
    }
    ~DirectLinkRig() override
    {
        m_server.Stop();
        LxSeamSetDirectLinkWaits(nullptr);
    }
    bool Start() { return m_server.Start(); }

    std::unique_ptr<IoObject> Open() override
    {
        // The port is read at open time, so Start() has to come first.
        LxDrvDeviceInformation r = SimDirectLinkRecord(m_device, m_server.Port(), 0x20000);
        return std::unique_ptr<IoObject>(CKTIO_DIRECTLINK::Create(&r, kTestCtrlID));
    }
    int Opens() const override { return m_server.Connections(); }

private:
    // A reference, not a copy: the device must outlive the rig, which IoObjectTest ensures by
    // resetting the rig in TearDown().
    lxsim::SimDevice& m_device;
    lxsim::SimDirectLinkServer m_server;
};

std::unique_ptr<TransportRig> MakeDirectLinkRig(lxsim::SimDevice& device)
{
    auto rig = std::make_unique<DirectLinkRig>(device);
    // Null here makes the ASSERT_NE in IoObjectTest::SetUp() fail.
    return rig->Start() ? std::move(rig) : nullptr;
}

} // namespace

LX_INSTANTIATE_EXCHANGE_TESTS(DirectLink, &MakeDirectLinkRig);
