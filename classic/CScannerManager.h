// lxlld's device manager: one item per supported device found, holding its
// command object and its model object (both owned) and the found-device
// record. Made by InitializeScanner, deleted by TerminateDriver; not lxdrv's.
#pragma once

#include "classic/devices/CDeviceDescription.h"
#include "classic/io/ClassicDeviceInfo.h"

#include <cstddef>
#include <cstdint>

class IoObject;
class CScanner;

#pragma pack(push, 1)
// What GetDeviceList hands the host per device: the first 1024 bytes of the
// found-device record with the target id text at its start.
struct DeviceInformation {
    char szDeviceName[256];
    char szVendorName[64];
    char szModelName[64];
    char szSerialNumber[128];
    uint16_t wVendorID;
    uint16_t wProductID;
    uint8_t bReserved516[124];
    uint32_t dwInterface;
    uint8_t bReserved644[380];
};
#pragma pack(pop)

static_assert(sizeof(DeviceInformation) == 1024, "device information record");
static_assert(offsetof(DeviceInformation, szVendorName) == 256 && offsetof(DeviceInformation, szModelName) == 320 &&
                  offsetof(DeviceInformation, szSerialNumber) == 384 && offsetof(DeviceInformation, wVendorID) == 512 &&
                  offsetof(DeviceInformation, wProductID) == 514 && offsetof(DeviceInformation, dwInterface) == 640,
              "device information offsets");

struct CScannerManagerScannerItem {
    IoObject* pIo;
    CScanner* pScanner;
    CScannerManagerScannerItem* pNext;
    LxDrvDeviceInformation Info;
};

class CScannerManager {
public:
    // Enumerates at once.
    CScannerManager();
    ~CScannerManager();
    CScannerManager(const CScannerManager&) = delete;
    CScannerManager& operator=(const CScannerManager&) = delete;

    // Closes every device and enumerates again.
    void RefreshData();
    // Takes both objects; on an allocation failure it deletes them and throws.
    void AddItem(IoObject* pIo, CScanner* pScanner, const LxDrvDeviceInformation& info);
    void DeleteAllItem();
    uint32_t GetDeviceCount() const { return dwCount; }

    // The device a target id text names (null or empty: the first one); both
    // null when none does.
    void GetScannerData(IoObject** ppIo, CScanner** ppScanner, const char* pszTarget) const;
    void GetDefaultScannerData(IoObject** ppIo, CScanner** ppScanner) const;
    // A new[] array of one record per item (null and 0 without items or memory).
    void GetDeviceInformationArray(DeviceInformation** ppArray, uint32_t* pdwCount) const;
    // The target id text of the item holding both objects into 256 bytes.
    bool FillDeviceName(const IoObject* pIo, const CScanner* pScanner, char* pszText) const;

    uint32_t dwCount = 0;
    CScannerManagerScannerItem* pHead = nullptr;
    CScannerManagerScannerItem* pTail = nullptr;
};

// The target id text of a found device, within 256 bytes.
void FillFoundDeviceName(const LxDrvDeviceInformation& info, char* pszText);
// One record of GetDeviceList from a 2048-byte record whose text is written.
void CopyDeviceInformation(const LxDrvDeviceInformation& info, DeviceInformation& out);

// The rows the manager matches found devices against, and the transports it
// lists them with: the device table and IoObjects unless a test swapped them.
const CDeviceDescription* ClassicDeviceRows();
const IoObjectEntry* ClassicTransportRows();
