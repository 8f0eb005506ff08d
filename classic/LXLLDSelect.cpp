// The device list and selection exports, ResetScanner, and the device
// manager's end with the driver.
#include "classic/LXLLDSelect.h"

#include "classic/CScannerManager.h"
#include "classic/ClassicDeviceExport.h"
#include "classic/LXLLDGlobals.h"
#include "classic/LXLLDTeardown.h"
#include "classic/lxlld_api.h"
#include "core/dbg.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace {

constexpr ClassicStatusPair kScannerBusy{162, 2001};
// 255 characters, which leaves one byte for the terminator.
constexpr size_t kTargetChars = sizeof szTargetDeviceName - 1;

// The arrays GetDeviceList handed out and DestroyDeviceList has not freed yet.
std::set<const DeviceInformation*> g_handedOut;

DeviceInformation* HandOut(std::unique_ptr<DeviceInformation[]> array)
{
    // The array is entered in the set before it is released: if the insert throws, the unique_ptr
    // still owns the array and frees it.
    g_handedOut.insert(array.get());
    return array.release();
}

// Every row of the table before its end, as the host sees it.
DeviceInformation* TableRows(uint32_t* pdwCount)
{
    uint32_t n = 0;
    const CDeviceDescription* pRows = ClassicDeviceRows();
    // The row with LXLLD_KIND_NONE ends the table and is not counted.
    while (pRows[n].dwInterface != LXLLD_KIND_NONE)
        ++n;
    if (n == 0)
        return nullptr;
    std::unique_ptr<DeviceInformation[]> array(new DeviceInformation[n]);
    for (uint32_t i = 0; i < n; ++i) {
        LxDrvDeviceInformation record{};
        // The id bytes are laid over the record from wVendorID onward, so the fields there must
        // keep the order of bIds.
        memcpy(&record.wVendorID, pRows[i].bIds, sizeof pRows[i].bIds);
        record.dwInterface = pRows[i].dwInterface;
        pRows[i].FillDeviceName(record);
        // new leaves the records unset; zeroing them first keeps stray heap bytes from reaching
        // the host.
        memset(&array[i], 0, sizeof array[i]);
        CopyDeviceInformation(record, array[i]);
    }
    *pdwCount = n;
    return HandOut(std::move(array));
}

DeviceInformation* AttachedDevices(uint32_t* pdwCount)
{
    // Without a current manager a temporary one enumerates the devices and is destroyed on return.
    // The current manager is only read, so listing does not disturb the selected device.
    std::unique_ptr<CScannerManager> temporary;
    const CScannerManager* pList = pManager;
    if (!pList) {
        temporary = std::make_unique<CScannerManager>();
        pList = temporary.get();
    }
    DeviceInformation* pArray = nullptr;
    pList->GetDeviceInformationArray(&pArray, pdwCount);
    if (!pArray)
        return nullptr;
    return HandOut(std::unique_ptr<DeviceInformation[]>(pArray));
}

void KeepTarget(const char* pszName)
{
    // The precision cuts a longer name at 255 characters and also limits how far pszName is read.
    snprintf(szTargetDeviceName, sizeof szTargetDeviceName, "%.*s", int(kTargetChars), pszName);
}

} // namespace

void DeleteScannerManager()
{
    // Deleting null does nothing, so this may run without a manager. Callers clear pIo and
    // pScanner themselves.
    delete pManager;
    pManager = nullptr;
}

// Needs a manager: pManager is used without a test, and InitializeScanner makes one before it
// calls this.
bool FindScanner()
{
    DbgPrintf(1, "=>FindScanner");
    // Hosts may write the text themselves: it is read no further than its array.
    char szTarget[sizeof szTargetDeviceName + 1] = {};
    // The copy is one byte longer than the array, so it ends in a zero even when a host filled all
    // 256 bytes.
    memcpy(szTarget, szTargetDeviceName, sizeof szTargetDeviceName);
    if (szTarget[0])
        pManager->GetScannerData(&pIo, &pScanner, szTarget);
    else
        pManager->GetDefaultScannerData(&pIo, &pScanner);
    const bool blFound = pIo && pScanner;
    if (!blFound) {
        DbgPrintf(1, "blTavorCheck=%d", blTavorCheck);
        // The host's mark is used up by one failed search: that one reports busy, the next reports
        // no device unless the mark is set again.
        if (blTavorCheck) {
            blTavorCheck = 0;
            SetClassicStatus(kScannerBusy);
        } else {
            SetClassicStatus(kClassicNoDevice);
        }
    }
    DbgPrintf(1, "<=FindScanner ret=%d", blFound);
    return blFound;
}

bool GetDeviceList(DeviceInformation** ppArray, uint32_t* pdwCount, uint32_t dwMode)
{
    // A host may list the devices before it starts the driver.
    const bool blOwnLog = !blDebugInitialized;
    // Only a log started here is ended below; one that was already running stays open.
    if (blOwnLog)
        InitializeDbg();
    const bool blResult = ClassicExport({"GetDeviceList", "=> GetDeviceList "}, [&] {
        if (!ppArray || !pdwCount) {
            SetClassicStatus(kClassicBadParameter);
            return false;
        }
        *ppArray = nullptr;
        *pdwCount = 0;
        // An unknown mode, an empty list and a lack of memory all return true with a null array
        // and a count of 0; only the last sets the status pair here.
        try {
            if (dwMode == 0)
                *ppArray = AttachedDevices(pdwCount);
            else if (dwMode == 1)
                *ppArray = TableRows(pdwCount);
        } catch (const std::bad_alloc&) {
            SetClassicStatus(kClassicNoMemory);
        }
        // A count may have been written although no array came back, so it is reset to agree with
        // the null pointer.
        if (!*ppArray)
            *pdwCount = 0;
        return true;
    });
    if (blOwnLog)
        TerminateDbg();
    return blResult;
}

bool DestroyDeviceList(DeviceInformation* pArray)
{
    return ClassicExport({"DestroyDeviceList"}, [&] {
        // The pointer is only compared, not followed. Null, a foreign pointer or an array already
        // destroyed is not in the set, so nothing is freed and the call still returns true.
        auto it = g_handedOut.find(pArray);
        if (it != g_handedOut.end()) {
            g_handedOut.erase(it);
            delete[] pArray;
        }
        return true;
    });
}

bool InitializeScanner()
{
    return ClassicExport({"InitializeScanner"}, [] {
        // A new enumeration would delete the device the job's IO thread uses.
        if (blThreadScanning) {
            SetClassicStatus(kClassicBusy);
            return false;
        }
        if (pManager) {
            // Nothing may name the objects the new enumeration deletes.
            pIo = nullptr;
            // FindScanner fills both again, and it decides success by whether they are set.
            pScanner = nullptr;
            pManager->RefreshData();
        } else {
            pManager = new CScannerManager();
        }
        // The query runs only when a device was found; otherwise FindScanner has already set the
        // status pair.
        return FindScanner() && InternalInitializeScanner();
    });
}

bool SelectDevice(const char* pszName)
{
    if (!pszName)
        pszName = "";
    char szEntry[sizeof szTargetDeviceName + 32];
    // The fixed text takes 22 characters; with 255 of name and the terminator that is 278 bytes,
    // within the 288 of the buffer.
    snprintf(szEntry, sizeof szEntry, "=> SelectDevice  Name=%.*s", int(kTargetChars), pszName);
    return ClassicExport({"SelectDevice", szEntry}, [&] {
        // Before the first InitializeScanner the name is only stored; the search for it happens
        // there.
        if (!pManager) {
            KeepTarget(pszName);
            return true;
        }
        // The lookup fills local pointers, so an unknown name leaves the current device and the
        // stored target as they were.
        IoObject* pFoundIo = nullptr;
        CScanner* pFoundScanner = nullptr;
        pManager->GetScannerData(&pFoundIo, &pFoundScanner, pszName);
        if (!pFoundIo || !pFoundScanner) {
            SetClassicStatus(kClassicNoDevice);
            return false;
        }
        // Choosing the current device again does not repeat the query.
        if (pFoundIo == pIo && pFoundScanner == pScanner)
            return true;
        // Set before the query, which works on pIo and pScanner.
        pIo = pFoundIo;
        pScanner = pFoundScanner;
        KeepTarget(pszName);
        return InternalInitializeScanner();
    });
}

bool GetOperatingDeviceName(char* pszBuffer, uint32_t dwLength)
{
    return ClassicExport({"GetOperatingDeviceName"}, [&] {
        // Tested before the pointer, so a null buffer of length 0 is accepted; it also keeps
        // dwLength - 1 below from wrapping.
        if (dwLength == 0)
            return true;
        if (!pszBuffer) {
            SetClassicStatus(kClassicBadParameter);
            return false;
        }
        memset(pszBuffer, 0, dwLength);
        char szName[sizeof szTargetDeviceName] = {};
        if (pManager)
            pManager->FillDeviceName(pIo, pScanner, szName);
        memcpy(pszBuffer, szName, dwLength < sizeof szName ? dwLength : sizeof szName);
        // Cuts a name that fills the buffer: "ABCDEFGHIJ" with length 8 comes back as "ABCDEFG".
        pszBuffer[dwLength - 1] = '\0';
        DbgPrintf(1, "OperatingDeviceName ret=%.255s", pszBuffer);
        return true;
    });
}

bool ResetScanner()
{
    // Stops at the first step that fails. szTargetDeviceName is not cleared on the way, so the new
    // manager is searched for the same device.
    return ClassicExport({"ResetScanner"}, [] { return TerminateDriver() && InitializeDriver() && InitializeScanner(); });
}
