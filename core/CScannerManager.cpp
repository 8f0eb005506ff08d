/*
 * Builds the set of usable devices once, in the constructor, and answers handle and device-list
 * requests from it. RefreshItemList asks each transport for its records, keeps those that match a
 * description row and passes them to AddDevice, which creates the item and its handle. m_Items
 * owns the items, while m_HandleMap points into them, so the two are filled and emptied together.
 * Device lists are built from registry blocks, which lets a list coming back from the host be
 * checked before it is refilled. The queries do not take the list lock themselves; LockListOperate
 * and UnlockListOperate leave that to the caller.
 */
#include "core/CScannerManager.h"

#include "core/CDeviceDescription.h"
#include "core/CDriverSetting.h"
#include "core/CLLDMemoryManager.h"
#include "core/CScannerManagerScannerItem.h"
#include "core/LXDeviceLifeCycle.h"
#include "core/LXJobControl.h"
#include "core/dbg.h"
#include "core/lxapi.h"
#include "core/lxstatus.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

// Must be set before a manager is constructed, because AddDevice reads it during the enumeration.
uint16_t CScannerManager::CtrlID = 0;
CScannerManager* pManager = nullptr;

namespace {

// The block sizes of a device list.
constexpr uint32_t kNameBlock = sizeof(LxDrvDeviceInformation::szDeviceName);
constexpr uint32_t kVendorBlock = sizeof(LxDrvDeviceInformation::VendorName);
constexpr uint32_t kModelBlock = sizeof(LxDrvDeviceInformation::ModelName);
constexpr uint32_t kSerialBlock = sizeof(LxDrvDeviceInformation::SerialNumber);
constexpr uint32_t kInterfaceBlock = LX_DEVLIST_INTERFACE_SIZE;

std::vector<std::string>& IPAddressList()
{
    // A function-local static is built on first use, so it does not depend on the initialisation
    // order of other files.
    static std::vector<std::string> list;
    return list;
}

// Copies a record's text field, which may fill its width without a
// terminator, into a block of nSize bytes.
template <size_t N>
void CopyField(char* pszBlock, size_t nSize, const char (&szField)[N])
{
    // The precision keeps the read within the N bytes of the field, and snprintf always terminates
    // the block. With nSize equal to N, a field that fills its width loses its last character.
    std::snprintf(pszBlock, nSize, "%.*s", static_cast<int>(strnlen(szField, N)), szField);
}

// A block of the device list: taken from the registry, or a failure.
char* NewTextBlock(uint32_t dwSize)
{
    // Throwing instead of returning null lets NewDeviceList undo a half-built list in one place.
    void* p = pMemManager ? pMemManager->NewMem(dwSize) : nullptr;
    if (!p)
        throw std::bad_alloc();
    return static_cast<char*>(p);
}

// A block the host handed back is refilled only when the registry gave it out
// and it holds what is written.
bool IsBlockOf(const void* pBlock, uint32_t dwSize)
{
    uint32_t dwHave = 0;
    // FindMem rejects null, so a missing block fails here as well. A larger block is accepted.
    return pMemManager && pMemManager->FindMem(pBlock, &dwHave) && dwHave >= dwSize;
}

// Expects the five text blocks of the element to be in place already: it writes through them and
// sets only the remaining fields itself.
void FillElement(DEVLIST_ELEMENT& e, const CScannerManagerScannerItem& item, DEVLIST_ELEMENT* pNext)
{
    const LxDrvDeviceInformation& r = item.DeviceInfo;
    CopyField(e.DeviceName, kNameBlock, r.szDeviceName);
    CopyField(e.VendorName, kVendorBlock, r.VendorName);
    CopyField(e.ModelName, kModelBlock, r.ModelName);
    CopyField(e.SerialNumber, kSerialBlock, r.SerialNumber);
    std::snprintf(e.Interface, kInterfaceBlock, "%s", CDeviceDescription::GetInterfaceText(r.dwInterface));
    e.VID = r.Ids.Usb.wVendorID;
    e.PID = r.Ids.Usb.wProductID;
    e.Address = nullptr;
    e.pNext = pNext;
}

void LogElements(const DEVLIST_ELEMENT* pFirst, uint32_t dwCount)
{
    // Walks the elements as an array, not through pNext, so a null pFirst is fine when the count
    // is 0.
    for (uint32_t i = 0; i < dwCount; ++i) {
        const DEVLIST_ELEMENT& e = pFirst[i];
        DbgPrintf(1, "******* Node %d", static_cast<int>(i + 1));
        DbgPrintf(1, " DeviceName = %s", e.DeviceName);
        DbgPrintf(1, " VendorName = %s", e.VendorName);
        DbgPrintf(1, " ModelName = %s", e.ModelName);
        DbgPrintf(1, " SerialNumber = %s", e.SerialNumber);
        DbgPrintf(1, " Interface = %s", e.Interface);
        DbgPrintf(1, " VID = 0x%04X", e.VID);
        DbgPrintf(1, " PID = 0x%04X", e.PID);
        DbgPrintf(1, " Address = %s", e.Address ? e.Address : "(null)");
    }
    DbgPrintf(1, "TotalDevice = %d", static_cast<int>(dwCount));
}

} // namespace

CScannerManagerScannerItem::CScannerManagerScannerItem()
{
    std::memcpy(bDQT_Y, kLxDQTLuminance, sizeof bDQT_Y);
    std::memcpy(bDQT_C, kLxDQTChrominance, sizeof bDQT_C);
}

CScannerManager::CScannerManager() : CScannerManager(IoObjects, DeviceConfigurationArray) {}

CScannerManager::CScannerManager(const LxIoTransport* pTransports, const CDeviceDescription* pRows)
{
    // The lock is created before the enumeration and destroyed only after the items are gone.
    InitialInvalidLxMutex(&m_ListLock);
    CreateLxMutex(&m_ListLock);
    RefreshItemList(pTransports, pRows);
}

CScannerManager::~CScannerManager()
{
    DeleteAllItem();
    DestroyLxMutex(&m_ListLock);
}

void CScannerManager::LockListOperate()
{
    LockLxMutex(&m_ListLock);
}

void CScannerManager::UnlockListOperate()
{
    UnlockLxMutex(&m_ListLock);
}

void CScannerManager::RefreshItemList(const LxIoTransport* pTransports, const CDeviceDescription* pRows)
{
    DeleteAllItem();
    LxIoEnumeration enumeration;
    enumeration.bFlags = pCDriverSetting ? pCDriverSetting->GetFlags() : 0;
    enumeration.pRows = pRows;
    // The table has no count: a row with a null listing function ends it, and a null table yields
    // no devices.
    for (const LxIoTransport* t = pTransports; t && t->pfnGetDeviceList; ++t) {
        LxDrvDeviceInformation* pList = nullptr;
        uint32_t dwCount = 0;
        // A failed listing counts as no devices, but the loop still goes on to the next transport.
        if (!t->pfnGetDeviceList(enumeration, &pList, &dwCount))
            dwCount = 0;
        for (uint32_t i = 0; i < dwCount; ++i) {
            if (const CDeviceDescription* pRow = FindDeviceDescription(pRows, pList[i]))
                AddDevice(pList[i], *t, *pRow);
        }
        // The array belongs to this loop once the listing call returns; AddDevice has copied what
        // it keeps. Deleting null does nothing.
        delete[] pList;
    }
}

// A device gets its item and its handle together, or neither.
void CScannerManager::AddDevice(LxDrvDeviceInformation& record, const LxIoTransport& transport,
                                const CDeviceDescription& row)
{
    // Takes the lowest free handle, starting at 1: with 1 and 2 in use the device gets 3. The
    // range test comes first because index 128 lies past the end of m_dwHandleUsed.
    uint32_t dwHandle = 1;
    while (dwHandle <= LX_MAX_HANDLE && m_dwHandleUsed[dwHandle])
        ++dwHandle;
    if (dwHandle > LX_MAX_HANDLE) {
        DbgPrintf(1, "No free device handle, device left out");
        return;
    }
    try {
        auto item = std::make_unique<CScannerManagerScannerItem>();
        // Without a command object the function returns before the map or the handle table is
        // touched, and the unique_ptr frees the item.
        item->pIoObject.reset(transport.pfnCreate(&record, CtrlID));
        if (!item->pIoObject)
            return;
        item->pScanner.reset(row.pfnCreate());
        item->DeviceInfo = record;
        // The name is completed in the item's own copy first, so that the map node copied from it
        // holds the same id text.
        CDeviceDescription::FillDeviceName(item->DeviceInfo);

        LxDrvDeviceHandleMapNode node{};
        std::memcpy(node.szDeviceName, item->DeviceInfo.szDeviceName, sizeof node.szDeviceName);
        node.dwHandle = dwHandle;
        node.pItem = item.get();
        // Reserving here makes the allocation that could fail happen before the node is added. The
        // later push_back into m_Items then cannot throw and leave a node pointing at a destroyed
        // item.
        m_Items.reserve(m_Items.size() + 1);
        m_HandleMap.push_back(node);
        item->pIoObject->pItem = item.get();
        m_Items.push_back(std::move(item));
        m_dwHandleUsed[dwHandle] = 1;
    } catch (const std::bad_alloc&) {
        DbgPrintf(1, "memory allocation failed : %s", "device item");
    }
}

void CScannerManager::DeleteAllItem()
{
    // The nodes hold plain pointers to the items, so they go first.
    m_HandleMap.clear();
    m_Items.clear();
    std::memset(m_dwHandleUsed, 0, sizeof m_dwHandleUsed);
}

CScannerManagerScannerItem* CScannerManager::GetTargetScannerItem(uint32_t dwHandle) const
{
    // Handle 0 finds nothing, since numbering starts at 1.
    for (const LxDrvDeviceHandleMapNode& node : m_HandleMap)
        if (node.dwHandle == dwHandle)
            return node.pItem;
    return nullptr;
}

bool CScannerManager::FindDeviceHandle(const char* pszTargetID, uint32_t* pdwHandle) const
{
    // *pdwHandle is written only on a match; otherwise the caller's value stays as it was.
    bool ok = false;
    for (const LxDrvDeviceHandleMapNode& node : m_HandleMap) {
        if (!pszTargetID || strcasecmp(node.szDeviceName, pszTargetID) == 0 ||
            strcasecmp(node.szSecondName, pszTargetID) == 0) {
            *pdwHandle = node.dwHandle;
            ok = true;
            break;
        }
    }
    DbgPrintf(1, "FindDeviceHandle ret=%d", ok);
    return ok;
}

long CScannerManager::GetDeviceInformationArray(DEVLIST** ppList, uint32_t* pdwCount) const
{
    *pdwCount = 0;
    // The caller's pointer picks the path. The count is already 0, so a failure on either path
    // reports no devices.
    return *ppList ? RefillDeviceList(**ppList, pdwCount) : NewDeviceList(ppList, pdwCount);
}

long CScannerManager::NewDeviceList(DEVLIST** ppList, uint32_t* pdwCount) const
{
    const uint32_t n = GetItemCount();
    // Remembers the blocks taken so far, for the catch block to give back.
    std::vector<void*> blocks;
    try {
        auto* pList = reinterpret_cast<DEVLIST*>(NewTextBlock(sizeof(DEVLIST)));
        blocks.push_back(pList);
        pList->wVersion = LX_DEVLIST_VERSION;
        pList->pFirst = nullptr;
        if (n > 0) {
            // All elements share one block and each adds five text blocks: three devices take 1 +
            // 1 + 15 = 17 blocks, no devices just the list block.
            auto* pElements = reinterpret_cast<DEVLIST_ELEMENT*>(NewTextBlock(n * sizeof(DEVLIST_ELEMENT)));
            blocks.push_back(pElements);
            std::memset(pElements, 0, n * sizeof(DEVLIST_ELEMENT));
            for (uint32_t i = 0; i < n; ++i) {
                DEVLIST_ELEMENT& e = pElements[i];
                auto newText = [&](uint32_t dwSize) {
                    char* psz = NewTextBlock(dwSize);
                    blocks.push_back(psz);
                    return psz;
                };
                e.DeviceName = newText(kNameBlock);
                e.VendorName = newText(kVendorBlock);
                e.ModelName = newText(kModelBlock);
                e.SerialNumber = newText(kSerialBlock);
                e.Interface = newText(kInterfaceBlock);
                // Elements are chained in array order: of three, the first two point to their
                // neighbour and the last gets null.
                FillElement(e, *m_Items[i], i + 1 < n ? &pElements[i + 1] : nullptr);
            }
            pList->pFirst = pElements;
            LogElements(pElements, n);
        } else {
            LogElements(nullptr, 0);
        }
        *ppList = pList;
        *pdwCount = n;
        return LX_OK;
    } catch (const std::bad_alloc& e) {
        // Nothing of a list that is not handed back stays registered.
        DbgPrintf(1, "memory allocation failed : %s", e.what());
        for (void* p : blocks)
            pMemManager->DeleteMem(p);
        return LX_ERR_MEMORY;
    }
}

// Only a list this driver made for the same devices is refilled: every block
// it writes through must be the registry's and large enough.
long CScannerManager::RefillDeviceList(DEVLIST& list, uint32_t* pdwCount) const
{
    const uint32_t n = GetItemCount();
    // The registry check must come before wVersion is read, because the pointer comes from the
    // host.
    if (!IsBlockOf(&list, sizeof(DEVLIST)) || list.wVersion != LX_DEVLIST_VERSION)
        return LX_ERR_PARAMETER;
    DEVLIST_ELEMENT* pElements = list.pFirst;
    // With no devices, only a list without elements fits.
    if (n == 0)
        return pElements ? LX_ERR_PARAMETER : LX_OK;
    if (!IsBlockOf(pElements, n * sizeof(DEVLIST_ELEMENT)))
        return LX_ERR_PARAMETER;
    // Every element is checked before the first write, so a rejected list is left unchanged. The
    // pNext test also catches a wrong length: in a list of three checked against two devices, the
    // second element should end the chain but points on.
    for (uint32_t i = 0; i < n; ++i) {
        const DEVLIST_ELEMENT& e = pElements[i];
        if (e.pNext != (i + 1 < n ? &pElements[i + 1] : nullptr) || !IsBlockOf(e.DeviceName, kNameBlock) ||
            !IsBlockOf(e.VendorName, kVendorBlock) || !IsBlockOf(e.ModelName, kModelBlock) ||
            !IsBlockOf(e.SerialNumber, kSerialBlock) || !IsBlockOf(e.Interface, kInterfaceBlock))
            return LX_ERR_PARAMETER;
    }
    for (uint32_t i = 0; i < n; ++i)
        FillElement(pElements[i], *m_Items[i], pElements[i].pNext);
    LogElements(pElements, n);
    *pdwCount = n;
    return LX_OK;
}

void CScannerManager::TerminateAllJobAndDevice()
{
    for (LxDrvDeviceHandleMapNode& node : m_HandleMap) {
        // A device with no page started in its job is passed over.
        if (node.pItem->dwPageCount.load() == 0)
            continue;
        // The calls get the address of a local copy, so the handle in the map cannot be changed
        // through it. The job is stopped before its device is terminated.
        uint32_t dwHandle = node.dwHandle;
        LxStopJobOfDevice(0, &dwHandle);
        InternalTerminateDevice(&dwHandle);
    }
}

void AddInIPAddressList(const char* pszTargetID)
{
    std::vector<std::string>& list = IPAddressList();
    const size_t n = std::strlen(pszTargetID);
    for (const std::string& s : list)
        if (strncasecmp(s.c_str(), pszTargetID, n) == 0)
            return;
    try {
        list.emplace_back(pszTargetID);
    } catch (const std::bad_alloc&) {
        // The list is never read: a missing entry changes nothing.
    }
}

void DeleteIPAddressList()
{
    // Empties the list but leaves it usable, so ids can be added again afterwards.
    IPAddressList().clear();
}
