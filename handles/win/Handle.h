#pragma once
// Owners of Windows handles, one line each: the handle closes when its owner
// goes, on every path.

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <type_traits>

template <auto Close>
struct CloseWith {
    template <class Handle>
    void operator()(Handle handle) const { Close(handle); }
};
template <class Handle, auto Close>
using Owner = std::unique_ptr<std::remove_pointer_t<Handle>, CloseWith<Close>>;

// CreateFile's failure is INVALID_HANDLE_VALUE, not null.
inline void CloseKernelHandle(HANDLE handle)
{
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

using UniqueHandle = Owner<HANDLE, CloseKernelHandle>;
using RegistryKeyHandle = Owner<HKEY, RegCloseKey>;
using FontHandle = Owner<HFONT, DeleteObject>;
using LocalMemory = Owner<HLOCAL, LocalFree>;

// COM initialised for the current thread for as long as this object lives.
class ComApartment {
public:
    ComApartment() : result_(CoInitialize(nullptr)) {}
    ~ComApartment()
    {
        // S_FALSE (already initialised on this thread) must be balanced too.
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool ok() const { return SUCCEEDED(result_); }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};
