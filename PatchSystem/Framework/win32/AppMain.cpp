// The framework's entry point for Windows GUI programs. Win32 code only.
#include "../Application.h"
#include "../System.h"

#include "Windows.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    fw::RestrictLibrarySearch();
    return fw::RunApplication(fw::U(::GetCommandLineW()));
}
