// The relay-service transport: a local service owns the scanner and performs
// its transfers; the driver meets it through two System V message queues
// (requests and replies) and five POSIX shared-memory windows, each used
// under its own lock file.
#pragma once

#include "core/LXDeviceList.h"
#include "core/LXDrvThreadType.h"
#include "core/lxobj.h"
#include "device/IoObject.h"
#include "device/LxIoTransport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Requests; each reply has the request's type plus KTMSG_REPLY.
enum KTMSGTYPE : long {
    KTMSG_CONTROL_OUT = 2,
    KTMSG_BULK_IN = 3,
    KTMSG_BULK_OUT = 4,
    KTMSG_INTERRUPT_IN = 5,
};
constexpr long KTMSG_REPLY = 5;

// One message: its type, then 16 bytes of text in host order.
struct msgKT {
    long mtype;
    uint8_t mtext[16];
};
static_assert(sizeof(msgKT) == sizeof(long) + 16, "message record");
static_assert(offsetof(msgKT, mtext) == sizeof(long), "message text offset");

// Text bytes of a message.
constexpr size_t KTMSG_WAIT_OFFSET = 0;      // request: wait flag of a button poll
constexpr size_t KTMSG_LENGTH_OFFSET = 8;    // data request: requested length
constexpr size_t KTMSG_STATUS_OFFSET = 8;    // reply: status
constexpr size_t KTMSG_DONE_OFFSET = 12;     // reply: bytes placed in the window
constexpr uint32_t KTMSG_STATUS_DONE = 0;
constexpr uint32_t KTMSG_STATUS_PENDING = 0x40000000;

// The windows, in the order they are opened.
enum KTWINDOW { KTWIN_CONTROL_IN, KTWIN_CONTROL_OUT, KTWIN_BULK_IN, KTWIN_BULK_OUT, KTWIN_INTERRUPT_IN, KTWIN_COUNT };

struct KTWindowRow {
    const char* pszName;     // the shared-memory object
    const char* pszLock;     // lock file: ".KTNServicelockfile_" and this
    uint32_t dwSize;
    bool blWrite;            // the driver writes it (else reads it)
};
extern const KTWindowRow KTWindows[KTWIN_COUNT];
constexpr uint32_t KT_CONTROL_WINDOW_SIZE = 64;
constexpr uint32_t KT_BULK_WINDOW_SIZE = 0x20000;
static_assert(LX_COMMAND_SIZE <= KT_CONTROL_WINDOW_SIZE, "a command fits its window");

class CKTClient : public LXObj {
public:
    CKTClient();
    // Releases the client's own handles only: the queues and windows are the service's.
    ~CKTClient() override;
    CKTClient(const CKTClient&) = delete;
    CKTClient& operator=(const CKTClient&) = delete;

    bool InitMsgQueue();
    bool InitSharedMemory();
    bool sendMsgToQueue(msgKT* pMsg);
    // Waits up to dwWaitMs for a message of the type: 1 taken, 0 none came, -1 error.
    int getMsgFromQueue(KTMSGTYPE type, msgKT* pMsg, uint32_t dwWaitMs);
    bool Io(KTMSGTYPE type, void* pData, uint32_t dwLength);
    bool InterruptIn(bool blWait, uint32_t dwWaitMs, void* pData, uint32_t dwLength);

    // The command window's lock, held over a whole exchange so that another
    // client's command cannot fall between its command, data and status.
    bool BeginExchange();
    void EndExchange();

    struct Window {
        int fd = -1;
        uint8_t* p = nullptr;
        lockf_Info lock;
    };

    int iRequestQueue = -1;
    int iReplyQueue = -1;
    Window windows[KTWIN_COUNT];
    bool blInterruptOutstanding = false;

private:
    bool Lock(KTWINDOW window);
    void Unlock(KTWINDOW window);
    // One request and its reply: false when the reply did not come or failed.
    bool Exchange(msgKT* pRequest, msgKT* pReply);
    bool ControlOut(const void* pCommand, uint32_t dwLength);
    bool BulkOut(const uint8_t* p, uint32_t dwLength);
    bool BulkIn(uint8_t* p, uint32_t dwLength);
    void Release();

    std::string m_namePrefix;
    std::string m_lockFolder;
    unsigned m_dwLockWaitSeconds;
    unsigned m_dwReplyBoundMs;
    int m_iExchangeDepth = 0;
};

class CKTIO : public IoObject {
public:
    // Transport table entries: list the device of the JSON device file (no
    // connection is made), and make an open command object for a listed record.
    static bool GetDeviceList(const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList,
                              uint32_t* pdwCount);
    static IoObject* Create(LxDrvDeviceInformation* pInfo, uint16_t wCtrlID);

    explicit CKTIO(uint16_t wCtrlID) : IoObject(wCtrlID) {}
    ~CKTIO() override;

    bool InitializeDevice(LxDrvDeviceInformation* pInfo) override;
    bool TerminateDevice() override;
    bool CheckDevice() override;
    bool DoIo(uint8_t* pbCommand, void* pData, uint32_t dwInLength, uint32_t dwOutLength) override;
    bool GetButtonStatus(uint8_t* pbStatus) override;

private:
    std::unique_ptr<CKTClient> pClient;
};
