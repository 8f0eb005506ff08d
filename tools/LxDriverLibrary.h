// Loads liblxdrv.so as a host does, with dlopen, and binds the exported
// functions it uses by name. Only the declarations of the API are taken from
// the driver's headers; nothing of the driver is linked.
#pragma once

#include "core/lxapi.h"

#include <dlfcn.h>
#include <string>

class LxDriverLibrary {
public:
    explicit LxDriverLibrary(const char* pszPath)
    {
        m_pModule = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
        if (!m_pModule) {
            m_error = dlerror();
            return;
        }
        Bind(InitializeDriver, "LXInitializeDriver");
        Bind(InitializeDriverEx, "LXInitializeDriverEx");
        Bind(TerminateDriver, "LXTerminateDriver");
        Bind(GetDeviceList, "LXGetDeviceList");
        Bind(InitializeDevice, "LXInitializeDevice");
        Bind(TerminateDevice, "LXTerminateDevice");
        Bind(GetDeviceAbility, "LXGetDeviceAbility");
        Bind(DeviceStatus, "LXDeviceStatus");
        Bind(MemFree, "LXMemFree");
        Bind(SetDebugMode, "LXSetDebugMode");
        Bind(ReadNVMData, "LXReadNVMData");
        Bind(WriteNVMData, "LXWriteNVMData");
        Bind(TestNVM, "LXTestNVM");
        Bind(InitializeNVM, "LXInitializeNVM");
        Bind(GeneralOperation, "LXGeneralOperation");
    }
    // The library stays loaded for the life of the process, as its threads may.
    LxDriverLibrary(const LxDriverLibrary&) = delete;
    LxDriverLibrary& operator=(const LxDriverLibrary&) = delete;

    bool IsLoaded() const { return m_pModule && m_error.empty(); }
    const std::string& Error() const { return m_error; }

    decltype(&::LXInitializeDriver) InitializeDriver = nullptr;
    decltype(&::LXInitializeDriverEx) InitializeDriverEx = nullptr;
    decltype(&::LXTerminateDriver) TerminateDriver = nullptr;
    decltype(&::LXGetDeviceList) GetDeviceList = nullptr;
    decltype(&::LXInitializeDevice) InitializeDevice = nullptr;
    decltype(&::LXTerminateDevice) TerminateDevice = nullptr;
    decltype(&::LXGetDeviceAbility) GetDeviceAbility = nullptr;
    decltype(&::LXDeviceStatus) DeviceStatus = nullptr;
    decltype(&::LXMemFree) MemFree = nullptr;
    decltype(&::LXSetDebugMode) SetDebugMode = nullptr;
    decltype(&::LXReadNVMData) ReadNVMData = nullptr;
    decltype(&::LXWriteNVMData) WriteNVMData = nullptr;
    decltype(&::LXTestNVM) TestNVM = nullptr;
    decltype(&::LXInitializeNVM) InitializeNVM = nullptr;
    decltype(&::LXGeneralOperation) GeneralOperation = nullptr;

private:
    template <class F>
    void Bind(F& pfn, const char* pszName)
    {
        pfn = reinterpret_cast<F>(dlsym(m_pModule, pszName));
        if (!pfn && m_error.empty())
            m_error = std::string("missing export ") + pszName;
    }

    void* m_pModule = nullptr;
    std::string m_error;
};
