// The driver as a host loads it (dlopen of liblxdrv.so), for the host tests.
#pragma once

#include "LxDriverLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

inline LxDriverLibrary& Driver()
{
    static LxDriverLibrary library(LXDRV_LIBRARY);
    return library;
}

// The id texts of the driver's device list, in order; every block is given back.
inline std::vector<std::string> ListNames(uint32_t dwCtrl)
{
    DEVLIST* pList = nullptr;
    uint64_t qwCount = 0;
    EXPECT_EQ(Driver().GetDeviceList(dwCtrl, &pList, &qwCount), 0);
    std::vector<std::string> names;
    if (!pList)
        return names;
    EXPECT_EQ(+pList->wVersion, 200);
    DEVLIST_ELEMENT* pFirst = pList->pFirst;
    for (DEVLIST_ELEMENT* e = pFirst; e; e = e->pNext) {
        names.push_back(e->DeviceName);
        for (char* p : {e->DeviceName, e->VendorName, e->ModelName, e->SerialNumber, e->Interface})
            Driver().MemFree(dwCtrl, p);
    }
    EXPECT_EQ(names.size(), qwCount);
    Driver().MemFree(dwCtrl, pFirst);
    Driver().MemFree(dwCtrl, pList);
    return names;
}

// What the device list tells of one device.
struct ListedDevice {
    std::string name, vendor, model, serial, interface;
    uint32_t dwVID, dwPID;
};

// The driver's device list holds exactly this device; every block is given back.
inline void ExpectOnlyDevice(uint32_t dwCtrl, const ListedDevice& want)
{
    DEVLIST* pList = nullptr;
    uint64_t qwCount = 0;
    ASSERT_EQ(Driver().GetDeviceList(dwCtrl, &pList, &qwCount), 0);
    ASSERT_EQ(qwCount, 1u);
    ASSERT_NE(+pList->pFirst, nullptr);
    const DEVLIST_ELEMENT& e = *pList->pFirst;
    EXPECT_EQ(+e.DeviceName, want.name);
    EXPECT_EQ(+e.VendorName, want.vendor);
    EXPECT_EQ(+e.ModelName, want.model);
    EXPECT_EQ(+e.SerialNumber, want.serial);
    EXPECT_EQ(+e.Interface, want.interface);
    EXPECT_EQ(+e.VID, want.dwVID);
    EXPECT_EQ(+e.PID, want.dwPID);
    EXPECT_EQ(+e.Address, nullptr);
    EXPECT_EQ(+e.pNext, nullptr);
    for (char* p : {e.DeviceName, e.VendorName, e.ModelName, e.SerialNumber, e.Interface})
        EXPECT_EQ(Driver().MemFree(dwCtrl, p), 0);
    EXPECT_EQ(Driver().MemFree(dwCtrl, pList->pFirst), 0);
    EXPECT_EQ(Driver().MemFree(dwCtrl, pList), 0);
}

// The texts of a device's ability record (version 200, 242 bytes); every block is given back.
struct AbilityTexts {
    std::string model, interface, speed;
};

inline AbilityTexts TakeAbility(uint32_t dwCtrl, uint32_t dwHandle)
{
    AbilityTexts texts;
    SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
    EXPECT_EQ(Driver().GetDeviceAbility(dwCtrl, &dwHandle, &pAbility), 0);
    if (!pAbility)
        return texts;
    EXPECT_EQ(+pAbility->wVersion, 200);
    EXPECT_EQ(+pAbility->wSize, 242);
    texts = {pAbility->pszInquiryText[1], pAbility->pszInterface, pAbility->pszInterfaceSpeed};
    for (char* p : {pAbility->pszInquiryText[0], pAbility->pszInquiryText[1], pAbility->pszInquiryText[2],
                    pAbility->pszInterface, pAbility->pszInterfaceSpeed})
        EXPECT_EQ(Driver().MemFree(dwCtrl, p), 0);
    EXPECT_EQ(Driver().MemFree(dwCtrl, pAbility), 0);
    return texts;
}
