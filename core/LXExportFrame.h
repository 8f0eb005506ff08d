// The frame of the driver's exported functions: a failure inside one is a
// small exception, turned into the function's status in one place, so that
// nothing is thrown across the exported boundary.
#pragma once

#include "core/CScannerManager.h"
#include "core/CScannerManagerScannerItem.h"
#include "core/dbg.h"
#include "core/lxstatus.h"

#include <cstdint>
#include <new>

// The start and end of the driver against every other export: a start or an
// end holds the driver alone, the other exports share it, so none of them sees
// the driver's objects half made or half gone. An export called from inside
// another in the same thread runs under the hold it finds.
enum class LxDriverHold { Shared, Alone };

class LxDriverUse {
public:
    explicit LxDriverUse(LxDriverHold hold = LxDriverHold::Shared);
    ~LxDriverUse();
    LxDriverUse(const LxDriverUse&) = delete;
    LxDriverUse& operator=(const LxDriverUse&) = delete;

private:
    bool m_blTaken;
    LxDriverHold m_hold;
};

// A failed step. lCode 0 stands for the code the device's item holds.
struct LxFailure {
    int32_t lCode;
};

[[noreturn]] inline void LxFail(int32_t lCode)
{
    throw LxFailure{lCode};
}

// The item keeps the code as its last error; the export fails with it.
[[noreturn]] inline void LxFailItem(CScannerManagerScannerItem& item, int32_t lCode)
{
    item.lLastError = lCode;
    throw LxFailure{0};
}

// The command object's status becomes the item's last error.
[[noreturn]] inline void LxFailDevice(CScannerManagerScannerItem& item)
{
    LxFailItem(item, item.pIoObject->GetObjStatus());
}

// The failure code of an item: its last error, else its last status
// (*pblFromStatus tells which). Always true.
bool GetLastStatusCode(const CScannerManagerScannerItem* pItem, bool* pblFromStatus, long* plCode);

// The status of a failure: its own code, else the item's; never 0, as a
// failure must not read as success.
long LxFailureStatus(const CScannerManagerScannerItem* pItem, int32_t lCode);

// Runs work (which returns the status) and turns a failure into its status.
// pItem is read when the failure happens: the work may set it on its way.
template <class Work>
long LxGuard(CScannerManagerScannerItem* const& pItem, Work&& work) noexcept
{
    try {
        return work();
    } catch (const LxFailure& f) {
        return LxFailureStatus(pItem, f.lCode);
    } catch (const std::bad_alloc&) {
        return LX_ERR_MEMORY;
    } catch (...) {
        return LX_ERR_GENERAL;
    }
}

// An inner step of a device (bool result): a failure leaves its code in the item.
template <class Work>
bool LxItemStep(CScannerManagerScannerItem& item, Work&& work) noexcept
{
    CScannerManagerScannerItem* const pItem = &item;
    const long lStatus = LxGuard(pItem, [&]() -> long {
        work();
        return LX_OK;
    });
    if (lStatus != LX_OK)
        item.lLastError = static_cast<int32_t>(lStatus);
    return lStatus == LX_OK;
}

// The take step of the device around a series of exchanges: the device's
// exchanges are this thread's until it is given back, on every path. A failed
// take holds nothing.
class LxDeviceTake {
public:
    explicit LxDeviceTake(CScannerManagerScannerItem& item) : m_IoObject(*item.pIoObject)
    {
        if (!m_IoObject.IoLockStart())
            LxFailDevice(item);
    }
    ~LxDeviceTake() { m_IoObject.IoLockEnd(); }
    LxDeviceTake(const LxDeviceTake&) = delete;
    LxDeviceTake& operator=(const LxDeviceTake&) = delete;

private:
    IoObject& m_IoObject;
};

// The device's exchanges held around reading what an open writes; no take
// step, no device traffic.
class LxDeviceHold {
public:
    explicit LxDeviceHold(CScannerManagerScannerItem& item) : m_IoObject(*item.pIoObject)
    {
        m_IoObject.HoldExchanges();
    }
    ~LxDeviceHold() { m_IoObject.ReleaseExchanges(); }
    LxDeviceHold(const LxDeviceHold&) = delete;
    LxDeviceHold& operator=(const LxDeviceHold&) = delete;

private:
    IoObject& m_IoObject;
};

// What an exported device function does with the device.
enum class LxDeviceAccess {
    None,            // no device traffic
    Hold,            // no device traffic; reads what an open of another thread writes
    Take,            // takes the device around the work
    TakeUnlessJob,   // the same, refused with "device busy" while a job runs
};

// The item of the handle the pointer holds, or a failure: a null pointer is a
// bad parameter, no driver or no item for the handle "no device".
CScannerManagerScannerItem& LxTargetItem(const uint32_t* pHandle);

// One exported device function: entry line, item lookup, take, work, status
// fallback, give back, exit line. The work gets the item; success is 0.
template <class Work>
long LxDeviceExport(const char* pszName, const uint32_t* pHandle, LxDeviceAccess access, Work&& work) noexcept
{
    LxDriverUse use;
    DbgPrintf(1, "=> %s -------> HDevice = %d", pszName, pHandle ? static_cast<int>(*pHandle) : 0);
    CScannerManagerScannerItem* pItem = nullptr;
    const long lRet = LxGuard(pItem, [&]() -> long {
        pItem = &LxTargetItem(pHandle);
        if (access == LxDeviceAccess::TakeUnlessJob && pItem->blJobRunning.load())
            LxFail(LX_ERR_DEVICE_BUSY);
        const auto run = [&]() -> long {
            work(*pItem);
            return LX_OK;
        };
        if (access == LxDeviceAccess::None)
            return run();
        // The status of a failure is read before the device is given back:
        // another thread's exchange would change the item's codes.
        if (access == LxDeviceAccess::Hold) {
            LxDeviceHold hold(*pItem);
            return LxGuard(pItem, run);
        }
        LxDeviceTake take(*pItem);
        return LxGuard(pItem, run);
    });
    DbgPrintf(1, "<= %s ret=%d", pszName, static_cast<int>(lRet));
    return lRet;
}
