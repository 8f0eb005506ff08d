// How each model class turns the host's scan parameter into the one its device
// scans: its resolution table and the few switches in which the rules differ.
#pragma once

#include "scan/LXScanParameter.h"

#include <cstdint>

// Requests up to wUpTo scan at wX x wY.
struct LxSnapRow {
    uint16_t wUpTo;
    uint16_t wX;
    uint16_t wY;
};

// Resolutions the device scans natively (0: none), then the rows in rising order.
struct LxSnapTable {
    uint16_t wKept[3];
    LxSnapRow Rows[4];
};

struct LxModelRule {
    const LxSnapTable* pSnap;     // null: the device's own resolution-pair table decides
    uint32_t dwColorJPEGKind;     // the compressed colour kind of device JPEG
    bool blCutSplit;              // off the flatbed the extra pixels are cut on the left
    bool blRoundDown;             // pixel counts round down to the multiple
    bool blDeviceJPEG;            // the rule switches to device JPEG (with feature 65)
    bool blIRUV;                  // infrared and ultraviolet kinds
};

constexpr uint16_t kSnapAbove = 0xFFFF;

inline constexpr LxSnapTable kSnapA = {{200, 300, 600}, {{200, 200, 200}, {300, 300, 300}, {kSnapAbove, 600, 600}}};
inline constexpr LxSnapTable kSnapB = {{300, 600, 1200}, {{300, 300, 300}, {600, 600, 600}, {kSnapAbove, 1200, 1200}}};
inline constexpr LxSnapTable kSnapC = {
    {300, 600, 1200}, {{200, 300, 200}, {299, 300, 300}, {599, 600, 600}, {kSnapAbove, 1200, 1200}}};
inline constexpr LxSnapTable kSnapD = {{300, 600, 0}, {{200, 200, 200}, {299, 300, 300}, {kSnapAbove, 600, 600}}};
inline constexpr LxSnapTable kSnapE = {{600, 1200, 0}, {{300, 300, 200}, {599, 600, 600}, {kSnapAbove, 1200, 1200}}};
inline constexpr LxSnapTable kSnapF = {{200, 600, 0}, {{300, 200, 200}, {kSnapAbove, 600, 600}}};
inline constexpr LxSnapTable kSnapG = {{300, 600, 0}, {{300, 300, 300}, {kSnapAbove, 600, 600}}};
inline constexpr LxSnapTable kSnapIRUV = {{300, 600, 0}, {{299, 300, 300}, {kSnapAbove, 600, 600}}};

constexpr uint32_t kColorJPEG = LX_SCANMODE_COLOR_JPEG4;
constexpr uint32_t kColorJPEGEgret = LX_SCANMODE_COLOR_JPEG5;

//                                            table    colour kind      split  down   JPEG   IR/UV
inline constexpr LxModelRule kRuleA        = {&kSnapA, kColorJPEG,      false, false, true,  false};
inline constexpr LxModelRule kRuleB        = {&kSnapB, kColorJPEG,      false, false, true,  false};
inline constexpr LxModelRule kRuleBSplit   = {&kSnapB, kColorJPEG,      true,  false, true,  false};
inline constexpr LxModelRule kRuleC        = {&kSnapC, kColorJPEG,      false, false, true,  false};
inline constexpr LxModelRule kRuleCSplit   = {&kSnapC, kColorJPEG,      true,  false, true,  false};
inline constexpr LxModelRule kRuleD        = {&kSnapD, kColorJPEG,      false, false, true,  false};
inline constexpr LxModelRule kRuleE        = {&kSnapE, kColorJPEG,      false, false, true,  false};
inline constexpr LxModelRule kRuleF        = {&kSnapF, kColorJPEG,      false, false, true,  false};
inline constexpr LxModelRule kRuleGDown    = {&kSnapG, kColorJPEG,      false, true,  false, false};
inline constexpr LxModelRule kRuleGUp      = {&kSnapG, kColorJPEG,      false, false, false, false};
inline constexpr LxModelRule kRuleIRUV     = {&kSnapIRUV, kColorJPEG,   false, false, false, true};
inline constexpr LxModelRule kRuleDynamic  = {nullptr, kColorJPEG,      false, false, true,  false};
inline constexpr LxModelRule kRuleCEgret   = {&kSnapC, kColorJPEGEgret, false, false, true,  false};
inline constexpr LxModelRule kRuleBEgret   = {&kSnapB, kColorJPEGEgret, false, false, true,  false};
inline constexpr LxModelRule kRuleDynamicEgret = {nullptr, kColorJPEGEgret, false, false, true, false};
