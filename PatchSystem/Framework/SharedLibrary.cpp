// What every platform's library loading checks first. Portable code only.
#include "SharedLibrary.h"

namespace fw {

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
    handle_ = Open(path, error);
    return handle_ != nullptr;
}

} // namespace fw
