// What the host tests of each build share: the build under test, loaded once
// per program, and the codes and commands they expect of it.
#pragma once

#include "MobuHost.h"
#include "SimClassicDevice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline MobuHost& Driver()
{
    return MobuDriver();
}

constexpr uint32_t kBusy = 2000;
constexpr uint32_t kParameterError = 2005;
constexpr uint32_t kNotFound = 2019;
constexpr uint32_t kInquiryFailure = 162;
constexpr size_t kInquirySize = 165;
using InquiryBytes = std::array<uint8_t, kInquirySize>;

inline const lxsim::Bytes kInquiryHeader = {0x12, 0, 0, 0, 5, 0, 0, 0, 0, 0};
inline const lxsim::Bytes kInquiryWhole = {0x12, 0, 0, 0, 0xA5, 0, 0, 0, 0, 0};
inline const lxsim::Bytes kReadNvm = {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0};
inline const std::vector<lxsim::Bytes> kInquiryPair = {kInquiryHeader, kInquiryWhole};
