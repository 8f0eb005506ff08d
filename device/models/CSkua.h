#pragma once

#include "device/models/LxModel.h"
#include "device/models/ModelFamilies.h"
#include "device/models/CHeron.h"

// Repeats HeronLFeatures.
inline constexpr const auto& SkuaLFeatures = HeronLFeatures;

class CSkua : public LxModel<CSkua, CHeronFamily, SkuaLFeatures> {
public:
    using LxModel::LxModel;
};
