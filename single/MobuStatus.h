// The status codes the command layer and the API set in gErrCode.
#pragma once

#include <cstdint>

constexpr uint32_t kMobuBusy = 2000;
constexpr uint32_t kMobuParameterError = 2005;
constexpr uint32_t kMobuNoMemory = 2006;
constexpr uint32_t kMobuNotFound = 2019;
constexpr uint32_t kMobuTransportFailure = 2023;
constexpr uint32_t kMobuGeneralFailure = 2999;
constexpr uint32_t kMobuUsbLibraryFailure = 153;
constexpr uint32_t kMobuInquiryFailure = 162;
