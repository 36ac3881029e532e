// Libraries loaded at run time over dlopen. POSIX code only.
#include "../SharedLibrary.h"

#include <dlfcn.h>

namespace fw {

CSharedLibrary::~CSharedLibrary()
{
    if (handle_)
        ::dlclose(handle_);
}

bool CSharedLibrary::Load(const std::filesystem::path& path, std::string& error)
{
    if (handle_) {
        error = "a library is loaded already";
        return false;
    }
    if (!path.is_absolute()) {
        error = path.string() + ": give the library's full path";
        return false;
    }
    // RTLD_LOCAL: its symbols stay its own; RTLD_NOW: a library missing a part fails here, not later;
    // RTLD_NODELETE: its code stays mapped after dlclose, for a driver's threads or exit handlers
    // that outlive their use (as Windows keeps a DLL whose threads still run).
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        const char* reason = ::dlerror();
        error = reason ? reason : path.string() + ": cannot be loaded";
        return false;
    }
    return true;
}

void* CSharedLibrary::Function(const char* name) const
{
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

} // namespace fw
