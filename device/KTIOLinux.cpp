/*
 * Carries scanner exchanges to a local service through System V message queues and shared memory
 * windows. CKTIO opens a CKTClient, and its DoIo hands RunExchange a link whose transfers end in
 * CKTClient::Io. A transfer locks its window, sends a request over one queue and waits on the
 * other for the reply of the matching type; the payload travels in the window, while the messages
 * hold lengths and status. InitMsgQueue and InitSharedMemory must both succeed before a transfer.
 * The command window's lock is held over a whole exchange, so clients sharing the lock files take
 * turns.
 */
#include "device/KTIOLinux.h"

#include "core/KTNDeviceFile.h"
#include "core/dbg.h"
#include "core/lxstatus.h"
#include "device/KTIOCommon.h"
#include "device/KTIOLinuxSeams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

// The client's windows are indexed with the same numbers as these rows, so the row order has to
// follow KTWINDOW. The last column marks the windows that the driver fills.
const KTWindowRow KTWindows[KTWIN_COUNT] = {
    {"KTNServiceSHM_ControlIn", "ControlIn", KT_CONTROL_WINDOW_SIZE, false},
    {"KTNServiceSHM_ControlOut", "ControlOut", KT_CONTROL_WINDOW_SIZE, true},
    {"KTNServiceSHM_BulkIn", "BulkIn", KT_BULK_WINDOW_SIZE, false},
    {"KTNServiceSHM_BulkOut", "BulkOut", KT_BULK_WINDOW_SIZE, true},
    {"KTNServiceSHM_InterruptIn", "InterruptIn", KT_CONTROL_WINDOW_SIZE, false},
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDefaultLockFolder[] = "/tmp/";
constexpr unsigned kDefaultLockWaitSeconds = 30;
constexpr unsigned kDefaultButtonWaitMs = 1000;
// The longest the driver gives a relay device for one command: the job
// start's IO time-out of the virtual interface.
constexpr unsigned kDefaultReplyBoundMs = 180000;
constexpr int kRequestKeyId = 77;
constexpr int kReplyKeyId = 78;
constexpr uint32_t kButtonPacketSize = 8;
constexpr uint8_t kCommandSetup[8] = {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};
// A reply usually comes within microseconds: look again at once for a
// while, then sleep between looks, longer the longer it takes.
constexpr auto kSpinTime = std::chrono::microseconds(200);
constexpr unsigned kFirstPauseUs = 20;
constexpr unsigned kLongestPauseUs = 1000;
constexpr unsigned kPendingPauseUs = 1000;

// Guards the two strings. The numbers are atomic because GetButtonStatus reads its wait without
// this mutex.
std::mutex gSeamMutex;
std::string gNamePrefix;
std::string gLockFolder = kDefaultLockFolder;
std::atomic<unsigned> gLockWaitSeconds{kDefaultLockWaitSeconds};
std::atomic<unsigned> gButtonWaitMs{kDefaultButtonWaitMs};
std::atomic<unsigned> gReplyBoundMs{kDefaultReplyBoundMs};

// Copied bytewise, as the offset in the character array need not be aligned for a 32-bit word.
uint32_t TextWord(const msgKT& m, size_t at)
{
    uint32_t v;
    std::memcpy(&v, m.mtext + at, sizeof v);
    return v;
}

void SetTextWord(msgKT& m, size_t at, uint32_t v)
{
    std::memcpy(m.mtext + at, &v, sizeof v);
}

msgKT Request(KTMSGTYPE type, uint32_t dwLength)
{
    msgKT m{};
    m.mtype = type;
    SetTextWord(m, KTMSG_LENGTH_OFFSET, dwLength);
    return m;
}

// The service's objects are used only when root or this user owns them:
// another local user must not be able to plant them.
bool OwnedHere(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

bool DeviceFilePath(char* pszPath, size_t size)
{
    const char* pszHome = std::getenv("HOME");
    if (!pszHome) {
        DbgPrintf(1, " can't find HOME path !!");
        errno = ENOENT;
        return false;
    }
    const int n = std::snprintf(pszPath, size, "%s/Documents/KTN/KTN.json", pszHome);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// A queue of the key, created when missing, that this user may trust.
int OpenQueue(const char* pszPath, int iKeyId)
{
    // ftok builds the key from the identity of an existing file, so without the device file there
    // is no queue, and a file replaced by a new one can give another key.
    const key_t key = ftok(pszPath, iKeyId);
    if (key == -1)
        return -1;
    const int id = msgget(key, IPC_CREAT | 0600);
    if (id == -1)
        return -1;
    msqid_ds ds;
    if (msgctl(id, IPC_STAT, &ds) != 0)
        return -1;
    if (!OwnedHere(ds.msg_perm.uid)) {
        errno = EPERM;
        return -1;
    }
    return id;
}

using RelayTransfers = KTClientLink<CKTClient, KTMSG_CONTROL_OUT, KTMSG_BULK_IN, KTMSG_BULK_OUT>;

} // namespace

// Null pSeams restores the defaults, and so does a null string inside it; the numbers are taken as
// given, so 0 is a wait of zero. Clients copy all but the button wait when they are constructed,
// so a change reaches only later clients, while the button wait is read at each poll.
void LxSeamSetRelay(const LxRelaySeams* pSeams)
{
    std::lock_guard<std::mutex> lock(gSeamMutex);
    gNamePrefix = pSeams && pSeams->pszNamePrefix ? pSeams->pszNamePrefix : "";
    gLockFolder = pSeams && pSeams->pszLockFolder ? pSeams->pszLockFolder : kDefaultLockFolder;
    gLockWaitSeconds = pSeams ? pSeams->dwLockWaitSeconds : kDefaultLockWaitSeconds;
    gButtonWaitMs = pSeams ? pSeams->dwButtonWaitMs : kDefaultButtonWaitMs;
    gReplyBoundMs = pSeams ? pSeams->dwReplyBoundMs : kDefaultReplyBoundMs;
}

// ---- CKTClient ----

CKTClient::CKTClient()
{
    // Release destroys the lock of every window, even in a client that was never opened, so each
    // lock needs a defined state from the start.
    for (Window& w : windows)
        InitialInvalidLxLockf(&w.lock);
    std::lock_guard<std::mutex> lock(gSeamMutex);
    m_namePrefix = gNamePrefix;
    m_lockFolder = gLockFolder;
    m_dwLockWaitSeconds = gLockWaitSeconds;
    m_dwReplyBoundMs = gReplyBoundMs;
}

CKTClient::~CKTClient()
{
    Release();
}

// Opening can stop at any window, so the mapping and the descriptor are tested one by one, and
// they are reset so that a second call does not unmap or close them again. The queues live on in
// the system; only their ids are forgotten.
void CKTClient::Release()
{
    for (int i = 0; i < KTWIN_COUNT; ++i) {
        Window& w = windows[i];
        if (w.p)
            munmap(w.p, KTWindows[i].dwSize);
        if (w.fd >= 0)
            close(w.fd);
        DestroyLxLockf(&w.lock);
        w.p = nullptr;
        w.fd = -1;
    }
    iRequestQueue = iReplyQueue = -1;
}

bool CKTClient::InitMsgQueue()
{
    char szPath[4096];
    if (!DeviceFilePath(szPath, sizeof szPath)) {
        if (errno == ENAMETOOLONG)
            DbgPrintf(1, "InitMsgQueue: %s", std::strerror(errno));
        return false;
    }
    iRequestQueue = OpenQueue(szPath, kRequestKeyId);
    // Both queues or neither: a failed first open skips the second, and any failure sets both ids
    // to -1.
    iReplyQueue = iRequestQueue == -1 ? -1 : OpenQueue(szPath, kReplyKeyId);
    if (iReplyQueue == -1) {
        DbgPrintf(1, "InitMsgQueue: %s", std::strerror(errno));
        iRequestQueue = -1;
        return false;
    }
    return true;
}

bool CKTClient::InitSharedMemory()
{
    for (int i = 0; i < KTWIN_COUNT; ++i) {
        const KTWindowRow& row = KTWindows[i];
        Window& w = windows[i];
        const std::string name = m_namePrefix + row.pszName;
        const std::string lockPath = m_lockFolder + ".KTNServicelockfile_" + row.pszLock;
        w.fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0600);
        struct stat st;
        bool ok = w.fd >= 0 && fstat(w.fd, &st) == 0;
        if (ok && !OwnedHere(st.st_uid)) {
            errno = EPERM;
            ok = false;
        } else if (ok && st.st_size < static_cast<off_t>(row.dwSize)) {
            // A shorter object would fault past its end.
            errno = EINVAL;
            ok = false;
        }
        if (ok) {
            // An outgoing window is mapped for writing only, so code must not read its contents
            // back.
            void* p = mmap(nullptr, row.dwSize, row.blWrite ? PROT_WRITE : PROT_READ, MAP_SHARED, w.fd, 0);
            ok = p != MAP_FAILED;
            w.p = ok ? static_cast<uint8_t*>(p) : nullptr;
        }
        if (ok)
            ok = CreateLxLockf(&w.lock, lockPath.c_str());
        if (!ok) {
            DbgPrintf(1, "InitSharedMemory: %s", std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool CKTClient::sendMsgToQueue(msgKT* pMsg)
{
    int rc;
    // A full queue fails the send at once with EAGAIN instead of blocking; only an interrupted
    // call is repeated.
    do
        rc = msgsnd(iRequestQueue, pMsg, sizeof pMsg->mtext, IPC_NOWAIT);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        DbgPrintf(1, "msgsnd: %s", std::strerror(errno));
        return false;
    }
    return true;
}

// Gives 1 for a message, 0 when the time runs out and -1 for a queue error. It polls because
// msgrcv has no time-out of its own. The queue is looked at before the deadline, so even a wait of
// 0 makes one look.
int CKTClient::getMsgFromQueue(KTMSGTYPE type, msgKT* pMsg, uint32_t dwWaitMs)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(dwWaitMs);
    unsigned dwPauseUs = 0;
    for (;;) {
        std::memset(pMsg->mtext, 0, sizeof pMsg->mtext);
        // A positive type takes the first message of that type only and leaves other replies
        // queued for whoever waits for them.
        if (msgrcv(iReplyQueue, pMsg, sizeof pMsg->mtext, type, IPC_NOWAIT) >= 0)
            return 1;
        if (errno == EINTR)
            continue;
        if (errno != ENOMSG) {
            DbgPrintf(1, "msgrcv: %s", std::strerror(errno));
            return -1;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return 0;
        if (dwPauseUs == 0 && now - start < kSpinTime) {
            sched_yield();
            continue;
        }
        // Starts from 0, so the sleeps are 20, 40, 80, 160, 320, 640 and then 1000 microseconds
        // each. Once the pause is above 0 the spin branch is not taken again.
        dwPauseUs = std::min(std::max(dwPauseUs * 2, kFirstPauseUs), kLongestPauseUs);
        usleep(dwPauseUs);
    }
}

// Inside an exchange, BeginExchange already holds the command window, so ControlOut passes here
// without taking the lock again. The other windows are locked on each call, exchange or not.
bool CKTClient::Lock(KTWINDOW window)
{
    // The command window is already this exchange's.
    if (window == KTWIN_CONTROL_OUT && m_iExchangeDepth > 0)
        return true;
    if (!LockLxLockf(&windows[window].lock, m_dwLockWaitSeconds, false)) {
        DbgPrintf(1, " LockLxLockf non-blocking error(%d) = %s", errno, std::strerror(errno));
        return false;
    }
    return true;
}

void CKTClient::Unlock(KTWINDOW window)
{
    if (window != KTWIN_CONTROL_OUT || m_iExchangeDepth == 0)
        UnlockLxLockf(&windows[window].lock);
}

// The first call takes the lock at depth 0; a nested one gets through Lock by its shortcut and
// only adds to the depth. Each success needs one EndExchange.
bool CKTClient::BeginExchange()
{
    if (!Lock(KTWIN_CONTROL_OUT))
        return false;
    ++m_iExchangeDepth;
    return true;
}

void CKTClient::EndExchange()
{
    // The depth drops before Unlock is called, since Unlock leaves the command window locked while
    // the depth is above 0.
    if (m_iExchangeDepth > 0 && --m_iExchangeDepth == 0)
        Unlock(KTWIN_CONTROL_OUT);
}

// A reply is matched by its type alone, the request type plus KTMSG_REPLY, so the caller must hold
// the window's lock; otherwise two clients could take each other's reply.
bool CKTClient::Exchange(msgKT* pRequest, msgKT* pReply)
{
    if (!sendMsgToQueue(pRequest))
        return false;
    const int r = getMsgFromQueue(static_cast<KTMSGTYPE>(pRequest->mtype + KTMSG_REPLY), pReply, m_dwReplyBoundMs);
    if (r == 0)
        DbgPrintf(1, "msgrcv: no reply within %u ms", m_dwReplyBoundMs);
    return r > 0;
}

bool CKTClient::ControlOut(const void* pCommand, uint32_t dwLength)
{
    if (dwLength > KT_CONTROL_WINDOW_SIZE || !Lock(KTWIN_CONTROL_OUT))
        return false;
    msgKT request{};
    request.mtype = KTMSG_CONTROL_OUT;
    std::memcpy(request.mtext + KTMSG_LENGTH_OFFSET, kCommandSetup, sizeof kCommandSetup);
    // The command has to be in the window before the request is sent, because the service may read
    // it as soon as the message arrives.
    std::memcpy(windows[KTWIN_CONTROL_OUT].p, pCommand, dwLength);
    msgKT reply;
    bool ok = Exchange(&request, &reply);
    if (ok && TextWord(reply, KTMSG_STATUS_OFFSET) != KTMSG_STATUS_DONE) {
        DbgPrintf(1, "return status = %d", static_cast<int>(TextWord(reply, KTMSG_STATUS_OFFSET)));
        ok = false;
    }
    Unlock(KTWIN_CONTROL_OUT);
    return ok;
}

// A phase longer than the window goes out in window-sized pieces.
bool CKTClient::BulkOut(const uint8_t* p, uint32_t dwLength)
{
    uint32_t dwDone = 0;
    // The body runs once even for a length of 0, which sends one empty request; BulkIn sends none
    // in that case.
    do {
        if (!Lock(KTWIN_BULK_OUT))
            return false;
        const uint32_t n = std::min(dwLength - dwDone, KT_BULK_WINDOW_SIZE);
        DbgPrintf(1, "send data size = %d", static_cast<int>(n));
        std::memcpy(windows[KTWIN_BULK_OUT].p, p + dwDone, n);
        msgKT request = Request(KTMSG_BULK_OUT, n);
        msgKT reply;
        bool ok = Exchange(&request, &reply);
        if (ok && TextWord(reply, KTMSG_STATUS_OFFSET) != KTMSG_STATUS_DONE) {
            DbgPrintf(1, "return status = %d", static_cast<int>(TextWord(reply, KTMSG_STATUS_OFFSET)));
            ok = false;
        }
        Unlock(KTWIN_BULK_OUT);
        if (!ok)
            return false;
        dwDone += n;
    } while (dwDone < dwLength);
    return true;
}

// Each reply is taken only as far as it was asked for: more than that, or a
// finished reply with nothing in it, fails the transfer.
bool CKTClient::BulkIn(uint8_t* p, uint32_t dwLength)
{
    uint32_t dwDone = 0;
    while (dwDone < dwLength) {
        if (!Lock(KTWIN_BULK_IN))
            return false;
        const uint32_t dwAsk = std::min(dwLength - dwDone, KT_BULK_WINDOW_SIZE);
        // The limit covers the pending replies of one piece and starts anew with the next. It is
        // tested only after a pending reply, since Exchange has its own limit on each wait.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_dwReplyBoundMs);
        msgKT reply;
        bool ok;
        for (;;) {
            msgKT request = Request(KTMSG_BULK_IN, dwAsk);
            ok = Exchange(&request, &reply);
            if (!ok || TextWord(reply, KTMSG_STATUS_OFFSET) != KTMSG_STATUS_PENDING)
                break;
            DbgPrintf(1, "data is pending...");
            if (Clock::now() >= deadline) {
                DbgPrintf(1, "msgrcv: no reply within %u ms", m_dwReplyBoundMs);
                ok = false;
                break;
            }
            usleep(kPendingPauseUs);
        }
        // After a failed exchange the reply may never have been written, so it is not read.
        const uint32_t dwStatus = ok ? TextWord(reply, KTMSG_STATUS_OFFSET) : KTMSG_STATUS_DONE;
        const uint32_t dwGot = ok ? TextWord(reply, KTMSG_DONE_OFFSET) : 0;
        if (ok && dwStatus != KTMSG_STATUS_DONE) {
            DbgPrintf(1, "return status = %d", static_cast<int>(dwStatus));
            ok = false;
        } else if (ok && (dwGot == 0 || dwGot > dwAsk)) {
            DbgPrintf(1, "return wrong data size = %d", static_cast<int>(dwGot));
            ok = false;
        }
        if (ok) {
            // Copied while the window is still locked, before another client can have it refilled.
            std::memcpy(p + dwDone, windows[KTWIN_BULK_IN].p, dwGot);
            if (dwGot < dwAsk)
                DbgPrintf(1, "loop receive data size = %d", static_cast<int>(dwGot));
            // A short reply only moves the start: with 1000 bytes left to read, a reply of 600
            // makes the next request ask for 400.
            dwDone += dwGot;
        }
        Unlock(KTWIN_BULK_IN);
        if (!ok)
            return false;
    }
    return true;
}

bool CKTClient::Io(KTMSGTYPE type, void* pData, uint32_t dwLength)
{
    switch (type) {
    case KTMSG_CONTROL_OUT:
        return ControlOut(pData, dwLength);
    case KTMSG_BULK_OUT:
        return BulkOut(static_cast<const uint8_t*>(pData), dwLength);
    case KTMSG_BULK_IN:
        return BulkIn(static_cast<uint8_t*>(pData), dwLength);
    default:
        DbgPrintf(1, " Io not support this message type %d", static_cast<int>(type));
        return false;
    }
}

// One button request stays outstanding across polls until its reply comes.
bool CKTClient::InterruptIn(bool blWait, uint32_t dwWaitMs, void* pData, uint32_t dwLength)
{
    if (dwLength > KT_CONTROL_WINDOW_SIZE || !Lock(KTWIN_INTERRUPT_IN))
        return false;
    bool ok = true;
    int r = 1;
    msgKT reply;
    // A waiting poll sends a request only when none is outstanding; otherwise it goes straight to
    // waiting for the reply to the earlier one. A poll that does not wait sends its own each time.
    if (!blWait || !blInterruptOutstanding) {
        msgKT request = Request(KTMSG_INTERRUPT_IN, dwLength);
        request.mtext[KTMSG_WAIT_OFFSET] = blWait ? 1 : 0;
        ok = sendMsgToQueue(&request);
        blInterruptOutstanding = ok && blWait;
    }
    if (ok) {
        r = getMsgFromQueue(static_cast<KTMSGTYPE>(KTMSG_INTERRUPT_IN + KTMSG_REPLY), &reply,
                            blWait ? dwWaitMs : m_dwReplyBoundMs);
        if (r < 0) {
            DbgPrintf(1, " error = %s", std::strerror(errno));
            ok = false;
        } else if (r == 0 && blWait) {
            // No reply in time is a normal end for a waiting poll: the call succeeds, pData is
            // untouched and the request stays outstanding for the next poll.
            DbgPrintf(1, " 1 sec timeout...");
        } else if (r == 0) {
            DbgPrintf(1, "msgrcv: no reply within %u ms", m_dwReplyBoundMs);
            ok = false;
        }
    }
    if (ok && r > 0) {
        const uint32_t dwStatus = TextWord(reply, KTMSG_STATUS_OFFSET);
        const uint32_t dwGot = TextWord(reply, KTMSG_DONE_OFFSET);
        if (dwStatus == KTMSG_STATUS_PENDING) {
            DbgPrintf(1, "data is pending...");
        } else if (dwStatus != KTMSG_STATUS_DONE) {
            DbgPrintf(1, "return status = %d", static_cast<int>(dwStatus));
            blInterruptOutstanding = false;
            ok = false;
        } else if (dwGot != dwLength) {
            // Checked before the copy: the record holds only what was asked.
            DbgPrintf(1, "return wrong data size = %d", static_cast<int>(dwGot));
            blInterruptOutstanding = false;
            ok = false;
        } else {
            std::memcpy(pData, windows[KTWIN_INTERRUPT_IN].p, dwGot);
            blInterruptOutstanding = false;
        }
    }
    Unlock(KTWIN_INTERRUPT_IN);
    return ok;
}

// ---- CKTIO ----

bool CKTIO::GetDeviceList(const LxIoEnumeration& enumeration, LxDrvDeviceInformation** ppList, uint32_t* pdwCount)
{
    DbgPrintf(1, "=>CKTIO::GetDeviceList");
    *ppList = nullptr;
    *pdwCount = 0;
    KTNDeviceFile file;
    if (ReadKTNDeviceFile(&file)) {
        // Allocated as an array: the caller gets it on success, and a record that the enumeration
        // does not take is deleted here.
        LxDrvDeviceInformation* pInfo = new (std::nothrow) LxDrvDeviceInformation[1];
        if (pInfo) {
            std::memset(pInfo, 0, sizeof *pInfo);
            pInfo->dwInterface = LX_INTERFACE_VIRTUAL;
            pInfo->Ids.Usb.wVendorID = file.wVID;
            pInfo->Ids.Usb.wProductID = file.wPID;
            std::snprintf(pInfo->VendorName, sizeof pInfo->VendorName, "%s", file.szVendorName);
            std::snprintf(pInfo->ModelName, sizeof pInfo->ModelName, "%s", file.szProductName);
            std::snprintf(pInfo->SerialNumber, sizeof pInfo->SerialNumber, "%s", file.szSerialNo);
            std::snprintf(pInfo->szNetAddress, sizeof pInfo->szNetAddress, "%s", file.szIpAddr);
            pInfo->wNetPort = file.wScSiPort;
            // Only a name for the record's readers: nothing opens it.
            std::snprintf(pInfo->szLockName, sizeof pInfo->szLockName, "/private/tmp/.lockfile_%04X%04X%s",
                          file.wVID, file.wPID, file.szSerialNo);
            LogKTDeviceRecord(*pInfo);
            DbgPrintf(1, " device info LockName = %s", pInfo->szLockName);
            if (enumeration.Takes(*pInfo)) {
                *ppList = pInfo;
                *pdwCount = 1;
            } else {
                delete[] pInfo;
            }
        }
    }
    DbgPrintf(1, "<=CKTIO::GetDeviceList");
    return *pdwCount > 0;
}

IoObject* CKTIO::Create(LxDrvDeviceInformation* pInfo, uint16_t wCtrlID)
{
    return CreateOpened<CKTIO>(pInfo, wCtrlID);
}

CKTIO::~CKTIO()
{
    CKTIO::TerminateDevice();
}

bool CKTIO::InitializeDevice(LxDrvDeviceInformation* pInfo)
{
    DbgPrintf(1, "=>CKTIO::InitializeDevice");
    // The constructor opens nothing and reset destroys the old client, so the old windows are
    // released before the new client opens its own.
    pClient.reset(new (std::nothrow) CKTClient);
    const bool ok = pClient && pClient->InitMsgQueue() && pClient->InitSharedMemory();
    if (ok) {
        IoObject::InitializeDevice(pInfo);
    } else {
        SetObjStatus(LX_ERR_FAILURE);
        // DoIo and GetButtonStatus test the pointer, so a failed open makes them fail instead of
        // using a half-open client.
        pClient.reset();
    }
    DbgPrintf(1, "<=CKTIO::InitializeDevice = %d", ok);
    return ok;
}

// The client stays open until the object goes: a re-open makes a new one.
bool CKTIO::TerminateDevice()
{
    DbgPrintf(1, "=>CKTIO::TerminateDevice");
    IoObject::TerminateDevice();
    DbgPrintf(1, "<=CKTIO::TerminateDevice");
    return true;
}

// Reports the device present without asking; a service that has stopped shows up as a failed
// transfer.
bool CKTIO::CheckDevice()
{
    return true;
}

bool CKTIO::DoIo(uint8_t* pbCommand, void* pData, uint32_t dwInLength, uint32_t dwOutLength)
{
    LogCommand("CKTIO::DoIo ", pbCommand);
    bool ok;
    if (!pClient || !pClient->BeginExchange()) {
        ok = FailTransfer();
    } else {
        RelayTransfers transfers(*pClient);
        ok = RunExchange(transfers, pbCommand, pData, dwInLength, dwOutLength);
        // Needed whatever RunExchange returned; otherwise the command window would stay locked for
        // other clients.
        pClient->EndExchange();
    }
    DbgPrintf(1, "<=CKTIO::DoIo ret=%d", ok);
    return ok;
}

bool CKTIO::GetButtonStatus(uint8_t* pbStatus)
{
    DbgPrintf(1, "=>CUsbIO::GetButtonStatus");
    std::memset(pbStatus, 0, LX_BUTTON_STATUS_SIZE);
    // The packet has one byte more than the status, and InterruptIn takes only a reply of exactly
    // the asked size; so 8 bytes are read and the first 7 passed on. It starts as zeros, which is
    // what a timed-out poll returns.
    uint8_t bPacket[kButtonPacketSize] = {};
    const bool ok = pClient && pClient->InterruptIn(true, gButtonWaitMs.load(), bPacket, sizeof bPacket);
    if (ok)
        std::memcpy(pbStatus, bPacket, LX_BUTTON_STATUS_SIZE);
    else
        SetObjStatus(LX_ERR_FAILURE);
    DbgPrintf(1, "<=CUsbIO::GetButtonStatus");
    return ok;
}
