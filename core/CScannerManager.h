// The device manager: finds the devices this build supports over the
// registered transports (once, when it is made), keeps one item per device
// and hands out the device handles 1 to 127.
#pragma once

#include "core/LXDeviceList.h"
#include "core/LXDrvThreadType.h"
#include "device/LxIoTransport.h"

#include <cstdint>
#include <memory>
#include <vector>

struct CScannerManagerScannerItem;

// The registered transports in enumeration order, ended by a row whose
// listing function is null.
extern const LxIoTransport IoObjects[];

constexpr uint32_t LX_MAX_HANDLE = 127;

// A node of the handle map.
struct LxDrvDeviceHandleMapNode {
    char szDeviceName[256];           // the id text
    char szSecondName[256];           // always empty in this driver
    uint32_t dwHandle;
    CScannerManagerScannerItem* pItem;
};

class CScannerManager {
public:
    // Enumerates over IoObjects and this build's DeviceConfigurationArray.
    CScannerManager();
    // The same over other tables (each ended as the build's are).
    CScannerManager(const LxIoTransport* pTransports, const CDeviceDescription* pRows);
    ~CScannerManager();
    CScannerManager(const CScannerManager&) = delete;
    CScannerManager& operator=(const CScannerManager&) = delete;

    void LockListOperate();
    void UnlockListOperate();

    // The item of a handle, or null.
    CScannerManagerScannerItem* GetTargetScannerItem(uint32_t dwHandle) const;
    // The handle of the first device whose name is the target id (any letter
    // case); a null target id gives the first device.
    bool FindDeviceHandle(const char* pszTargetID, uint32_t* pdwHandle) const;
    // Makes a new device list (*ppList null) or refills one this driver made.
    long GetDeviceInformationArray(DEVLIST** ppList, uint32_t* pdwCount) const;
    // Stops the running job of every device that has one and terminates that device.
    void TerminateAllJobAndDevice();

    uint32_t GetItemCount() const { return static_cast<uint32_t>(m_Items.size()); }
    const std::vector<LxDrvDeviceHandleMapNode>& GetHandleMap() const { return m_HandleMap; }

    // Set by LXInitializeDriver before any command object exists; the
    // manager hands it to every command object it makes.
    static uint16_t CtrlID;

private:
    void RefreshItemList(const LxIoTransport* pTransports, const CDeviceDescription* pRows);
    void DeleteAllItem();
    void AddDevice(LxDrvDeviceInformation& record, const LxIoTransport& transport,
                   const CDeviceDescription& row);
    long RefillDeviceList(DEVLIST& list, uint32_t* pdwCount) const;
    long NewDeviceList(DEVLIST** ppList, uint32_t* pdwCount) const;

    mutex_Info m_ListLock{};   // the list lock
    std::vector<std::unique_ptr<CScannerManagerScannerItem>> m_Items;
    std::vector<LxDrvDeviceHandleMapNode> m_HandleMap;
    uint32_t m_dwHandleUsed[LX_MAX_HANDLE + 1] = {};
};

// The driver-wide manager, from LXInitializeDriver to LXTerminateDriver.
extern CScannerManager* pManager;

// The "tcpip:" target ids given to LXInitializeDevice; nothing reads them.
void AddInIPAddressList(const char* pszTargetID);
void DeleteIPAddressList();
