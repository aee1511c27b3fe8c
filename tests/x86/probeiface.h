// Interface shared by the x86 probe and its in-process COM server.
#pragma once
#include <windows.h>
#include <unknwn.h>

// {6B1F3C52-0D5E-4F7A-9C41-2E8A7D9B5C13}
static const CLSID CLSID_KestrovaProbe = {
    0x6b1f3c52, 0x0d5e, 0x4f7a, {0x9c, 0x41, 0x2e, 0x8a, 0x7d, 0x9b, 0x5c, 0x13}};

// The plain virtuals use the compiler's member-function convention
// (thiscall on x86), like the driver interface does.
struct IKestrovaProbe : public IUnknown {
    virtual long add(long a, long b) = 0;
    virtual void name(char* out) = 0;  // at least 32 bytes
};
