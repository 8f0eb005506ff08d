// The exchange tests over the relay service: real System V queues and shared
// memory, the relay serving the test's device model.
#include "RelayTest.h"
#include "TransportRig.h"

namespace {

class RelayRig : public TransportRig {
public:
    explicit RelayRig(lxsim::SimDevice& device) : m_harness(device) {}
    bool Start() { return m_harness.relay->Start(); }

    std::unique_ptr<IoObject> Open() override
    {
        std::unique_ptr<IoObject> io = m_harness.Open();
        m_iOpens += io != nullptr;
        return io;
    }
    // The relay sees no opens: the rig counts its own.
    int Opens() const override { return m_iOpens; }

private:
    RelayHarness m_harness;
    int m_iOpens = 0;
};

std::unique_ptr<TransportRig> MakeRelayRig(lxsim::SimDevice& device)
{
    auto rig = std::make_unique<RelayRig>(device);
    return rig->Start() ? std::move(rig) : nullptr;
}

} // namespace

LX_INSTANTIATE_EXCHANGE_TESTS(Relay, &MakeRelayRig);
