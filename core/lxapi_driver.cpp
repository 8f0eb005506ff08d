// Start and end of the driver, and the device list.
#include "core/CDriverSetting.h"
#include "core/CLLDMemoryManager.h"
#include "core/LXExportFrame.h"
#include "core/lxapi.h"
#include "scan/CBrightleaf.h"

#include <memory>

namespace {

uint16_t ControlIdOf(uint32_t dwCtrlID)
{
    const uint16_t wLow = static_cast<uint16_t>(dwCtrlID);
    return wLow != 0 ? wLow : static_cast<uint16_t>(dwCtrlID >> 16);
}

// Running jobs end first: their threads use the image library and the block
// registry until they are stopped.
void TearDownDriver()
{
    if (pManager) {
        DeleteIPAddressList();
        pManager->TerminateAllJobAndDevice();
    }
    if (pBrightleaf) {
        pBrightleaf->Terminate();
        delete pBrightleaf;
        pBrightleaf = nullptr;
    }
    delete pMemManager;
    pMemManager = nullptr;
    delete pManager;
    pManager = nullptr;
}

long StartDriver(uint32_t dwCtrlID)
{
    CScannerManager::CtrlID = ControlIdOf(dwCtrlID);
    CScannerManagerScannerItem* const pNoItem = nullptr;
    const long lRet = LxGuard(pNoItem, []() -> long {
        pManager = new CScannerManager();
        // A device list made before the start already took its blocks from a registry.
        if (!pMemManager)
            pMemManager = new CLLDMemoryManager();
        pBrightleaf = new CBrightleaf();
        return pBrightleaf->Initialize() ? LX_OK : LX_ERR_FAILURE;
    });
    if (lRet != LX_OK) {
        TearDownDriver();
        TerminateDbg();
    }
    return lRet;
}

} // namespace

LXAPI long LXInitializeDriver(uint32_t dwCtrlID)
{
    LxDriverUse use(LxDriverHold::Alone);
    InitializeDbg();
    DbgPrintf(1, "=> LXInitializeDriver");
    // A started driver keeps its devices and its control id.
    const long lRet = pManager ? LX_OK : StartDriver(dwCtrlID);
    DbgPrintf(1, "<= LXInitializeDriver ret=%d", static_cast<int>(lRet));
    return lRet;
}

LXAPI long LXInitializeDriverEx(uint32_t dwCtrlID, const void* pDriverSetting)
{
    LxDriverUse use(LxDriverHold::Alone);
    long lRet = LX_OK;
    const bool blStarted = pManager != nullptr;
    if (pDriverSetting && !blStarted) {
        pCDriverSetting = new (std::nothrow) CDriverSetting;
        if (!pCDriverSetting) {
            lRet = LX_ERR_MEMORY;
        } else if (!pCDriverSetting->Initialize(pDriverSetting)) {
            lRet = LX_ERR_PARAMETER;
            delete pCDriverSetting;
            pCDriverSetting = nullptr;
        }
    }
    if (lRet == LX_OK) {
        InitializeDbg();
        DbgPrintf(1, "=> LXInitializeDriverEx ");
        lRet = LXInitializeDriver(dwCtrlID);
        if (lRet != LX_OK) {
            delete pCDriverSetting;
            pCDriverSetting = nullptr;
        }
    }
    DbgPrintf(1, "<= LXInitializeDriverEx ret=%d", static_cast<int>(lRet));
    return lRet;
}

LXAPI long LXTerminateDriver(uint32_t dwCtrlID)
{
    (void)dwCtrlID;
    LxDriverUse use(LxDriverHold::Alone);
    DbgPrintf(1, "=> LXTerminateDriver");
    TearDownDriver();
    DbgPrintf(1, "<= LXTerminateDriver ret=%d", 0);
    TerminateDbg();
    delete pCDriverSetting;
    pCDriverSetting = nullptr;
    return LX_OK;
}

namespace {

// Before the driver starts, a manager of its own enumerates, and the list's
// blocks come from the registry that the start then takes over.
long ListDevices(DEVLIST** ppList, uint64_t* pqwCount)
{
    DbgPrintf(1, "=> LXGetDeviceList ");
    CScannerManagerScannerItem* const pNoItem = nullptr;
    const long lRet = LxGuard(pNoItem, [&]() -> long {
        if (!ppList || !pqwCount)
            LxFail(LX_ERR_PARAMETER);
        *pqwCount = 0;
        std::unique_ptr<CScannerManager> pTemporary;
        CScannerManager* pUse = pManager;
        if (!pUse) {
            pTemporary = std::make_unique<CScannerManager>();
            pUse = pTemporary.get();
        }
        if (!pMemManager)
            pMemManager = new CLLDMemoryManager();
        uint32_t dwCount = 0;
        const long lList = pUse->GetDeviceInformationArray(ppList, &dwCount);
        if (lList == LX_OK)
            *pqwCount = dwCount;
        return lList;
    });
    DbgPrintf(1, "<= LXGetDeviceList ret=%d", static_cast<int>(lRet));
    return lRet;
}

} // namespace

LXAPI long LXGetDeviceList(uint32_t dwCtrlID, DEVLIST** ppList, uint64_t* pqwCount)
{
    (void)dwCtrlID;
    {
        LxDriverUse use;
        if (pManager)
            return ListDevices(ppList, pqwCount);
    }
    // A list made before the start enumerates and may make the registry, as a
    // start does: it holds the driver alone.
    LxDriverUse alone(LxDriverHold::Alone);
    return ListDevices(ppList, pqwCount);
}
