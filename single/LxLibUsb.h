// The thin object over libusb-1.0 below the command layer: it finds the one
// supported device, claims its interface 0 and moves bytes. One global
// instance, zeroed by the library's start-up; no virtual operations.
#pragma once

#include <libusb.h>

#include <cstdint>

// One open device (allocated zero-filled).
struct LibUsbHandleStructure {
    libusb_device* pDevice;
    libusb_device_handle* hDevice;      // set when the device is opened
    uint8_t blClaimed;
    int32_t iInterface;
    uint32_t dwControlPipe;             // endpoint addresses in the low byte
    uint32_t dwBulkInPipe;
    uint32_t dwBulkOutPipe;
    uint32_t dwInterruptInPipe;
};

struct LxLibUsb {
    uint8_t blOpened;                   // libusb is initialised
    libusb_context* pContext;
    LibUsbHandleStructure* pHandle;     // the current device; null while none is open
    int32_t iResult;                    // the last libusb result

    bool Open();
    void Close();
    LibUsbHandleStructure* CreateDeviceHandle(libusb_device* pDevice);
    bool InitializeInterface(LibUsbHandleStructure* h);
    void CloseDeviceHandle(LibUsbHandleStructure* h);
    bool CheckDevice(LibUsbHandleStructure* h);
    bool ReadFile(LibUsbHandleStructure* h, void* pBuffer, uint32_t dwLength);
    bool WriteFile(LibUsbHandleStructure* h, const void* pBuffer, uint32_t dwLength);
    // pdwReceived, when given, tells a time-out with nothing from a broken transfer.
    bool InterruptRead(LibUsbHandleStructure* h, void* pBuffer, uint32_t dwLength, uint32_t* pdwReceived = nullptr);
    bool InterruptWrite(LibUsbHandleStructure* h, const void* pBuffer, uint32_t dwLength);
    bool GetDeviceString(LibUsbHandleStructure* h, char* pszVendor, char* pszModel, char* pszSerial);
    const char* GetUsbSpeed(LibUsbHandleStructure* h);
};

// A zero-length bulk-in packet may end a block whose size is a multiple of the
// packet size: that many in a row are taken as such before a read fails.
constexpr int kMobuZeroLengthRetries = 3;
constexpr unsigned kMobuInterruptTimeoutMs = 70;

extern "C" LxLibUsb pLxLibUsb;
