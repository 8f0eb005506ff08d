// The device services of the driver (NVM, tagged values) against a simulated
// scanner that keeps what it is sent, over the direct link in the test's process.
#pragma once

#include "DriverTest.h"
#include "SimNvmStore.h"

#include <memory>
#include <utility>
#include <vector>

// One byte of the inquiry record, set before the device is opened.
struct InquiryEdit {
    uint16_t wByte;
    uint8_t bValue;
};

// Bytes of the wire and of the host, written out in the tests' tables.
inline lxsim::Bytes Cat(std::initializer_list<lxsim::Bytes> parts)
{
    lxsim::Bytes out;
    for (const lxsim::Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline lxsim::Bytes Be16(uint16_t v)
{
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

inline lxsim::Bytes Le16(uint16_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

inline lxsim::Bytes Be32(uint32_t v)
{
    return Cat({Be16(static_cast<uint16_t>(v >> 16)), Be16(static_cast<uint16_t>(v))});
}

inline lxsim::Bytes Le32(uint32_t v)
{
    return Cat({Le16(static_cast<uint16_t>(v)), Le16(static_cast<uint16_t>(v >> 16))});
}

class ServiceTest : public DriverTest {
protected:
    static constexpr uint16_t kEAT = lxsim::SimScannerProfile::kEATOffset;

    void SetUp() override
    {
        DriverTest::SetUp();
        device.AttachUnit(nvm);
        device.AttachUnit(values);
    }

    // Restarts the driver and opens the device with an NVM record of its
    // version, inquiry byte 89 as given and the edits made.
    uint32_t OpenWith(const lxsim::Bytes& record, uint8_t b89, const std::vector<InquiryEdit>& edits = {})
    {
        LXTerminateDriver(0);
        lxsim::Bytes q = profile.Inquiry();
        q[89] = b89;
        for (const InquiryEdit& e : edits)
            q[e.wByte] = e.bValue;
        device.SetInquiry(q);
        nvm->SetRecord(record);
        return StartAndOpen();
    }

    std::shared_ptr<lxsim::SimNvmStore> nvm = std::make_shared<lxsim::SimNvmStore>(lxsim::Bytes{});
    std::shared_ptr<lxsim::SimValueStore> values = std::make_shared<lxsim::SimValueStore>();
};
