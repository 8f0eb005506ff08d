// The direct link: a network scanner (or a bridge serving a USB scanner)
// reached over TCP, spoken to as if it were a USB device.
#pragma once

#include "core/LXDeviceList.h"
#include "core/lxobj.h"
#include "device/IoObject.h"
#include "device/LxIoTransport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/uio.h>

enum KTIOTYPE : uint32_t {
    KTIO_CONTROL = 0,
    KTIO_BULK_IN = 1,
    KTIO_BULK_OUT = 2,
    KTIO_INTERRUPT_IN = 3,
};

// Every request and reply begins with this header; big-endian on the wire.
#pragma pack(push, 1)
struct usbip_header {
    uint32_t command;
    uint32_t seqnum;
    uint32_t devid;
    uint32_t direction;
    uint32_t ep;
    uint16_t transfer_flags;
    uint16_t reserved;
    uint32_t constant;
    uint32_t transfer_length;
    uint32_t reserved2[3];
    uint8_t setup[8];
};
#pragma pack(pop)
static_assert(sizeof(usbip_header) == 52, "request header size");
static_assert(offsetof(usbip_header, transfer_flags) == 20, "transfer flags offset");
static_assert(offsetof(usbip_header, transfer_length) == 28, "transfer length offset");
static_assert(offsetof(usbip_header, setup) == 44, "setup offset");

// Converts the header in place; -1 when its command (in host order) is not 1 or 3.
int usbip_header_correct_endian(usbip_header* pHeader, bool blToNetwork);

class CKTClient_DIRECTLINK : public LXObj {
public:
    CKTClient_DIRECTLINK() = default;
    ~CKTClient_DIRECTLINK() override;
    CKTClient_DIRECTLINK(const CKTClient_DIRECTLINK&) = delete;
    CKTClient_DIRECTLINK& operator=(const CKTClient_DIRECTLINK&) = delete;

    bool Connect(const char* pszIpAddr, uint16_t wPort, uint16_t wVID, uint16_t wPID, const char* pszSerial,
                 uint32_t dwTimeoutSeconds);
    void Disconnect();
    int SyncRead(void* pBuffer, uint32_t dwSize);
    int SyncWrite(const void* pBuffer, uint32_t dwSize);
    bool Io(KTIOTYPE kind, void* pData, uint32_t dwSize);
    void packKTHeader(usbip_header* pHeader, KTIOTYPE kind, uint32_t dwLength);

    // One descriptor request of the probe, answered by a reply header and dwLength bytes.
    bool GetDescriptor(uint32_t dwSeqNum, const uint8_t* pbSetup, uint8_t* pbOut, uint32_t dwLength);

    int iSocket = -1;
    uint32_t dwSeqNum = 0;
    uint8_t bBulkIn = 0;
    uint8_t bBulkOut = 0;
    uint8_t bInterruptIn = 0;
    uint32_t dwReadPieceSize = 0;   // 0: reads are not split

private:
    bool ReadReply(uint32_t dwSeqNum, bool blCheckLength, uint32_t dwLength, void* pData, uint32_t dwData);
    int ReceiveParts(const iovec* pParts, size_t nParts, uint32_t dwAtLeast, bool blWaitFirst);
    void CloseSocket();
};

class CKTIO_DIRECTLINK : public IoObject {
public:
    // Transport table entries: list the device of the JSON device file, and
    // make an open command object for a listed record (null on failure).
    static bool GetDeviceList(const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList,
                              uint32_t* pdwCount);
    static IoObject* Create(LxDrvDeviceInformation* pInfo, uint16_t wCtrlID);

    explicit CKTIO_DIRECTLINK(uint16_t wCtrlID) : IoObject(wCtrlID) {}
    ~CKTIO_DIRECTLINK() override;

    bool InitializeDevice(LxDrvDeviceInformation* pInfo) override;
    bool TerminateDevice() override;
    bool CheckDevice() override;
    bool DoIo(uint8_t* pbCommand, void* pData, uint32_t dwInLength, uint32_t dwOutLength) override;
    bool GetButtonStatus(uint8_t* pbStatus) override;

private:
    std::unique_ptr<CKTClient_DIRECTLINK> pClient;
    bool blConnected = false;
};
