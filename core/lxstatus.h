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

// Device conditions that only the sense table reports; the driver gives them no
// meaning of its own, so each is named by the sense code (ASC << 8 | ASCQ) it comes from.
constexpr int32_t LX_ERR_SENSE_1502 = -3001;
constexpr int32_t LX_ERR_SENSE_1504 = -2008;
constexpr int32_t LX_ERR_SENSE_1505 = -2036;
constexpr int32_t LX_ERR_SENSE_4401 = -3003;
constexpr int32_t LX_ERR_SENSE_4402 = -3004;
constexpr int32_t LX_ERR_SENSE_4403 = -2024;
constexpr int32_t LX_ERR_SENSE_6001 = -3005;
constexpr int32_t LX_ERR_SENSE_6002 = -3006;
constexpr int32_t LX_ERR_SENSE_6003 = -3010;
constexpr int32_t LX_ERR_SENSE_6200 = -2021;
constexpr int32_t LX_ERR_SENSE_8001 = -2013;
constexpr int32_t LX_ERR_SENSE_8002 = -2014;
constexpr int32_t LX_ERR_SENSE_8007 = -3007;
constexpr int32_t LX_ERR_SENSE_8009 = -2025;
constexpr int32_t LX_ERR_SENSE_800D = -3201;
constexpr int32_t LX_ERR_SENSE_800E = -3202;
constexpr int32_t LX_ERR_SENSE_800F = -3203;
constexpr int32_t LX_ERR_SENSE_8010 = -3204;
constexpr int32_t LX_ERR_SENSE_8015 = -3208;
constexpr int32_t LX_ERR_SENSE_801D = -3211;
constexpr int32_t LX_ERR_SENSE_8023 = -2040;
constexpr int32_t LX_ERR_SENSE_8024 = -2042;
constexpr int32_t LX_ERR_SENSE_8025 = -2044;
constexpr int32_t LX_ERR_SENSE_8028 = -2046;
constexpr int32_t LX_ERR_SENSE_8029 = -2047;
constexpr int32_t LX_ERR_SENSE_802A = -2048;
