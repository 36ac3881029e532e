// What the program remembers, in the machine's registry. Win32 code only.
#include "../Remembered.h"

#include "Windows.h"

#include <string>

namespace fw {

namespace {

// The launcher's own subkey under the product's key, which the product may share with others.
constexpr wchar_t SUBKEY[] = L"\\Launcher memory";

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end()); // names and values are ASCII
}

std::wstring KeyPath(const std::u16string& product)
{
    return L"SOFTWARE\\" + std::wstring(W(product)) + SUBKEY;
}

// A registry key, closed when the owner goes.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey()
    {
        if (key_)
            ::RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

} // namespace

RememberedText CRememberedValues::Read(const std::string& name) const
{
    RegistryKey key;
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(product_).c_str(), 0,
                                           KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Out());
    if (opened == ERROR_FILE_NOT_FOUND)
        return {};
    if (opened != ERROR_SUCCESS)
        return {RememberedText::State::Unreadable, {}};
    wchar_t text[256] = {};
    DWORD size = sizeof text - sizeof(wchar_t); // room for the terminator that the registry may leave out
    DWORD type = 0;
    const LSTATUS queried =
        ::RegQueryValueExW(key.Get(), Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    if (queried == ERROR_FILE_NOT_FOUND)
        return {};
    if (queried != ERROR_SUCCESS || type != REG_SZ)
        return {RememberedText::State::Unreadable, {}};
    std::string value;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c > 0x7f)
            return {RememberedText::State::Unreadable, {}};
        value += static_cast<char>(*c);
    }
    return {RememberedText::State::Text, value};
}

bool CRememberedValues::Write(const std::string& name, const std::string& value) const
{
    // The key inherits the access of SOFTWARE: only administrators and the system may change it.
    RegistryKey key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(product_).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.Out(), nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring text = Wide(value);
    // Flushed before true: what the program goes on to do relies on the value surviving a power cut.
    return ::RegSetValueExW(key.Get(), Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
           ::RegFlushKey(key.Get()) == ERROR_SUCCESS;
}

bool CRememberedValues::Trusted(std::string& why) const
{
    why.clear();
    return true;
}

std::u16string CRememberedValues::Where() const
{
    const std::wstring path = L"HKEY_LOCAL_MACHINE\\" + KeyPath(product_);
    return std::u16string(path.begin(), path.end());
}

} // namespace fw
