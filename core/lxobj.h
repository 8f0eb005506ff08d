// Common base of the driver's device-side objects (command object, scanner
// model, imprinter). The first word holds the object's last status code.
#pragma once

#include <cstdint>

class LXObj {
public:
    LXObj() = default;
    virtual ~LXObj() = default;

    int32_t GetObjStatus() const { return static_cast<int32_t>(dwObjWord[0]); }
    void SetObjStatus(int32_t lStatus) { dwObjWord[0] = static_cast<uint32_t>(lStatus); }

    uint32_t dwObjWord[2] = {0, 0};
};
