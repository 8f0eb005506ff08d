// The features of the model this build's driver serves, read from its class
// header at compile time: host tests that see the driver only through dlopen
// expect on the wire what the model's features make the driver do.
#pragma once

#include LXDRV_TEST_MODEL_HEADER

template <class TModel, class TBase, const Device_Features* kFeatures>
constexpr const Device_Features* LxModelFeatures(const LxModel<TModel, TBase, kFeatures>*)
{
    return kFeatures;
}

constexpr bool ModelHas(Device_Features feature)
{
    for (const Device_Features* p = LxModelFeatures(static_cast<const LXDRV_TEST_MODEL*>(nullptr)); *p != DF_End; ++p) {
        if (*p == feature)
            return true;
    }
    return false;
}
