/*
 * Lets exports share the driver while a start or end holds it alone, and turns a device item's
 * stored codes into the status an export returns. A per-thread depth makes only the outermost
 * LxDriverUse touch the process-wide lock.
 */
#include "core/LXExportFrame.h"

#include <condition_variable>
#include <mutex>

namespace {

// A start or an end waits only for the exports already in: it goes before
// exports that come after it, so that busy hosts cannot hold it off for ever.
class DriverLock {
public:
    void LockShared()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_blAlone && m_iWaitingAlone == 0; });
        ++m_iShared;
    }
    void UnlockShared()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the last one out can free a waiting LockAlone, so earlier exits wake nobody.
        if (--m_iShared == 0)
            m_cv.notify_all();
    }
    void LockAlone()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counting itself before the wait makes LockShared hold back newcomers while those already
        // in drain.
        ++m_iWaitingAlone;
        m_cv.wait(lock, [&] { return !m_blAlone && m_iShared == 0; });
        --m_iWaitingAlone;
        m_blAlone = true;
    }
    void UnlockAlone()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blAlone = false;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_iShared = 0;
    int m_iWaitingAlone = 0;
    bool m_blAlone = false;
};

DriverLock gDriverLock;
// How deep this thread is in exports that hold the driver.
thread_local int tlDriverDepth = 0;

} // namespace

// A nested export must not take the lock again: with a LockAlone waiting it would block, while
// that one waits for this thread's outer hold.
LxDriverUse::LxDriverUse(LxDriverHold hold) : m_blTaken(tlDriverDepth == 0), m_hold(hold)
{
    if (m_blTaken) {
        if (hold == LxDriverHold::Alone)
            gDriverLock.LockAlone();
        else
            gDriverLock.LockShared();
    }
    ++tlDriverDepth;
}

LxDriverUse::~LxDriverUse()
{
    --tlDriverDepth;
    if (m_blTaken) {
        if (m_hold == LxDriverHold::Alone)
            gDriverLock.UnlockAlone();
        else
            gDriverLock.UnlockShared();
    }
}

bool GetLastStatusCode(const CScannerManagerScannerItem* pItem, bool* pblFromStatus, long* plCode)
{
    // The error goes first; the status counts only when lLastError is LX_OK.
    const bool blFromStatus = pItem->lLastError == LX_OK;
    if (pblFromStatus)
        *pblFromStatus = blFromStatus;
    *plCode = blFromStatus ? pItem->lLastStatus : pItem->lLastError;
    return true;
}

long LxFailureStatus(const CScannerManagerScannerItem* pItem, int32_t lCode)
{
    long lStatus = lCode;
    if (lStatus == LX_OK && pItem)
        GetLastStatusCode(pItem, nullptr, &lStatus);
    return lStatus != LX_OK ? lStatus : LX_ERR_GENERAL;
}

// Failures leave by exception, so call this inside LxGuard.
CScannerManagerScannerItem& LxTargetItem(const uint32_t* pHandle)
{
    if (!pHandle)
        LxFail(LX_ERR_PARAMETER);
    CScannerManagerScannerItem* pItem = pManager ? pManager->GetTargetScannerItem(*pHandle) : nullptr;
    if (!pItem)
        LxFail(LX_ERR_NO_DEVICE);
    return *pItem;
}
