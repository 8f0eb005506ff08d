#pragma once

#include "device/models/CFinch.h"
#include "device/models/LxModelRules.h"

// Repeats FinchFeatures.
inline constexpr const auto& RobinFeatures = FinchFeatures;

class CRobin : public LxModel<CRobin, CFinch, RobinFeatures> {
public:
    void InitializeNewScanParameter() override { DeriveScanParameter(kRuleGUp); }
    using CScanner::SetInquiryData;
    // Stores a reply without the device's compressed kinds (inquiry byte 51 bit 0,
    // byte 52 bit 4, cleared in the given reply); the extended table stays. The
    // driver itself stores replies through the two-argument form.
    bool SetInquiryData(LX_InquiryData_UNION* pInquiry);
};
