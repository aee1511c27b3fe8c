/*
 * Reads ASIO driver registrations and their CLSID classes from each registry view, choosing the
 * view with the WOW64 access flags. ReadRegistrations enumerates SOFTWARE\ASIO in each view and
 * reads a class only when the CLSID value is a string; RegText keeps text only for string types.
 */
#include "doctor/win/RegistryViews.h"

#include <windows.h>

#include "asiohost/win/RegistryKey.h"

namespace {

// Every key is opened with an explicit view flag, so a 32-bit and a 64-bit build read the same
// keys.
REGSAM ViewFlag(int view)
{
    return view == 32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

RegText Text(const RegistryKey& key, const std::string& name)
{
    RegText text;
    const std::optional<StoredValue> value = key.storedValue(name);
    if (!value)
        return text;
    text.type = value->type;
    // Only REG_SZ and REG_EXPAND_SZ keep their text; every other type keeps just its number.
    if (value->type == REG_SZ)
        text.kind = RegText::Kind::String;
    else if (value->type == REG_EXPAND_SZ)
        text.kind = RegText::Kind::Expandable;
    else
        text.kind = RegText::Kind::Other;
    if (text.isString())
        text.text = value->data;
    return text;
}

} // namespace

bool RunsOn64BitWindows()
{
    // A 64-bit process implies 64-bit Windows.
    if (sizeof(void*) == 8)
        return true;
    BOOL wow64 = FALSE;
    // A 32-bit process is on 64-bit Windows only when it runs under WOW64; a failed call counts as
    // not.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

int ThisView()
{
    return sizeof(void*) == 8 ? 64 : 32;
}

std::vector<int> WindowsViews()
{
    if (!RunsOn64BitWindows())
        return {32};
    // This program's own view comes first, so its drivers lead the snapshot.
    return {ThisView(), ThisView() == 64 ? 32 : 64};
}

ClassRegistration ReadClass(const std::string& clsid, int view)
{
    ClassRegistration cls;
    // Unless IsOneKeyName accepts the CLSID, no key is opened and exists stays false.
    if (!IsOneKeyName(clsid))
        return cls;
    const RegistryKey key(HKEY_CLASSES_ROOT, "CLSID\\" + clsid, ViewFlag(view));
    cls.exists = key.isOpen();
    if (!cls.exists)
        return cls;
    // Opened below the class key, which was already opened in the requested view.
    const RegistryKey server(key.get(), "InprocServer32");
    cls.hasInprocKey = server.isOpen();
    if (cls.hasInprocKey) {
        cls.server = Text(server, "");
        cls.threadingModel = Text(server, "ThreadingModel");
    }
    return cls;
}

RegistrySnapshot ReadRegistrations()
{
    RegistrySnapshot snapshot;
    snapshot.views = WindowsViews();
    for (const int view : snapshot.views) {
        const RegistryKey asio(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", ViewFlag(view));
        for (const std::string& name : asio.subkeyNames()) {
            DriverRegistration driver;
            driver.view = view;
            driver.key = name;
            const RegistryKey key(asio.get(), name, ViewFlag(view));
            driver.clsid = Text(key, "CLSID");
            driver.description = Text(key, "Description");
            if (driver.clsid.isString())
                driver.cls = ReadClass(driver.clsid.text, view);
            snapshot.drivers.push_back(std::move(driver));
        }
    }
    return snapshot;
}
