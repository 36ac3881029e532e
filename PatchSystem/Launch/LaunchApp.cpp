// The launcher's run: start-up, manifest stage, patcher update and hand-off.
#include "LaunchApp.h"

#include "Settings.h"
#include "TextRules.h"
#include "paths/Paths.h"
#include "res/Strings.h"

#include "../Framework/MessageBox.h"
#include "../Framework/Resources.h"
#include "../Framework/Shell.h"
#include "../Framework/Sockets.h"

namespace {
constexpr char16_t SERVER_NOT_WORKING[] = u"서버가 작동하지 않습니다.";
constexpr char16_t PATCHER_NOT_STARTED[] = u"패치 프로그램을 실행하지 못했습니다.";
constexpr char16_t SIGNATURE_NOT_VERIFIED[] = u"패치 목록의 서명을 확인할 수 없습니다.";
} // namespace

bool CLaunchApp::StartUp()
{
    if (!fw::AfxSocketInit()) {
        fw::FrameworkMessageBox(fw::LoadStringResource(IDS_SOCKETS_INIT_FAILED));
        return false;
    }
    // Held until the hand-off closes it or the process ends; never waited on.
    bool alreadyRunning = false;
    fw::CInstanceMarker marker(INSTANCE_NAME, alreadyRunning);
    if (alreadyRunning) {
        fw::FrameworkMessageBox(fw::LoadStringResource(IDS_ALREADY_RUNNING));
        return false;
    }

    const DownloadedList list = m_server.DownloadList(MANIFEST_PATH, MANIFEST_SIGNATURE_PATH, m_publisherKeys);
    if (list.signatureRefused) {
        fw::FrameworkMessageBox(SIGNATURE_NOT_VERIFIED);
        return false;
    }
    const std::vector<ManifestEntry>& manifest = list.entries;
    if (manifest.empty()) {
        fw::FrameworkMessageBox(SERVER_NOT_WORKING);
        return false;
    }

    bool patcherReady = false;
    for (const ManifestEntry& entry : manifest)
        if (IsPatcherName(entry.name) && m_server.DownloadFile(PATCHER_REMOTE_PATH, entry))
            patcherReady = true;
    if (patcherReady)
        HandOff(marker);
    return false;
}

void CLaunchApp::HandOff(fw::CInstanceMarker& marker) const
{
    marker.Close(); // the name is free before the patcher starts
    std::u16string commandLine = m_lpCmdLine;
    const std::u16string parameters = ReplaceAll(commandLine, LINK_SCHEME_PREFIX, u"");
    if (!fw::ShellOpen(GetLocalPath(PATCHER_FILE_NAME), parameters))
        fw::FrameworkMessageBox(PATCHER_NOT_STARTED);
}
