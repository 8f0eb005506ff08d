// Replies of real devices that are unusual but sound, for the host tests over
// every transport: each device still opens, and what the driver cannot use
// reads as empty. Only a record that cannot fit its buffer fails the open.
#pragma once

#include "HostDriver.h"
#include "SimDevice.h"
#include "SimScannerProfile.h"
#include "support/SimTranscript.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace unusual {

constexpr long kFailure = -2023;

inline bool Has(const std::vector<std::string>& lines, const char* psz)
{
    for (const std::string& l : lines)
        if (l == psz)
            return true;
    return false;
}

inline void SetLength(lxsim::Bytes& record, size_t nLength, size_t nAt)
{
    record.resize(std::max(record.size(), nLength), 0);
    record[nAt] = static_cast<uint8_t>(nLength >> 8);
    record[nAt + 1] = static_cast<uint8_t>(nLength);
}

// What the host then sees: the ability record (texts given back) and its model text.
struct Seen {
    SCANNERDEVICEABILITY_UNION ability;
    std::string model;
    std::vector<std::string> transcript;
};

struct Reply {
    const char* name;
    void (*apply)(lxsim::SimDevice&);   // on top of the profile
    long lOpen;                          // the first open's result
    void (*check)(const Seen&);
};

inline const std::vector<Reply>& Replies()
{
    static const std::vector<Reply> replies = {
        {"inquiry longer than the record kept",
         [](lxsim::SimDevice& d) {
             lxsim::Bytes q = lxsim::SimScannerProfile().Inquiry();
             SetLength(q, 1300, 3);
             d.SetInquiry(q);
         },
         0,
         [](const Seen& s) {
             EXPECT_TRUE(Has(s.transcript, "E2 1157"));
             EXPECT_EQ(s.model, "SimScan 100");
         }},
        {"pixel multiple 0 for one mode",
         [](lxsim::SimDevice& d) {
             lxsim::Bytes q = lxsim::SimScannerProfile().Inquiry();
             q[74] = 0;
             d.SetInquiry(q);
         },
         0,
         [](const Seen& s) {
             // A model with fixed multiples reports its own set (8 1 1 8 8 2), not the inquiry's.
             const bool blFixedSet = s.ability.bPixelMultiple[1] == 1;
             EXPECT_EQ(+s.ability.bPixelMultiple[4], blFixedSet ? 8 : 0);
         }},
        {"model text outside the reply",
         [](lxsim::SimDevice& d) {
             lxsim::Bytes q = lxsim::SimScannerProfile().Inquiry();
             q[10] = 0x01;   // 0x0130, past the reply's 288 bytes
             q[11] = 0x30;
             d.SetInquiry(q);
         },
         0, [](const Seen& s) { EXPECT_EQ(s.model, ""); }},
        {"halftone table outside the reply",
         [](lxsim::SimDevice& d) {
             lxsim::Bytes q = lxsim::SimScannerProfile().Inquiry();
             q[66] = 0x0F;
             q[67] = 0xFF;
             d.SetInquiry(q);
         },
         0,
         [](const Seen& s) {
             EXPECT_EQ(+s.ability.bHalftoneCount, 0);
             EXPECT_EQ(s.model, "SimScan 100");
         }},
        {"NVM record longer than its layout",
         [](lxsim::SimDevice& d) {
             lxsim::Bytes r = lxsim::SimScannerProfile().NvmRecord();
             SetLength(r, 300, 3);
             d.SetReadData(105, r);
         },
         0, [](const Seen& s) { EXPECT_TRUE(Has(s.transcript, "A8 105 300")); }},
        {"NVM record longer than the buffer",
         [](lxsim::SimDevice& d) {
             lxsim::Bytes r = lxsim::SimScannerProfile().NvmRecord();
             SetLength(r, 513, 3);
             d.SetReadData(105, r);
         },
         kFailure, nullptr},
    };
    return replies;
}

// Runs every reply against a device the driver reaches by pszName.
inline void ExpectEachReplyOpens(lxsim::SimDevice& device, uint32_t dwCtrl, const char* pszName)
{
    LxDriverLibrary& d = Driver();
    for (const Reply& r : Replies()) {
        SCOPED_TRACE(r.name);
        lxsim::SimScannerProfile().ApplyTo(device);
        r.apply(device);
        ASSERT_EQ(d.InitializeDriver(dwCtrl), 0);
        device.ClearLog();
        uint32_t dwHandle = 0;
        EXPECT_EQ(d.InitializeDevice(dwCtrl, pszName, &dwHandle), r.lOpen);
        if (r.lOpen == 0) {
            Seen seen{};
            seen.transcript = SimTranscript(device);
            SCANNERDEVICEABILITY_UNION* pAbility = nullptr;
            ASSERT_EQ(d.GetDeviceAbility(dwCtrl, &dwHandle, &pAbility), 0);
            seen.ability = *pAbility;
            seen.model = pAbility->pszInquiryText[1];
            for (char* p : {pAbility->pszInquiryText[0], pAbility->pszInquiryText[1], pAbility->pszInquiryText[2],
                            pAbility->pszInterface, pAbility->pszInterfaceSpeed})
                EXPECT_EQ(d.MemFree(dwCtrl, p), 0);
            EXPECT_EQ(d.MemFree(dwCtrl, pAbility), 0);
            r.check(seen);
        }
        EXPECT_EQ(d.TerminateDriver(dwCtrl), 0);
    }
    lxsim::SimScannerProfile().ApplyTo(device);
}

} // namespace unusual
