#pragma once

#include "device/models/CHeron.h"

// Repeats HeronLFeatures.
inline constexpr const auto& Heron_DynamicResFeatures = HeronLFeatures;

class CHeron_DynamicRes : public LxModel<CHeron_DynamicRes, CHeron, Heron_DynamicResFeatures> {};
