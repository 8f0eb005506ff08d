// The USB transport: a scanner on the USB bus through libusb-1.0. The command
// goes out as a vendor control transfer, data and status over the bulk
// endpoints, the push buttons come from the interrupt endpoint.
#pragma once

#include "core/LXDeviceList.h"
#include "device/IoObject.h"
#include "device/LxIoTransport.h"

#include <cstdint>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

// One opened or probed device; created zeroed.
struct LibUsbIoHandleStructure {
    libusb_device* device;
    libusb_device_handle* handle;     // null until opened
    uint8_t claimed;
    uint32_t interface;
    uint32_t controlEndpoint;         // kept, not used
    uint32_t bulkInEndpoint;
    uint32_t bulkOutEndpoint;
    uint32_t interruptInEndpoint;     // 0 when the interface has none
};

class CUsbIO : public IoObject {
public:
    // Transport table entries: list the devices on the bus (a new[] block the
    // caller frees), and make an open command object for a listed record.
    static bool GetDeviceList(const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList,
                              uint32_t* pdwCount);
    static IoObject* Create(LxDrvDeviceInformation* pInfo, uint16_t wCtrlID);

    explicit CUsbIO(uint16_t wCtrlID);
    ~CUsbIO() override;

    bool InitializeDevice(LxDrvDeviceInformation* pInfo) override;
    bool TerminateDevice() override;
    bool CheckDevice() override;
    bool DoIo(uint8_t* pbCommand, void* pData, uint32_t dwInLength, uint32_t dwOutLength) override;
    bool GetButtonStatus(uint8_t* pbStatus) override;

    // The context every CUsbIO and the enumeration share, and its references.
    static libusb_context* pContext;
    static int iLibusbAttachCount;

private:
    static bool AttachContext();
    static void DetachContext();
    // The model asks for 512-byte data-out phases in two halves.
    bool SplitsDataOut() const;

    LibUsbIoHandleStructure* pHandle = nullptr;
    bool blAttached = false;
};
