/*
 * Defines a model that joins LxIRUVModel's infrared and ultraviolet handling with the CIbis
 * feature table.
 */
#pragma once

#include "device/models/CHeron.h"
#include "device/models/CIbis.h"

// Repeats IbisFeatures.
inline constexpr const auto& CraneFeatures = IbisFeatures;

class CCrane : public LxIRUVModel<CCrane, CraneFeatures> {};
