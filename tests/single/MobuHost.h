// libmobudrv.so as a host of the classic API sees it: loaded with dlopen,
// its functions and globals found by name.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

class MobuHost {
public:
    explicit MobuHost(const char* pszPath) : m_pLibrary(dlopen(pszPath, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_pLibrary)
            m_error = dlerror();
    }
    ~MobuHost()
    {
        if (m_pLibrary)
            dlclose(m_pLibrary);
    }
    MobuHost(const MobuHost&) = delete;
    MobuHost& operator=(const MobuHost&) = delete;

    bool IsLoaded() const { return m_pLibrary != nullptr; }
    const std::string& Error() const { return m_error; }
    void* Find(const char* pszName) const { return m_pLibrary ? dlsym(m_pLibrary, pszName) : nullptr; }

    // A function by name as the given type; null when missing.
    template <class F>
    F* Fn(const char* pszName) const
    {
        return reinterpret_cast<F*>(Find(pszName));
    }
    // A global by name; the test fails on a missing one before it is read.
    template <class T>
    T& Var(const char* pszName) const
    {
        static T s_missing{};
        void* p = Find(pszName);
        return p ? *static_cast<T*>(p) : s_missing;
    }

    // The calls of a classic host, typed as the host declares them.
    bool InitializeDriver() const { return Fn<bool()>("InitializeDriver")(); }
    bool InitializeScanner() const { return Fn<bool()>("InitializeScanner")(); }
    bool TerminateDriver() const { return Fn<bool()>("TerminateDriver")(); }
    bool ResetScanner() const { return Fn<bool()>("ResetScanner")(); }
    bool GetDeviceList(uint64_t* pList, uint32_t* pCount) const
    {
        return Fn<bool(uint64_t*, uint32_t*)>("GetDeviceList")(pList, pCount);
    }
    bool GetScannerAbility(void* pRecord) const { return Fn<bool(void*)>("GetScannerAbility")(pRecord); }
    bool GetScannerAbilityEx(void* pRecord) const { return Fn<bool(void*)>("GetScannerAbilityEx")(pRecord); }
    bool GetScannerStatus(uint8_t* p) const
    {
        return Fn<bool(void*, void*, void*, uint8_t*)>("GetScannerStatus")(nullptr, nullptr, nullptr, p);
    }
    bool GetScannerStatusEx(uint64_t* p) const
    {
        return Fn<bool(void*, void*, void*, uint64_t*)>("GetScannerStatusEx")(nullptr, nullptr, nullptr, p);
    }
    bool GetLastStatusCode(uint64_t* p) const { return Fn<bool(void*, uint64_t*)>("GetLastStatusCode")(nullptr, p); }
    bool GeneralOperation(uint8_t op, uint16_t tag, uint32_t type, uint16_t count, void* data) const
    {
        return Fn<bool(uint8_t, uint16_t, uint32_t, uint16_t, void*)>("GeneralOperation")(op, tag, type, count, data);
    }

    bool SetScanParameter(void* pRequest) const { return Fn<bool(void*)>("SetScanParameter")(pRequest); }
    bool SetGammaTable(const uint8_t* pTable, uint8_t bChannel) const
    {
        return Fn<bool(const uint8_t*, uint8_t)>("SetGammaTable")(pTable, bChannel);
    }
    bool StartScan() const { return Fn<bool()>("StartScan")(); }
    bool ReadScan(void* pBuffer, uint32_t dwCount) const
    {
        return Fn<bool(void*, void*, uint32_t)>("ReadScan")(nullptr, pBuffer, dwCount);
    }
    bool StopScan() const { return Fn<bool()>("StopScan")(); }
    bool DoCancel() const { return Fn<bool()>("DoCancel")(); }

    uint32_t& ErrCode() const { return Var<uint32_t>("gErrCode"); }

private:
    void* m_pLibrary;
    std::string m_error;
};

#ifdef MOBUDRV_LIBRARY
// The build under test, loaded once and kept until the process ends, as a host
// keeps its driver: the library is never unloaded under the emulated bus's preload.
inline MobuHost& MobuDriver()
{
    static MobuHost* s_pHost = new MobuHost(MOBUDRV_LIBRARY);
    return *s_pHost;
}
#endif
