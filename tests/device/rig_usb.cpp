// The exchange tests over USB: the real libusb against the emulated device.
#include "TransportRig.h"

#include "SimUsb.h"
#include "support/SimUsbRecord.h"

#include "device/UsbIOLibUsb_10.h"

namespace {

class UsbRig : public TransportRig {
public:
    explicit UsbRig(lxsim::SimDevice& device) : m_device(device) {}
    ~UsbRig() override
    {
        // This runs before m_bus is destroyed and expects the command object to be gone already,
        // which is why IoObjectTest::TearDown() resets io before the rig.
        EXPECT_EQ(CUsbIO::iLibusbAttachCount, 0);
    }
    bool Start()
    {
        if (!m_bus.InMockEnvironment()) {
            ADD_FAILURE() << "run the USB tests under umockdev-wrapper";
            return false;
        }
        m_node = m_bus.AddDevice(m_device);
        return m_node != nullptr;
    }

    std::unique_ptr<IoObject> Open() override
    {
        LxDrvDeviceInformation r = SimUsbRecord(m_device);
        return std::unique_ptr<IoObject>(CUsbIO::Create(&r, kTestCtrlID));
    }
    // Dereferences m_node, which stays null until Start() has added the device, so a rig must have
    // started before it is asked.
    int Opens() const override { return m_node->Claims(); }

private:
    lxsim::SimDevice& m_device;
    lxsim::SimUsbBus m_bus;
    lxsim::SimUsbDevice* m_node = nullptr;
};

// A rig that fails to start is destroyed here and the caller gets null.
std::unique_ptr<TransportRig> MakeUsbRig(lxsim::SimDevice& device)
{
    auto rig = std::make_unique<UsbRig>(device);
    return rig->Start() ? std::move(rig) : nullptr;
}

} // namespace

LX_INSTANTIATE_EXCHANGE_TESTS(Usb, &MakeUsbRig);
