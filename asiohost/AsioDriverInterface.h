#pragma once
// Our declaration of the ASIO driver interface, shared by the host library and
// the test drivers. The 21 driver methods are plain virtual member functions:
// on 32-bit Windows drivers expect the ordinary member-function convention
// (thiscall), not __stdcall; only the IUnknown methods are __stdcall.

#include <cstdint>

#include "devicecheck/asio.h"

#ifdef _WIN32
#include <unknwn.h>
using DriverUnknown = IUnknown;
#else
// Same vtable shape as IUnknown, for the native build.
struct DriverUnknown {
    virtual int32_t QueryInterface(const void* iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~DriverUnknown() = default;
};
#endif

struct IAsioDriver : DriverUnknown {
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;          // 32 bytes
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* text) = 0;        // 124 bytes
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* inputs, int32_t* outputs) = 0;
    virtual ASIOError getLatencies(int32_t* input, int32_t* output) = 0;
    virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                                    int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(double rate) = 0;
    virtual ASIOError getSampleRate(double* rate) = 0;
    virtual ASIOError setSampleRate(double rate) = 0;
    virtual ASIOError getClockSources(void* clocks, int32_t* count) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(void* position, void* timeStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(void* infos, int32_t count, int32_t size, void* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void* arg) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    ~IAsioDriver() = default;
};
