/*
 * Serves a simulated scanner to another process through two message queues and five shared-memory
 * windows. Serve takes a request, Handle records it, applies a matching fault or drives the
 * SimDevice, and Reply sends status and length under the request's type plus five; the payload
 * itself travels through a window. An interrupt request is the exception: it is parked and
 * answered later, from the serving loop, once a button report can be taken. Create has to succeed
 * before Serve runs, and the windows may go only after serving has ended. The mutex covers the
 * settings, faults and request log shared with other threads, while the parked request belongs to
 * the serving thread alone.
 */
#include "SimRelay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <unistd.h>

namespace lxsim {

namespace {

// The numeric order matters: TakeRequest fetches the lowest type first, so the wake must stay
// below the work types and kInterruptIn must stay the highest.
constexpr long kWake = 1;
constexpr long kControlOut = 2, kBulkIn = 3, kBulkOut = 4, kInterruptIn = 5;
// Replies use types 7 to 10, so a client can wait for the answer to its own kind of request:
// bulk-in 3 is answered as 7 + 1 = 8.
constexpr long kReplyOffset = 5;
constexpr uint32_t kDone = 0;
constexpr uint32_t kPending = 0x40000000;
constexpr uint32_t kFailed = 1;
// Indexes into m_windows, kWindowNames and kWindowSizes, so the three have to keep the same order.
enum { kControlInWindow, kControlOutWindow, kBulkInWindow, kBulkOutWindow, kInterruptInWindow };

// System V layout: the type comes first and is not counted in the size passed to msgsnd and
// msgrcv, which is why they get sizeof text (16).
struct Message {
    long mtype;
    uint8_t text[16];
};

uint32_t Word(const uint8_t* p)
{
    // Copied rather than cast, as p need not be aligned; the value is in host byte order.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Returns -1 when the path does not exist, since ftok needs an existing file, or when msgget
// fails. With flags 0 it only looks up a queue and never makes one.
int Queue(const std::string& path, int id, int flags)
{
    const key_t key = ftok(path.c_str(), id);
    return key == -1 ? -1 : msgget(key, flags);
}

} // namespace

const char* const SimRelay::kWindowNames[kWindows] = {
    "KTNServiceSHM_ControlIn", "KTNServiceSHM_ControlOut", "KTNServiceSHM_BulkIn", "KTNServiceSHM_BulkOut",
    "KTNServiceSHM_InterruptIn",
};
const uint32_t SimRelay::kWindowSizes[kWindows] = {64, 64, 0x20000, 0x20000, 64};

SimRelay::SimRelay(SimDevice& device, std::string deviceFile, std::string namePrefix)
    : m_device(device), m_deviceFile(std::move(deviceFile)), m_prefix(std::move(namePrefix))
{
}

SimRelay::~SimRelay()
{
    Stop();
}

void SimRelay::RemoveObjects(const std::string& deviceFile, const std::string& prefix)
{
    for (int id : {77, 78}) {
        const int q = Queue(deviceFile, id, 0);
        if (q != -1)
            msgctl(q, IPC_RMID, nullptr);
    }
    for (const char* name : kWindowNames)
        shm_unlink((prefix + name).c_str());
}

bool SimRelay::Create()
{
    // Leftovers must go first: IPC_EXCL and O_EXCL below fail on objects that still exist.
    RemoveObjects(m_deviceFile, m_prefix);
    m_request = Queue(m_deviceFile, 77, IPC_CREAT | IPC_EXCL | 0600);
    m_reply = Queue(m_deviceFile, 78, IPC_CREAT | IPC_EXCL | 0600);
    bool ok = m_request != -1 && m_reply != -1;
    for (int i = 0; ok && i < kWindows; ++i)
        ok = CreateWindow(i);
    // A failure halfway leaves some objects made; Remove copes with the ones that never were.
    if (!ok)
        Remove();
    return ok;
}

// Fails if the name still exists, so a window has to be removed before it is made again. After a
// failure the descriptor may be open and the name taken; RemoveWindow clears both.
bool SimRelay::CreateWindow(int i)
{
    Window& w = m_windows[i];
    w.fd = shm_open(WindowName(i).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (w.fd < 0 || ftruncate(w.fd, kWindowSizes[i]) != 0)
        return false;
    void* p = mmap(nullptr, kWindowSizes[i], PROT_READ | PROT_WRITE, MAP_SHARED, w.fd, 0);
    w.p = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    return w.p != nullptr;
}

void SimRelay::RemoveWindow(int i)
{
    Window& w = m_windows[i];
    if (w.p)
        munmap(w.p, kWindowSizes[i]);
    // The name is unlinked only if this relay opened it, so an object that made O_EXCL fail is
    // left alone.
    if (w.fd >= 0) {
        close(w.fd);
        shm_unlink(WindowName(i).c_str());
    }
    // Back to fd -1 and a null pointer, so that removing the window a second time does nothing.
    w = Window{};
}

void SimRelay::Remove()
{
    for (int i = 0; i < kWindows; ++i)
        RemoveWindow(i);
    for (std::atomic<int>* q : {&m_request, &m_reply}) {
        // The exchange hands the id to one caller only, and RequestStop then sees -1 instead of a
        // removed queue.
        const int id = q->exchange(-1);
        if (id != -1)
            msgctl(id, IPC_RMID, nullptr);
    }
}

bool SimRelay::Start()
{
    if (!Create())
        return false;
    m_stop = false;
    m_thread = std::thread([this] {
        Serve();
        // After a requested stop the objects are left to Stop, which removes them once it has
        // joined this thread.
        if (!m_stop)
            Remove();   // an Exit fault: gone as a relay that ends
    });
    return true;
}

void SimRelay::RequestStop()
{
    // Set before the wake is sent, so that the loop in Serve finds it true when the wake ends its
    // blocking receive.
    m_stop = true;
    Message wake{};
    wake.mtype = kWake;
    const int id = m_request.load();
    // IPC_NOWAIT keeps the caller from blocking on a full queue; in that case Serve has messages
    // to return for anyway.
    if (id != -1)
        msgsnd(id, &wake, sizeof wake.text, IPC_NOWAIT);
}

void SimRelay::Stop()
{
    if (m_thread.joinable()) {
        RequestStop();
        // Joined before Remove, because the serving thread reads and writes the mapped windows.
        m_thread.join();
    }
    Remove();
}

void SimRelay::InjectFault(const SimRelayFault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void SimRelay::SetButtonDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buttonDelay = delay;
}

void SimRelay::SetEndlessPage(std::shared_ptr<const SimPage> page)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endless = std::move(page);
}

std::vector<SimRelayRequest> SimRelay::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void SimRelay::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

// Only the first fault in the list that matches the type is considered. While it still skips, it
// uses up one skip and hides later faults from this request. With dwSkip 2 and dwTimes 1, two
// requests are served, the third gets the fault, and the fault is then erased.
bool SimRelay::NextFault(long lType, SimRelayFault* pFault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->lType != 0 && it->lType != lType)
            continue;
        if (it->dwSkip > 0) {
            --it->dwSkip;
            return false;
        }
        *pFault = *it;
        if (--it->dwTimes == 0)
            m_faults.erase(it);
        return true;
    }
    return false;
}

// The next request, the lowest type first: a wake comes before work.
bool SimRelay::TakeRequest(bool blWait, long* plType, uint8_t* pText)
{
    Message m{};
    for (;;) {
        // A negative type asks for the lowest type up to 5, not the oldest message. On failure
        // errno is left as it is for Serve to judge.
        if (msgrcv(m_request, &m, sizeof m.text, -kInterruptIn, blWait ? 0 : IPC_NOWAIT) >= 0) {
            *plType = m.mtype;
            std::memcpy(pText, m.text, sizeof m.text);
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

void SimRelay::Serve()
{
    while (!m_stop) {
        // While a button request waits for its report, look for work without blocking.
        const bool blPoll = m_havePending;
        // After an answer the loop starts over, so that with nothing parked any more the next
        // receive may block again.
        if (blPoll && AnswerInterrupt())
            continue;
        long lType = 0;
        uint8_t text[16];
        if (!TakeRequest(!blPoll, &lType, text)) {
            // ENOMSG only arises while polling; any other error, such as a removed queue, ends
            // serving.
            if (errno != ENOMSG)
                return;
            // Limits polling to about once a millisecond while a button request is parked.
            usleep(1000);
            continue;
        }
        // A wake carries no work: its only effect is to get the loop back to its m_stop test.
        if (lType != kWake && !Handle(lType, text))
            return;
    }
}

// Status goes to text bytes 8-11 and length to 12-15, in host order, with the rest zero. False
// means the reply could not be queued, which ends Serve by way of Handle.
bool SimRelay::Reply(long lType, uint32_t dwStatus, uint32_t dwLength)
{
    Message m{};
    m.mtype = lType + kReplyOffset;
    std::memcpy(m.text + 8, &dwStatus, 4);
    std::memcpy(m.text + 12, &dwLength, 4);
    int rc;
    do
        rc = msgsnd(m_reply, &m, sizeof m.text, 0);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void SimRelay::ServeBulkIn(uint32_t dwAsk, uint32_t* pdwStatus, uint32_t* pdwLength)
{
    uint8_t* p = m_windows[kBulkInWindow].p;
    dwAsk = std::min(dwAsk, kWindowSizes[kBulkInWindow]);
    *pdwStatus = kDone;
    *pdwLength = 0;
    switch (m_device.Phase()) {
    case SimPhase::DataIn: {
        // Asking for more than is left gives a short answer: 512 asked with 100 left reports 100.
        const uint32_t n = std::min(dwAsk, m_device.DataInLeft());
        const uint8_t* pIn = nullptr;
        const uint32_t dwGot = m_device.DataInView(n, &pIn);
        std::memcpy(p, pIn, dwGot);
        // Bytes the view did not cover still count in the reported length, so they are zeroed
        // rather than left from an earlier transfer.
        std::memset(p + dwGot, 0, n - dwGot);
        *pdwLength = n;
        break;
    }
    case SimPhase::Status:
        // With less than three bytes asked the status is not taken from the device, and the
        // request fails instead.
        if (dwAsk >= 3) {
            m_device.Status(p);
            *pdwLength = 3;
            break;
        }
        [[fallthrough]];
    default:
        *pdwStatus = kFailed;
    }
}

bool SimRelay::AnswerInterrupt()
{
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        delay = m_buttonDelay;
    }
    // The delay is tested before the device is asked, so a report stays in the device until it may
    // be delivered.
    if (!m_havePending || std::chrono::steady_clock::now() - m_pending.since < delay)
        return false;
    const uint32_t n = std::min(m_pending.request.dwLength, kWindowSizes[kInterruptInWindow]);
    const std::optional<uint32_t> got = m_device.TakeButtonReport(m_windows[kInterruptInWindow].p, n);
    if (!got)
        return false;
    m_havePending = false;
    Reply(kInterruptIn, kDone, *got);
    return true;
}

// False when the relay ends.
bool SimRelay::Handle(long lType, const uint8_t* pText)
{
    const SimRelayRequest request{lType, pText[0], Word(pText + 8)};
    {
        // Recorded before faults and silence are looked at, so Requests also shows those that got
        // no answer.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        if (lType == kControlOut && m_endless && m_device.PagesLeft() < 2)
            m_device.AddPage(m_endless);
    }
    if (m_silent)
        return true;
    SimRelayFault fault;
    if (NextFault(lType, &fault)) {
        switch (fault.kind) {
        case SimRelayFaultKind::Pending:
            return Reply(lType, kPending, 0);
        case SimRelayFaultKind::Silent:
            m_silent = true;
            if (m_silentNotice >= 0)
                (void)!write(m_silentNotice, "SILENT\n", 7);
            return true;
        case SimRelayFaultKind::Length:
            // Fewer data bytes than asked come from the device as a short transfer would.
            if (lType == kBulkIn && fault.dwValue > 0 && fault.dwValue < request.dwLength &&
                m_device.Phase() == SimPhase::DataIn) {
                uint32_t dwStatus, dwLength;
                ServeBulkIn(fault.dwValue, &dwStatus, &dwLength);
                return Reply(lType, dwStatus, dwLength);
            }
            return Reply(lType, kDone, fault.dwValue);
        case SimRelayFaultKind::Status:
            return Reply(lType, fault.dwValue, 0);
        case SimRelayFaultKind::Exit:
            return false;
        }
    }
    switch (lType) {
    case kControlOut:
        m_device.Command(m_windows[kControlOutWindow].p);
        return Reply(lType, kDone, 12);
    case kBulkOut: {
        // The clamped count is also what the reply reports: 0x30000 asked gives 0x20000.
        const uint32_t n = std::min(request.dwLength, kWindowSizes[kBulkOutWindow]);
        m_device.DataOut(m_windows[kBulkOutWindow].p, n);
        return Reply(lType, kDone, n);
    }
    case kBulkIn: {
        uint32_t dwStatus, dwLength;
        ServeBulkIn(request.dwLength, &dwStatus, &dwLength);
        return Reply(lType, dwStatus, dwLength);
    }
    case kInterruptIn:
        // Only one request can be parked; a newer one replaces it and restarts the delay.
        m_pending = {request, std::chrono::steady_clock::now()};
        m_havePending = true;
        // With no delay and a report at hand the answer goes out at once; otherwise Serve keeps
        // trying.
        AnswerInterrupt();
        return true;
    default:
        return Reply(lType, kFailed, 0);
    }
}

} // namespace lxsim
