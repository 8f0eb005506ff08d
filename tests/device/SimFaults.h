// The control id of the device tests and builders of the device model's faults.
#pragma once

#include "SimDevice.h"

#include <cstdint>

constexpr uint16_t kTestCtrlID = 0x1234;

inline lxsim::SimFault CheckCondition(uint8_t bOpcode, uint8_t bKey, uint16_t wCode, uint32_t dwInfo = 0)
{
    lxsim::SimFault f;
    f.kind = lxsim::SimFaultKind::CheckCondition;
    f.bOpcode = bOpcode;
    f.sense = lxsim::SimSense::Code(bKey, wCode, dwInfo);
    return f;
}

inline lxsim::SimFault Fault(lxsim::SimFaultKind kind, uint8_t bOpcode = 0, uint32_t dwBytes = 0)
{
    lxsim::SimFault f;
    f.kind = kind;
    f.bOpcode = bOpcode;
    f.dwBytes = dwBytes;
    return f;
}
