// The single-instance marker as a named mutex. Win32 code only.
#include "../Instance.h"

#include "Windows.h"

namespace fw {

CInstanceMarker::CInstanceMarker(const std::u16string& name, bool& alreadyExists)
{
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, W(name));
    alreadyExists = ::GetLastError() == ERROR_ALREADY_EXISTS;
    handle_ = reinterpret_cast<intptr_t>(handle);
}

CInstanceMarker::~CInstanceMarker()
{
    Close();
}

void CInstanceMarker::Close()
{
    if (handle_)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = 0;
}

} // namespace fw
