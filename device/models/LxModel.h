// The shape every model class shares: its base, its own feature table and its
// factory. A class's features are its own table, never its base's.
#pragma once

#include "device/CScanner.h"

template <class TModel, class TBase, const Device_Features* kFeatures>
class LxModel : public TBase {
public:
    LxModel() : TBase(kFeatures) {}
    // For subclasses, which pass their own table up.
    explicit LxModel(const Device_Features* pFeatureList) : TBase(pFeatureList) {}

    // Throws std::bad_alloc when the object cannot be made.
    static CScanner* Create() { return new TModel(); }
};
