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
