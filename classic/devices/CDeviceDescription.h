// A row of lxlld's device table: which found devices a model class serves.
// The same record, made from a target id text, names one device again.
#pragma once

#include "classic/io/ClassicDeviceInfo.h"

#include <cstdint>

class CScanner;
using ClassicModelFactory = CScanner* (*)();

constexpr uint32_t LXLLD_KIND_NONE = 0;
constexpr uint32_t LXLLD_KIND_USB = 1;
constexpr uint32_t LXLLD_KIND_SCSI = 2;
constexpr uint32_t LXLLD_KIND_FIREWIRE = 3;
constexpr uint32_t LXLLD_KIND_DUALUSB = 0x101;
constexpr uint32_t LXLLD_KIND_TCPIP = 0x201;
constexpr uint32_t LXLLD_KIND_VIRTUAL = 0xF01;

constexpr uint32_t LXLLD_ID_AREA_SIZE = 128;
constexpr uint32_t LXLLD_SECOND_STRING_OFFSET = 8;

class CDeviceDescription {
public:
    CDeviceDescription();
    CDeviceDescription(uint32_t dwKind, const char* pszClass, ClassicModelFactory pfnCreate, uint16_t wVendorID,
                       uint16_t wProductID);
    CDeviceDescription(uint32_t dwKind, const char* pszClass, ClassicModelFactory pfnCreate, uint16_t wVendorID,
                       uint16_t wProductID, uint16_t wVendorID2, uint16_t wProductID2);
    CDeviceDescription(uint32_t dwKind, const char* pszClass, ClassicModelFactory pfnCreate, const char* pszFirst,
                       const char* pszSecond);
    // From a target id text such as "usb:0x1A2B:0x0F08:SN1".
    explicit CDeviceDescription(const char* pszTarget);

    bool CheckMatch(const LxDrvDeviceInformation& device) const;
    bool CheckMatch(const CDeviceDescription& other) const;
    // The target id text at the start of the record.
    void FillDeviceName(LxDrvDeviceInformation& record) const;
    void GetDescriptionString(char* pszOut, uint32_t dwSize) const;

    uint16_t Id(int i) const;
    const char* FirstString() const { return reinterpret_cast<const char*>(bIds); }
    const char* SecondString() const { return reinterpret_cast<const char*>(bIds + LXLLD_SECOND_STRING_OFFSET); }

    char szClassName[64];
    uint8_t bIds[LXLLD_ID_AREA_SIZE];
    char szSerialFilter[128];
    uint32_t dwInterface;
    ClassicModelFactory pfnCreate;

private:
    void SetIds(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    void SetStrings(const char* pszFirst, const char* pszSecond);
    bool SerialAllows(const char* pszSerial) const;
};

// The table: USB rows, the network row and the end row (kind 0).
extern const CDeviceDescription DeviceConfigurationArray[];
extern const uint32_t DeviceConfigurationCount;

// The transport table: list and create functions, ended by a null pair.
struct IoObjectEntry {
    bool (*pfnGetDeviceList)(LxDrvDeviceInformation** ppList, uint32_t* pdwCount);
    class IoObject* (*pfnCreate)(LxDrvDeviceInformation* pInfo);
};
extern const IoObjectEntry IoObjects[];
