// The device command object: the vendor command set of the scanner (12-byte
// commands, data phases, 3-byte status, request sense) over one transport.
#pragma once

#include "core/LXDeviceList.h"
#include "core/lxobj.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

constexpr uint32_t LX_COMMAND_SIZE = 12;
constexpr uint32_t LX_STATUS_SIZE = 3;
constexpr uint32_t LX_SENSE_SIZE = 44;
constexpr uint32_t LX_BUTTON_STATUS_SIZE = 7;
constexpr uint32_t LX_INQUIRY_MAX_SIZE = 1157;
constexpr uint32_t LX_INQUIRY_EAT_MAX_SIZE = 20;

#pragma pack(push, 1)

// The sense data of request sense; multi-byte fields big-endian.
struct LX_SenseData {
    uint8_t bReserved0[4];
    uint8_t bResponseCode;            // only 0x70 and 0x7F (bit 7 ignored) are decoded
    uint8_t bSenseKey;                // in the low 4 bits
    uint8_t bReserved6;
    uint8_t bASC;
    uint8_t bASCQ;
    uint32_t dwSenseInfo;             // the page fields, taken when the sense reports an error
    uint8_t bReserved13[6];
    uint32_t dwImageWidth;
    uint32_t dwImageHeight;
    uint32_t dwImageSize;
    uint16_t wImageJPEGDRI;
    uint32_t dwImageBytesPerLine;
    uint32_t dwImageScanMode;
    uint8_t bReserved41[3];
};

#pragma pack(pop)

static_assert(sizeof(LX_SenseData) == LX_SENSE_SIZE, "sense data");
static_assert(offsetof(LX_SenseData, bResponseCode) == 4);
static_assert(offsetof(LX_SenseData, bASC) == 7);
static_assert(offsetof(LX_SenseData, dwSenseInfo) == 9);
static_assert(offsetof(LX_SenseData, dwImageWidth) == 19);
static_assert(offsetof(LX_SenseData, wImageJPEGDRI) == 31);
static_assert(offsetof(LX_SenseData, dwImageBytesPerLine) == 33);
static_assert(offsetof(LX_SenseData, dwImageScanMode) == 37);

// Opcodes of the vendor commands.
constexpr uint8_t LX_CMD_REQUEST_SENSE = 0xE3;
constexpr uint8_t LX_CMD_MEDIA_CHECK = 0xE8;
constexpr uint8_t LX_CMD_INQUIRY = 0xE2;
constexpr uint8_t LX_CMD_RESERVE_UNIT = 0xE6;
constexpr uint8_t LX_CMD_RELEASE_UNIT = 0xE7;
constexpr uint8_t LX_CMD_SET_WINDOW = 0xE4;
constexpr uint8_t LX_CMD_READ = 0xA8;
constexpr uint8_t LX_CMD_SEND = 0xAA;

// Status bytes.
constexpr uint8_t LX_STATUS_GOOD = 0;
constexpr uint8_t LX_STATUS_CHECK_CONDITION = 2;

// Data types whose data-in does not begin with the control id.
constexpr uint16_t LX_DATATYPE_IMAGE = 0x0000;
constexpr uint16_t LX_DATATYPE_RAW = 0x009A;
constexpr uint16_t LX_DATATYPE_BACKGROUND = 0x009B;
constexpr uint16_t LX_DATATYPE_STORAGE = 0x00D8;

typedef uint32_t LXUSBIOTYPE;

// The exchanges of one device belong to one thread at a time: takes nest in
// the thread that holds it, the give-back of the outermost frees it for the
// next thread, and a give-back by a thread that does not hold it does nothing.
class IoExchangeLock {
public:
    void Take();
    void Give();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread::id m_owner;
    int m_iDepth = 0;
};

// What a command object asks of the device it serves, at the time it asks:
// the device manager's item answers from the device's model.
class IoObjectOwner {
public:
    virtual ~IoObjectOwner() = default;
    // The model asks for 512-byte data-out phases in two halves.
    virtual bool SplitsDataOut() const = 0;
};

class IoObject : public LXObj {
public:
    // Every command of the object carries the control id.
    explicit IoObject(uint16_t wCtrlID);
    ~IoObject() override;
    IoObject(const IoObject&) = delete;
    IoObject& operator=(const IoObject&) = delete;

    // Transport slots.
    virtual bool InitializeDevice(LxDrvDeviceInformation* pInfo);
    virtual bool TerminateDevice();
    virtual bool CheckDevice();

    virtual bool RequestSense(uint8_t bFlag);
    virtual bool ProcessSense();
    virtual bool MediaCheck(void* pBuffer, uint32_t dwLength, uint8_t bMode);
    virtual bool Inquiry(void* pRecord, uint32_t dwRecordSize, void* pTable, uint16_t wTableSize);
    virtual bool Inquiry(void* pRecord, uint32_t dwRecordSize, void* pTable, uint16_t wTableSize, uint8_t bUnit);
    virtual bool ReserveUnit(uint8_t bFlag);
    virtual bool ReleaseUnit(uint8_t bFlag);
    virtual bool SetWindow(const void* pBlock, uint32_t dwLength);
    virtual bool Read(void* pBuffer, uint32_t dwLength, uint16_t wDataType);
    virtual bool ReadWithControlLink(void* pBuffer, uint32_t dwLength, uint16_t wDataType, uint8_t bLink);
    virtual bool ReadImage(void* pContext, void* pFront, void* pRear, uint32_t dwSize, uint16_t wDataType,
                           uint32_t* pdwValidSize);
    virtual bool Send(const void* pBuffer, uint32_t dwLength, uint16_t wDataType);
    // After a two-sided ReadImage that failed with a skew or a multi-feed on
    // one side: whether the other side ended its page in that block, and its
    // valid bytes.
    bool EndOfPageBeside(uint32_t* pdwValidSize) const
    {
        *pdwValidSize = dwEndOfPageBeside;
        return blEndOfPageBeside;
    }

    // One exchange: the 12-byte command, then data-in (dwInLength > 0) or
    // data-out (dwOutLength > 0), then the status. Transport slot.
    virtual bool DoIo(uint8_t* pbCommand, void* pData, uint32_t dwInLength, uint32_t dwOutLength) = 0;
    virtual bool DoIoPass(LXUSBIOTYPE dwKind, void* pData, uint32_t dwLength, uint32_t dwTimeout);
    // Fills LX_BUTTON_STATUS_SIZE bytes. Transport slot.
    virtual bool GetButtonStatus(uint8_t* pbStatus) = 0;
    virtual bool PrepareReadImage();
    virtual bool FinishReadImage();
    // The take step: checks the device (re-opening it when it is gone) and
    // holds its exchanges for this thread; false holds nothing. The give-back
    // lets them go again.
    virtual bool IoLockStart();
    virtual bool IoLockEnd();
    // The device's exchanges held without the take step's check, for a reader
    // of what an open writes (the inquiry, the model's records).
    void HoldExchanges() { m_ExchangeLock.Take(); }
    void ReleaseExchanges() { m_ExchangeLock.Give(); }

    bool GetCtrlID(uint16_t* pwCtrlID) const;
    void SetIOTimeout(uint32_t dwSeconds);

    static bool IsRawDataType(uint16_t wDataType);

    // The transfers of one exchange; each transport supplies its own.
    class IoLink {
    public:
        virtual ~IoLink() = default;
        virtual bool SendCommand(const uint8_t* pbCommand) = 0;
        virtual bool ReadIn(void* pData, uint32_t dwLength) = 0;
        virtual bool WriteOut(const void* pData, uint32_t dwLength) = 0;
    };

    // Set by the device manager when it adds the device's item.
    IoObjectOwner* pItem = nullptr;
    LxDrvDeviceInformation DeviceInfo;
    // Set around the date-and-time send: the transports pause 1 ms before data-out.
    bool blDataOutPause = false;
    uint32_t dwIOTimeout = 0;
    char szInterfaceName[16];
    char szInterfaceSpeed[16];

    // Page fields, taken from the sense data.
    uint32_t dwSenseInfo = 0;
    uint32_t dwImageWidth = 0;
    uint32_t dwImageHeight = 0;
    uint32_t dwImageSize = 0;
    uint32_t dwImageBytesPerLine = 0;
    uint32_t dwImageScanMode = 0;
    uint16_t wImageJPEGDRI = 0;

protected:
    // A transport's Create: a new object opened on the record, or null when it
    // cannot be made or opened.
    template <class Transport>
    static IoObject* CreateOpened(LxDrvDeviceInformation* pInfo, uint16_t wCtrlID)
    {
        Transport* pObject = new (std::nothrow) Transport(wCtrlID);
        if (pObject && !pObject->InitializeDevice(pInfo)) {
            delete pObject;
            pObject = nullptr;
        }
        return pObject;
    }

    // The exchange contract, the same over every transport.
    bool RunExchange(IoLink& link, const uint8_t* pbCommand, void* pData, uint32_t dwInLength,
                     uint32_t dwOutLength);
    // The "=>X::DoIo cmd=..." line of a transport.
    static void LogCommand(const char* pszEntry, const uint8_t* pbCommand);
    bool FailTransfer();

    uint16_t wCtrlID = 0;

private:
    enum CommandIndex { CMD_SENSE, CMD_MEDIA, CMD_INQUIRY, CMD_RESERVE, CMD_RELEASE, CMD_WINDOW, CMD_READ, CMD_SEND,
                        CMD_COUNT };

    bool SenseAfterCheckCondition();
    void TakePageFields(bool blFromSense);
    // The give-back lines alone: inside the take step, the device stays held.
    static void LogGiveBack();

    IoExchangeLock m_ExchangeLock;

    uint8_t bCommand[CMD_COUNT][LX_COMMAND_SIZE];
    uint8_t bSenseData[LX_SENSE_SIZE];
    bool blKeepMultiFeed = false;
    bool blEndOfPageBeside = false;
    uint32_t dwEndOfPageBeside = 0;
    bool blSenseDecoded = false;
};
