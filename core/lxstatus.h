// Status codes of lxdrv: 0 is success, failures are negative.
#pragma once

#include <cstdint>

constexpr int32_t LX_OK = 0;
constexpr int32_t LX_ERR_DEVICE_BUSY = -2001;
constexpr int32_t LX_ERR_HARDWARE = -2003;
constexpr int32_t LX_ERR_PARAMETER = -2005;
constexpr int32_t LX_ERR_MEMORY = -2006;
constexpr int32_t LX_ERR_LAMP = -2009;
constexpr int32_t LX_ERR_CANCELLED = -2010;
constexpr int32_t LX_ERR_NO_PAPER = -2015;
constexpr int32_t LX_ERR_NO_DEVICE = -2019;
constexpr int32_t LX_ERR_END_OF_PAGE = -2022;
constexpr int32_t LX_ERR_FAILURE = -2023;   // failed device transfer, thread or start-up
constexpr int32_t LX_ERR_SKEW = -2033;
constexpr int32_t LX_ERR_END_OF_FILE = -2038;
constexpr int32_t LX_ERR_LAMP_OFF = -2041;
constexpr int32_t LX_ERR_BLANK_PAGE = -2039;
constexpr int32_t LX_ERR_END_OF_SHEET = -2045;
constexpr int32_t LX_ERR_GENERAL = -2999;
constexpr int32_t LX_ERR_MULTI_FEED = -3101;
constexpr int32_t LX_ERR_EOP_MULTI_FEED = -60000;   // end of page together with multi-feed
constexpr int32_t LX_ERR_EOP_BLANK = -60001;        // end of page together with blank page
