// CLaunchApp: the launcher's application object and its one run.
#pragma once

#include "PatchServer.h"

#include "../Framework/Application.h"
#include "../Framework/Instance.h"
#include "../Framework/Signature.h"

#include <span>
#include <vector>

class CLaunchApp : public fw::CWinApp {
public:
    // `publisherKeys`: the keys whose signature the manifest must carry; none for a launcher
    // that takes the manifest unsigned.
    explicit CLaunchApp(const CPatchServer& server, std::span<const fw::P256Point> publisherKeys = {})
        : m_server(server), m_publisherKeys(publisherKeys.begin(), publisherKeys.end())
    {
    }

    // Starts the socket layer, takes the single-instance name, fetches the manifest, brings the
    // patcher up to date and hands over to it. Every failure is shown to the player and ends the
    // run; the result is false on every path, so the framework ends the process with exit code 0.
    bool StartUp() override;

    CPatchServer m_server;
    std::vector<fw::P256Point> m_publisherKeys;

private:
    // Brings one patcher entry up to date. A download is shown while it runs (after a moment) and
    // can be cancelled by the player: then `cancelled` is set, the old file is kept and nothing
    // may be started. The result is DownloadFile's.
    bool UpdatePatcher(const ManifestEntry& entry, bool& cancelled) const;

    // Gives up the name, removes every link scheme prefix from the command line and starts the
    // patcher with the rest; a patcher that does not start is reported.
    void HandOff(fw::CInstanceMarker& marker) const;
};
