/*
 * Makes and frees the per-sensor pointer array. The exported pointer can be replaced by a host, so
 * a private copy of pointer and length tells which array was made here.
 */
#include "classic/LXLLDUltraSonic.h"

#include "classic/LXLLDGlobals.h"

#include <cstdlib>
#include <new>

namespace {

// The array made here and its length; an array set by anyone else goes by the count.
uint8_t** g_pArray = nullptr;
uint32_t g_dwArrayLength = 0;

} // namespace

void AllocateUltraSonicConcernAreaArray(uint32_t dwCount)
{
    FreeUltraSonicConcernAreaArray();
    // At least one entry is asked for, since calloc may return null for zero; calloc also leaves
    // each entry null, which free accepts.
    void* p = std::calloc(dwCount ? dwCount : 1, sizeof(uint8_t*));
    if (!p)
        throw std::bad_alloc();
    ppUltraSonicConcernAreaParameterArray = g_pArray = static_cast<uint8_t**>(p);
    g_dwArrayLength = dwCount;
}

void FreeUltraSonicConcernAreaArray()
{
    if (ppUltraSonicConcernAreaParameterArray) {
        const uint32_t dwLength =
            ppUltraSonicConcernAreaParameterArray == g_pArray ? g_dwArrayLength : bUltraSonicSensorCount;
        for (uint32_t i = 0; i < dwLength; ++i)
            std::free(ppUltraSonicConcernAreaParameterArray[i]);
        std::free(ppUltraSonicConcernAreaParameterArray);
    }
    ppUltraSonicConcernAreaParameterArray = g_pArray = nullptr;
    g_dwArrayLength = 0;
}
