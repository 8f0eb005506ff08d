// The device services as a host calls them through dlopen: one call of each
// export against a simulated scanner that keeps its NVM record, over any transport.
#pragma once

#include "HostDriver.h"
#include "SimNvmStore.h"
#include "SimScannerProfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

// Gives the device a version-2 NVM in a store and announces every NVM service.
inline std::shared_ptr<lxsim::SimNvmStore> GiveNvmServices(lxsim::SimDevice& device)
{
    lxsim::SimScannerProfile profile;
    lxsim::Bytes inquiry = profile.Inquiry();
    inquiry[89] |= 0x1E;
    inquiry[96] |= 0x80;
    device.SetInquiry(inquiry);
    auto nvm = std::make_shared<lxsim::SimNvmStore>(profile.NvmRecord());
    device.AttachUnit(nvm);
    return nvm;
}

inline void ExpectEveryServiceExport(uint32_t dwCtrl, uint32_t dwHandle, const lxsim::SimNvmStore& nvm)
{
    LxDriverLibrary& d = Driver();
    struct Row {
        const char* pszExport;
        std::function<long()> call;
    };
    uint8_t bRecord[261] = {};
    const uint32_t dwCount = 0x0A0B0C0D;
    uint8_t bInit[55] = {200};
    uint8_t bBit = 0;
    uint32_t dwScaleUp = 1;
    const Row rows[] = {
        {"LXReadNVMData", [&] {
             void* p = bRecord;
             return d.ReadNVMData(dwCtrl, &dwHandle, &p, 0);
         }},
        {"LXWriteNVMData", [&] { return d.WriteNVMData(dwCtrl, &dwHandle, 4, 3, &dwCount, 1); }},
        {"LXTestNVM", [&] { return d.TestNVM(dwCtrl, &dwHandle); }},
        {"LXInitializeNVM", [&] { return d.InitializeNVM(dwCtrl, &dwHandle, bInit); }},
        {"LXGeneralOperation", [&] {
             const long lSend = d.GeneralOperation(dwCtrl, &dwHandle, 2, 0x401B, 4, 1, &dwScaleUp);
             return lSend ? lSend : d.GeneralOperation(dwCtrl, &dwHandle, 1, 20, 2, 1, &bBit);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszExport);
        EXPECT_EQ(r.call(), 0);
    }
    EXPECT_EQ(bRecord[2], 200);
    EXPECT_EQ(bBit, 1);
    // The initialisation cleared the counter the tag write had set; the record is new.
    const lxsim::Bytes record = nvm.Record();
    EXPECT_EQ(lxsim::Bytes(record.begin() + 5, record.begin() + 9), (lxsim::Bytes{0, 0, 0, 0}));
    EXPECT_EQ(record[76], 15);   // its power-saving time
}
