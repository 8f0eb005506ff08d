/*
 * Keeps a linked list that pairs the command object and the model object of each supported
 * scanner. A refresh empties the list, asks each transport for its devices, matches them against
 * the description rows and appends what could be created. Lookups walk the list from its head, so
 * the order of transports and found records decides which device is the default. Pointers handed
 * out still belong to the list and dangle after a refresh or the manager's destruction.
 */
#include "classic/CScannerManager.h"
#include "classic/CScannerManagerSeams.h"

#include "classic/io/IoObject.h"
#include "classic/scan/CScanner.h"
#include "core/dbg.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Null selects the built-in table. Rows swapped later leave existing items alone until the next
// RefreshData.
const CDeviceDescription* g_pRows = nullptr;
const IoObjectEntry* g_pTransports = nullptr;

// A description of the found device itself, to write its text.
CDeviceDescription DescribeFound(const LxDrvDeviceInformation& info)
{
    // USB devices are described by their ids, other kinds by vendor and model text.
    if (info.dwInterface == LXLLD_KIND_USB)
        return CDeviceDescription(LXLLD_KIND_USB, "?", nullptr, info.wVendorID, info.wProductID);
    // One zeroed byte more than the field, so a name that fills its field still ends in a zero.
    char szVendor[sizeof info.szVendorName + 1] = {};
    char szModel[sizeof info.szModelName + 1] = {};
    memcpy(szVendor, info.szVendorName, sizeof info.szVendorName);
    memcpy(szModel, info.szModelName, sizeof info.szModelName);
    return CDeviceDescription(info.dwInterface, "?", nullptr, szVendor, szModel);
}

// The record list of a transport, freed as it was made.
struct FoundList {
    // Null from the start, so the destructor is harmless when the list call fails.
    LxDrvDeviceInformation* p = nullptr;
    uint32_t dwCount = 0;
    ~FoundList() { delete[] p; }
};

} // namespace

void LxSeamSetDeviceRows(const CDeviceDescription* pRows, const IoObjectEntry* pTransports)
{
    g_pRows = pRows;
    g_pTransports = pTransports;
}

const CDeviceDescription* ClassicDeviceRows()
{
    return g_pRows ? g_pRows : DeviceConfigurationArray;
}

const IoObjectEntry* ClassicTransportRows()
{
    return g_pTransports ? g_pTransports : IoObjects;
}

void FillFoundDeviceName(const LxDrvDeviceInformation& info, char* pszText)
{
    LxDrvDeviceInformation named = info;
    memset(named.szDeviceName, 0, sizeof named.szDeviceName);
    DescribeFound(info).FillDeviceName(named);
    memcpy(pszText, named.szDeviceName, sizeof named.szDeviceName);
    // The whole field is copied, so pszText needs room for all of it; the last byte is forced to
    // zero.
    pszText[sizeof named.szDeviceName - 1] = '\0';
}

void CopyDeviceInformation(const LxDrvDeviceInformation& info, DeviceInformation& out)
{
    static_assert(sizeof(DeviceInformation) <= sizeof(LxDrvDeviceInformation), "record prefix");
    memcpy(&out, &info, sizeof out);
}

CScannerManager::CScannerManager()
{
    RefreshData();
}

CScannerManager::~CScannerManager()
{
    DeleteAllItem();
}

void CScannerManager::DeleteAllItem()
{
    while (pHead) {
        CScannerManagerScannerItem* p = pHead;
        pHead = p->pNext;
        delete p->pIo;
        delete p->pScanner;
        delete p;
    }
    // AddItem links through pTail when it is set; a stale one would make it write into a deleted
    // item.
    pTail = nullptr;
    dwCount = 0;
}

void CScannerManager::AddItem(IoObject* pIo, CScanner* pScanner, const LxDrvDeviceInformation& info)
{
    std::unique_ptr<IoObject> io(pIo);
    std::unique_ptr<CScanner> scanner(pScanner);
    // The item is allocated while the unique_ptrs still own both objects, and takes them over once
    // it exists.
    auto* p = new CScannerManagerScannerItem{nullptr, nullptr, nullptr, info};
    p->pIo = io.release();
    p->pScanner = scanner.release();
    (pTail ? pTail->pNext : pHead) = p;
    pTail = p;
    ++dwCount;
}

void CScannerManager::RefreshData()
{
    DeleteAllItem();
    // The transport table ends at a null pfnGetDeviceList, the device rows at LXLLD_KIND_NONE.
    for (const IoObjectEntry* t = ClassicTransportRows(); t->pfnGetDeviceList; ++t) {
        FoundList found;
        if (!t->pfnGetDeviceList(&found.p, &found.dwCount) || !found.p)
            continue;
        for (uint32_t i = 0; i < found.dwCount; ++i) {
            LxDrvDeviceInformation& info = found.p[i];
            for (const CDeviceDescription* row = ClassicDeviceRows(); row->dwInterface != LXLLD_KIND_NONE; ++row) {
                if (!row->CheckMatch(info))
                    continue;
                std::unique_ptr<IoObject> io(t->pfnCreate(&info));
                // A matching row without pfnCreate yields no item; the command object just made is
                // then deleted with its unique_ptr.
                std::unique_ptr<CScanner> scanner(row->pfnCreate ? row->pfnCreate() : nullptr);
                if (io && scanner)
                    AddItem(io.release(), scanner.release(), info);
                // The first matching row settles the device, even when creation failed, so row
                // order matters.
                break;
            }
        }
    }
}

void CScannerManager::GetDefaultScannerData(IoObject** ppIo, CScanner** ppScanner) const
{
    GetScannerData(ppIo, ppScanner, nullptr);
}

void CScannerManager::GetScannerData(IoObject** ppIo, CScanner** ppScanner, const char* pszTarget) const
{
    *ppIo = nullptr;
    *ppScanner = nullptr;
    const CScannerManagerScannerItem* p = pHead;
    if (pszTarget && pszTarget[0]) {
        // The text is parsed into a description and the first item matching it wins.
        const CDeviceDescription target(pszTarget);
        while (p && !target.CheckMatch(p->Info))
            p = p->pNext;
    }
    if (p) {
        *ppIo = p->pIo;
        *ppScanner = p->pScanner;
    }
}

void CScannerManager::GetDeviceInformationArray(DeviceInformation** ppArray, uint32_t* pdwCount) const
{
    *ppArray = nullptr;
    *pdwCount = 0;
    if (dwCount == 0)
        return;
    DeviceInformation* pArray = new (std::nothrow) DeviceInformation[dwCount];
    if (!pArray)
        return;
    uint32_t i = 0;
    for (const CScannerManagerScannerItem* p = pHead; p && i < dwCount; p = p->pNext, ++i) {
        memset(&pArray[i], 0, sizeof pArray[i]);
        CopyDeviceInformation(p->Info, pArray[i]);
        // Written after the record copy, which would overwrite the name.
        FillFoundDeviceName(p->Info, pArray[i].szDeviceName);
    }
    *ppArray = pArray;
    *pdwCount = i;
}

bool CScannerManager::FillDeviceName(const IoObject* pIo, const CScanner* pScanner, char* pszText) const
{
    // Cleared first, so a failed search leaves an empty text.
    memset(pszText, 0, sizeof(LxDrvDeviceInformation::szDeviceName));
    for (const CScannerManagerScannerItem* p = pHead; p; p = p->pNext) {
        if (p->pIo == pIo && p->pScanner == pScanner) {
            FillFoundDeviceName(p->Info, pszText);
            return true;
        }
    }
    return false;
}
