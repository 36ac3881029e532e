// The DLL search test's control: a program that imports the delay-loaded DLLs statically, as the
// launcher did before, and loads each DLL named on its command line by name, as a program does
// that nothing protects; so its stand-ins beside it must be loaded (the test then knows they work).
#include <windows.h>
#include <bcrypt.h>
#include <commctrl.h>
#include <wincrypt.h>
#include <wininet.h>

int wmain(int argc, wchar_t** argv)
{
    for (int i = 1; i < argc; ++i)
        LoadLibraryW(argv[i]);
    // Never called, but imported: the loader resolves every import when the program starts.
    if (argc > 1000) {
        InternetCloseHandle(nullptr);
        CertFreeCertificateChain(nullptr);
        InitCommonControlsEx(nullptr);
        BCryptCloseAlgorithmProvider(nullptr, 0);
    }
    return 0;
}
