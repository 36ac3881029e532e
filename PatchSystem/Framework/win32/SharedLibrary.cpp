// Libraries loaded at run time over LoadLibraryEx. Win32 code only.
#include "../SharedLibrary.h"

#include "Windows.h"

namespace fw {

CSharedLibrary::~CSharedLibrary()
{
    if (handle_)
        ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* CSharedLibrary::Open(const std::filesystem::path& path, std::string& error)
{
    // The DLLs it needs come from its own folder and System32, never from the current folder.
    const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        const DWORD code = ::GetLastError();
        char text[256] = {};
        DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
        while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
            --length;
        error = path.string() + ": cannot be loaded (" +
                (length ? std::string(text, length) : "system error " + std::to_string(code)) + ")";
    }
    return module;
}

void* CSharedLibrary::Function(const char* name) const
{
    return handle_ ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

} // namespace fw
