// The USB transport of lxlld: the 10-byte command block and its data over
// the bulk endpoints with a one-byte status, the push-button report over the
// interrupt endpoint, the listing of the attached devices and the optional
// reset pass before each listing and open.
#pragma once

#include "classic/io/IoObject.h"

#include <cstdint>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

// One opened or probed device; created zeroed.
struct LibUsbIoHandleStructure {
    libusb_device* device;
    libusb_device_handle* handle;   // null until opened
    uint8_t claimed;
    uint32_t interface;
    uint32_t controlEndpoint;
    uint32_t bulkInEndpoint;
    uint32_t bulkOutEndpoint;
    uint32_t interruptInEndpoint;   // 0 when the interface has none
};

class CUsbIO : public IoObject {
public:
    // The transport table's pair: a new[] array of records the caller frees,
    // and a new transport opened on a record (null when it cannot be).
    static bool GetDeviceList(LxDrvDeviceInformation** ppList, uint32_t* pdwCount);
    static IoObject* Create(LxDrvDeviceInformation* pInfo);

    CUsbIO();
    ~CUsbIO() override;

    bool InitializeDevice(LxDrvDeviceInformation* pInfo) override;
    bool TerminateDevice() override;
    bool CheckDevice() override;
    bool DoIo(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t dwOut) override;
    bool GetButtonStatus(uint8_t* pbReport) override;

    static void ResetMatchedDevice();
    // One use of the process's libusb context; false when it cannot be made.
    static bool LibUsb_InitializeLibUsb();
    static void LibUsb_ExitLibUsb();

    static libusb_context* pContext;
    static int iContextUses;

private:
    LibUsbIoHandleStructure* pHandle = nullptr;
    bool blContextUse = false;
};
