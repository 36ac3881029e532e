// Libraries loaded at run time over dlopen. POSIX code only.
#include "../SharedLibrary.h"

#include <dlfcn.h>

namespace fw {

CSharedLibrary::~CSharedLibrary()
{
    if (handle_)
        ::dlclose(handle_);
}

void* CSharedLibrary::Open(const std::filesystem::path& path, std::string& error)
{
    // RTLD_LOCAL: its symbols stay its own; RTLD_NOW: a library missing a part fails here, not later;
    // RTLD_NODELETE: its code stays mapped after dlclose, for a driver's threads or exit handlers
    // that outlive their use (as Windows keeps a DLL whose threads still run).
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* reason = ::dlerror();
        error = reason ? reason : path.string() + ": cannot be loaded";
    }
    return handle;
}

void* CSharedLibrary::Function(const char* name) const
{
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

} // namespace fw
