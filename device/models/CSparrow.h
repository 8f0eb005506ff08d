#pragma once

#include "device/models/LxModel.h"
#include "device/models/ModelFamilies.h"
#include "device/models/CHeron.h"

// Repeats HeronLFeatures.
inline constexpr const auto& SparrowLFeatures = HeronLFeatures;

class CSparrow : public LxModel<CSparrow, CHeronFamily, SparrowLFeatures> {};
