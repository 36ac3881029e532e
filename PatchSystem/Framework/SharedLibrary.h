// A library of code loaded while the program runs, and the functions it exports: how the publishing
// tool reaches a key token's own driver, which no build links.
// Portable interface and checks in SharedLibrary.cpp; bodies in win32/SharedLibrary.cpp (LoadLibraryEx) and
// posix/SharedLibrary.cpp (dlopen).
#pragma once

#include <filesystem>
#include <string>

namespace fw {

class CSharedLibrary {
public:
    CSharedLibrary() = default;
    ~CSharedLibrary();
    CSharedLibrary(const CSharedLibrary&) = delete;
    CSharedLibrary& operator=(const CSharedLibrary&) = delete;

    // Loads the library at the full path `path`; the libraries it needs come from its own folder
    // and the system's. False, with the system's reason in `error`, when it cannot be loaded or the
    // path is not a full one (a bare name would be looked for where anybody may have put it).
    bool Load(const std::filesystem::path& path, std::string& error);
    // The exported function `name`; null when the library has none of that name or is not loaded.
    void* Function(const char* name) const;

private:
    // The platform's load of the full path `path`; null with the reason in `error`.
    static void* Open(const std::filesystem::path& path, std::string& error);

    void* handle_ = nullptr;
};

} // namespace fw
