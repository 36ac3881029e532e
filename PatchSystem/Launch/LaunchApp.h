// CLaunchApp: the launcher's application object and its one run.
#pragma once

#include "PatchServer.h"

#include "../Framework/Application.h"
#include "../Framework/Instance.h"

class CLaunchApp : public fw::CWinApp {
public:
    explicit CLaunchApp(const CPatchServer& server) : m_server(server) {}

    // Starts the socket layer, takes the single-instance name, fetches the manifest, brings the
    // patcher up to date and hands over to it. Every failure is shown to the player and ends the
    // run; the result is false on every path, so the framework ends the process with exit code 0.
    bool StartUp() override;

    CPatchServer m_server;

private:
    // Gives up the name, removes every link scheme prefix from the command line and starts the
    // patcher with the rest; a patcher that does not start is reported.
    void HandOff(fw::CInstanceMarker& marker) const;
};
