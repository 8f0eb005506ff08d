#pragma once

#include "device/models/CSkua.h"
#include "device/models/CHeron.h"

// Repeats HeronLFeatures.
inline constexpr const auto& WrenFeatures = HeronLFeatures;

class CWren : public LxModel<CWren, CSkua, WrenFeatures> {};
