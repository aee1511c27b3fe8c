// The DLL's COM entry points: one class per profile, and the counts that
// decide whether the DLL may be unloaded.

#include "testdrivers/Module.h"

#include <objbase.h>

#include "testdrivers/DriverLog.h"
#include "testdrivers/Profile.h"
#include "testdrivers/TestDriver.h"

namespace {

// Changed only through Interlocked calls, and DllCanUnloadNow answers S_OK only while all four are
// zero.
LONG liveDrivers = 0;
LONG liveFactories = 0;
LONG liveThreads = 0;
LONG serverLocks = 0;

// {4B455354-5445-5354-4452-52560000RRNN}: NN is the profile number. RR
// tells registrations of one profile apart, so that a test can register the
// same behaviour under another class key (another path, another threading
// model) than the profile's own.
const CLSID ClassIdBase = {0x4B455354, 0x5445, 0x5354, {0x44, 0x52, 0x52, 0x56, 0, 0, 0, 0}};

// Zeroes the RR and NN bytes before comparing with the base, then looks the profile up by the last
// byte alone, so every RR of one profile reaches the same behaviour; any other class gives
// nullptr.
const Profile* profileFor(const CLSID& clsid)
{
    CLSID base = clsid;
    base.Data4[6] = 0;
    base.Data4[7] = 0;
    return IsEqualCLSID(base, ClassIdBase) ? FindProfile(clsid.Data4[7]) : nullptr;
}

class ClassFactory final : public IClassFactory {
public:
    ClassFactory(const Profile& profile, const CLSID& clsid) : profile_(profile), clsid_(clsid)
    {
        // A factory the host holds keeps the DLL loaded until its destructor runs.
        InterlockedIncrement(&liveFactories);
    }
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    // The count starts at 1, so the creator's Release after QueryInterface leaves only the
    // caller's references; at zero the factory deletes itself.
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* driver = new TestDriver(profile_, clsid_);
        const HRESULT result = driver->QueryInterface(iid, object);
        // Released right after QueryInterface, so the interface handed to the caller is what keeps
        // the driver alive.
        driver->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        // Locks are counted apart from objects: the DLL stays loaded while any is held, even with
        // no factory or driver alive.
        if (lock)
            InterlockedIncrement(&serverLocks);
        else
            InterlockedDecrement(&serverLocks);
        return S_OK;
    }

private:
    ~ClassFactory() { InterlockedDecrement(&liveFactories); }

    const Profile& profile_;
    const CLSID clsid_;
    LONG references_ = 1;
};

}  // namespace

LONG LiveDrivers()
{
    return liveDrivers;
}

void DriverCreated()
{
    InterlockedIncrement(&liveDrivers);
}

void DriverDestroyed()
{
    InterlockedDecrement(&liveDrivers);
}

void ThreadStarted()
{
    InterlockedIncrement(&liveThreads);
}

void ThreadEnded()
{
    InterlockedDecrement(&liveThreads);
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const Profile* profile = profileFor(clsid);
    // Logged before the class is checked, so requests for unknown classes also show in the log.
    LogLine("module DllGetClassObject %s live=%ld", profile ? profile->id : "(unknown class)",
            LiveDrivers());
    if (!profile)
        return CLASS_E_CLASSNOTAVAILABLE;
    // When QueryInterface refuses the interface, the following Release drops the only reference
    // and deletes the factory, leaving object null.
    auto* factory = new ClassFactory(*profile, clsid);
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    // A delivery thread still running counts too, so the DLL is not unloaded under its last
    // instructions.
    const bool idle =
        liveDrivers == 0 && liveFactories == 0 && serverLocks == 0 && liveThreads == 0;
    LogLine("module DllCanUnloadNow %s live=%ld", idle ? "S_OK" : "S_FALSE", LiveDrivers());
    return idle ? S_OK : S_FALSE;
}
