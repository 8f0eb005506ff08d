// Loads liblxdrv.so as a host does, with dlopen, and binds the exported
// functions it uses by name. Only the declarations of the API are taken from
// the driver's headers; nothing of the driver is linked.
#pragma once

#include "core/lxapi.h"

#include <dlfcn.h>
#include <string>

// Opens a shared library in the constructor and fills one typed function pointer for each export
// by looking its name up. The first problem, whether in loading or in a lookup, is kept as text,
// and IsLoaded reports success only if there was none. Callers must check IsLoaded before they
// call through a member, since a pointer that was not bound stays null. After that the object is
// used like a table of functions, and a const reference to it is enough to call them.
class LxDriverLibrary {
public:
    explicit LxDriverLibrary(const char* pszPath)
    {
        // RTLD_NOW resolves the library's undefined functions here, so an unmet dependency fails
        // the load and not some later call. RTLD_LOCAL keeps its symbols from serving libraries
        // loaded afterwards.
        m_pModule = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
        if (!m_pModule) {
            // The text belongs to the dl functions and a later call may replace it, so it is
            // copied at once. Returning here leaves each function pointer null.
            m_error = dlerror();
            return;
        }
        // A missing name does not stop the sequence: the remaining names are still looked up, but
        // only the first miss is reported. If LXSetGamma and LXStopRead were both absent, Error
        // would name LXSetGamma, which is bound earlier.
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
        Bind(SetImprinterParameter, "LXSetImprinterParameter");
        Bind(GetImprinterAbility, "LXGetImprinterAbility");
        Bind(InternalStorage, "LXInternalStorage");
        Bind(ReadPushButton, "LXReadPushButton");
        Bind(ResetCalibrationData, "LXResetCalibrationData");
        Bind(DoCalibrationData, "LXDoCalibrationData");
        Bind(SendRawDataControl, "LXSendRawDataControl");
        Bind(SendControlRawData, "LXSendControlRawData");
        Bind(ShadingCalibration, "LXShadingCalibration");
        Bind(ReadRawData, "LXReadRawData");
        Bind(ReadFlashRAMInfo, "LXReadFlashRAMInfo");
        Bind(ReadFlashRAMData, "LXReadFlashRAMData");
        Bind(ReadUltraSonicRawData, "LXReadUltraSonicRawData");
        Bind(TuneDetailParameter, "LXTuneDetailParameter");
        Bind(IOLock, "LXIOLock");
        Bind(IOUnlock, "LXIOUnlock");
        Bind(SCSICommand, "LXSCSICommand");
        Bind(USBBypass, "LXUSBBypass");
        Bind(SetParameter, "LXSetParameter");
        Bind(SetHWProcess, "LXSetHWProcess");
        Bind(SetGamma, "LXSetGamma");
        Bind(RequestImageInfo, "LXRequestImageInfo");
        Bind(SensorStatus, "LXSensorStatus");
        Bind(ReleasePaper, "LXReleasePaper");
        Bind(SendImageInfo, "LXSendImageInfo");
        Bind(StartSend, "LXStartSend");
        Bind(StopSend, "LXStopSend");
        Bind(SendImageData, "LXSendImageData");
        Bind(StartJob, "LXStartJob");
        Bind(StartScan, "LXStartScan");
        Bind(StopScan, "LXStopScan");
        Bind(StopJob, "LXStopJob");
        Bind(StartRead, "LXStartRead");
        Bind(StopRead, "LXStopRead");
    }
    // The library stays loaded for the life of the process, as its threads may.
    LxDriverLibrary(const LxDriverLibrary&) = delete;
    LxDriverLibrary& operator=(const LxDriverLibrary&) = delete;

    // The handle alone is not enough: a library that opens but lacks one export has a handle and
    // an error text, and counts as not loaded.
    bool IsLoaded() const { return m_pModule && m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // decltype does not evaluate its operand, so each member takes the exact signature from the
    // header without creating a link-time reference to the function. A changed declaration in the
    // header changes the pointer type with it. A new export needs both a member here and a Bind
    // line in the constructor.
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
    decltype(&::LXSetImprinterParameter) SetImprinterParameter = nullptr;
    decltype(&::LXGetImprinterAbility) GetImprinterAbility = nullptr;
    decltype(&::LXInternalStorage) InternalStorage = nullptr;
    decltype(&::LXReadPushButton) ReadPushButton = nullptr;
    decltype(&::LXResetCalibrationData) ResetCalibrationData = nullptr;
    decltype(&::LXDoCalibrationData) DoCalibrationData = nullptr;
    decltype(&::LXSendRawDataControl) SendRawDataControl = nullptr;
    decltype(&::LXSendControlRawData) SendControlRawData = nullptr;
    decltype(&::LXShadingCalibration) ShadingCalibration = nullptr;
    decltype(&::LXReadRawData) ReadRawData = nullptr;
    decltype(&::LXReadFlashRAMInfo) ReadFlashRAMInfo = nullptr;
    decltype(&::LXReadFlashRAMData) ReadFlashRAMData = nullptr;
    decltype(&::LXReadUltraSonicRawData) ReadUltraSonicRawData = nullptr;
    decltype(&::LXTuneDetailParameter) TuneDetailParameter = nullptr;
    decltype(&::LXIOLock) IOLock = nullptr;
    decltype(&::LXIOUnlock) IOUnlock = nullptr;
    decltype(&::LXSCSICommand) SCSICommand = nullptr;
    decltype(&::LXUSBBypass) USBBypass = nullptr;
    decltype(&::LXSetParameter) SetParameter = nullptr;
    decltype(&::LXSetHWProcess) SetHWProcess = nullptr;
    decltype(&::LXSetGamma) SetGamma = nullptr;
    decltype(&::LXRequestImageInfo) RequestImageInfo = nullptr;
    decltype(&::LXSensorStatus) SensorStatus = nullptr;
    decltype(&::LXReleasePaper) ReleasePaper = nullptr;
    decltype(&::LXSendImageInfo) SendImageInfo = nullptr;
    decltype(&::LXStartSend) StartSend = nullptr;
    decltype(&::LXStopSend) StopSend = nullptr;
    decltype(&::LXSendImageData) SendImageData = nullptr;
    decltype(&::LXStartJob) StartJob = nullptr;
    decltype(&::LXStartScan) StartScan = nullptr;
    decltype(&::LXStopScan) StopScan = nullptr;
    decltype(&::LXStopJob) StopJob = nullptr;
    decltype(&::LXStartRead) StartRead = nullptr;
    decltype(&::LXStopRead) StopRead = nullptr;

private:
    // F is deduced from the member, so the cast needs no type written out. dlsym knows nothing of
    // signatures: the name must belong to the same function as the member, or calls would go
    // through a wrong type.
    template <class F>
    void Bind(F& pfn, const char* pszName)
    {
        pfn = reinterpret_cast<F>(dlsym(m_pModule, pszName));
        // Later misses leave the first message in place.
        if (!pfn && m_error.empty())
            m_error = std::string("missing export ") + pszName;
    }

    // This handle is not passed to dlclose, so the bound addresses stay valid even after the
    // object is gone.
    void* m_pModule = nullptr;
    // Empty as long as nothing has failed; IsLoaded relies on that.
    std::string m_error;
};
