/*
 * Creates a driver through COM from its registered class-id text, recording an HRESULT for every
 * outcome so that lastFailure() can explain a nullptr.
 */
#include "asiohost/win/ComDriverFactory.h"

#include <vector>

#include "asiohost/AsioDriverInterface.h"

namespace {

bool parseClassId(const std::string& text, CLSID& clsid)
{
    // With -1 as the input length, the count includes the terminating NUL, and the second call
    // must fill exactly that many characters.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return false;
    std::vector<wchar_t> wide(static_cast<size_t>(length));
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length) != length)
        return false;
    return SUCCEEDED(CLSIDFromString(wide.data(), &clsid));
}

}  // namespace

IAsioDriver* ComDriverFactory::create(const std::string& clsid)
{
    // The apartment is made once and kept, so a failed CoInitialize is kept too, and every later
    // create reports that same result.
    if (!apartment_)
        apartment_.emplace();
    if (!apartment_->ok()) {
        lastFailure_ = apartment_->result();
        return nullptr;
    }
    CLSID id{};
    if (!parseClassId(clsid, id)) {
        lastFailure_ = CO_E_CLASSSTRING;
        return nullptr;
    }
    // A driver answers its own class id as the id of its driver interface.
    void* object = nullptr;
    const HRESULT hr = CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, id, &object);
    // Success without an object counts as E_POINTER, so a nullptr return always comes with a
    // failure code.
    lastFailure_ = FAILED(hr) ? hr : object ? S_OK : E_POINTER;
    return lastFailure_ == S_OK ? static_cast<IAsioDriver*>(object) : nullptr;
}
