// The application base. Portable code only.
#include "Application.h"

#include "CommandLine.h"
#include "MessageBox.h"

namespace fw {

namespace {
CWinApp* theApplication = nullptr;
}

CWinApp::CWinApp()
{
    theApplication = this;
}

CWinApp::~CWinApp()
{
    if (theApplication == this)
        theApplication = nullptr;
}

CWinApp* AfxGetApp()
{
    return theApplication;
}

int RunApplication(const std::u16string& commandLine)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return 0;
    app->m_lpCmdLine = CommandLineTail(commandLine);
    app->m_pszAppName = ApplicationName();
    app->StartUp(); // false on every path: there is no message loop to enter
    return 0;
}

} // namespace fw
