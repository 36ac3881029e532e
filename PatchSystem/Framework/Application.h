// The application base of the framework stand-in. The program defines one global object of a
// class derived from CWinApp; the framework's entry point stores the command line and the
// application name, calls StartUp once and ends the process with exit code 0.
#pragma once

#include <string>

namespace fw {

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The run of the program. Its result is the framework's start result; false ends the process
    // without a message loop.
    virtual bool StartUp() = 0;

    // The command line less the program name, as the framework stored it.
    std::u16string m_lpCmdLine;
    // The program file's name without its extension.
    std::u16string m_pszAppName;
};

// The application object, or null before it is constructed.
CWinApp* AfxGetApp();

// The framework's run of the application object: stores `commandLine`'s tail and the
// application name, calls StartUp once, and gives the exit code (always 0).
int RunApplication(const std::u16string& commandLine);

} // namespace fw
