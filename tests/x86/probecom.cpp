// Tiny in-process COM server for checking CoCreateInstance of an x86 DLL
// under emulation.
#include "probeiface.h"

#include <cstring>

namespace {

// Counts live Probe objects; DllCanUnloadNow reports the DLL unloadable only when this count is
// zero.
LONG g_objects = 0;

class Probe final : public IKestrovaProbe {
public:
    Probe() { InterlockedIncrement(&g_objects); }
    ~Probe() { InterlockedDecrement(&g_objects); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // The class ID also serves as the probe's interface ID.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, CLSID_KestrovaProbe)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = InterlockedDecrement(&refs_);
        // The object deletes itself on its last release, and its destructor lowers g_objects.
        if (n == 0) delete this;
        return n;
    }
    long add(long a, long b) override { return a + b; }
    void name(char* out) override { std::strcpy(out, "probe x86 com"); }

private:
    // Starts at one, for the creator's reference; see CreateInstance.
    LONG refs_ = 1;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object, so its counts are fixed and it is never deleted, and
    // QueryInterface hands it out without AddRef for the same reason.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The new Probe holds one reference. A successful QueryInterface takes a second and
        // Release drops the first, leaving the caller as sole owner, while after a failed one the
        // Release deletes it.
        Probe* p = new Probe();
        HRESULT hr = p->QueryInterface(iid, out);
        p->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the probe's own class is served.
    if (!IsEqualCLSID(clsid, CLSID_KestrovaProbe)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return g_objects == 0 ? S_OK : S_FALSE;
}
