// The launcher's run: start-up, manifest stage, patcher update and hand-off.
#include "LaunchApp.h"

#include "ProgressText.h"
#include "Settings.h"
#include "TextRules.h"
#include "paths/Paths.h"
#include "verify/Freshness.h"
#include "verify/ListMemory.h"
#include "res/Strings.h"

#include "../Framework/MessageBox.h"
#include "../Framework/ProgressWindow.h"
#include "../Framework/Remembered.h"
#include "../Framework/Resources.h"
#include "../Framework/Shell.h"
#include "../Framework/Sockets.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
constexpr char16_t SERVER_NOT_WORKING[] = u"서버가 작동하지 않습니다.";
constexpr char16_t PATCHER_NOT_STARTED[] = u"패치 프로그램을 실행하지 못했습니다.";
constexpr char16_t SIGNATURE_NOT_VERIFIED[] = u"패치 목록의 서명을 확인할 수 없습니다.";
constexpr char16_t LIST_ROLLED_BACK[] = u"서버가 이전보다 오래된 패치 목록을 보냈습니다.";
constexpr char16_t LIST_EXPIRED[] = u"패치 목록의 유효 기간이 지났습니다. 컴퓨터의 날짜와 시간을 확인해 주세요.";
constexpr char16_t PATCHER_DOWNLOADING[] = u"패치 프로그램을 받는 중입니다.";
constexpr char16_t CANCEL_LABEL[] = u"취소";
constexpr char16_t PATCHER_CANCELLED[] = u"패치 프로그램 받기를 취소했습니다.";
// A download still running after this long is shown; a quicker one passes unseen.
constexpr std::chrono::milliseconds PROGRESS_DELAY(500);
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

    const DownloadedList list =
        m_server.DownloadList(MANIFEST_PATH, m_listKeys, m_policy.channel);
    if (list.signatureRefused) {
        fw::FrameworkMessageBox(SIGNATURE_NOT_VERIFIED);
        return false;
    }
    if (list.trailer && !AcceptFresh(*list.trailer))
        return false;
    const std::vector<ManifestEntry>& manifest = list.entries;
    if (manifest.empty()) {
        fw::FrameworkMessageBox(SERVER_NOT_WORKING);
        return false;
    }

    bool patcherReady = false;
    for (size_t i = 0; i < manifest.size(); ++i) {
        const ManifestEntry& entry = manifest[i];
        if (!IsPatcherName(entry.name))
            continue;
        bool cancelled = false;
        if (UpdatePatcher(entry, list.trailer ? &list.trailer->sha256[i] : nullptr, cancelled))
            patcherReady = true;
        if (cancelled)
            return false; // the player asked to stop: nothing is started
    }
    if (patcherReady)
        HandOff(marker);
    return false;
}

bool CLaunchApp::AcceptFresh(const ListTrailer& trailer) const
{
    const fw::CRememberedValues store(m_policy.product);
    const std::string name = MemoryNameOf(m_policy.channel);
    // A stored value that cannot be read is judged as nothing remembered (the build's floor still
    // holds) and kept as it is: turning every start away would need an administrator to repair
    // it, and only an administrator can write it in the first place.
    const MemoryRead memory = ReadMemory(store, name);
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    switch (JudgeFreshness(trailer, memory.value, m_policy.minVersion, now)) {
    case Freshness::Rollback:
        fw::FrameworkMessageBox(LIST_ROLLED_BACK);
        return false;
    case Freshness::Expired:
        fw::FrameworkMessageBox(LIST_EXPIRED);
        return false;
    case Freshness::Fresh:
        break;
    }
    // Never lowered, and a store that cannot be written does not stop the run.
    RaiseMemory(store, name, Remember(memory.value, trailer, now));
    return true;
}

bool CLaunchApp::UpdatePatcher(const ManifestEntry& entry, const fw::Sha256Digest* sha256, bool& cancelled) const
{
    // The download runs on a thread of its own; this one shows how it goes and passes on Cancel.
    TransferProgress progress;
    bool result = false;
    std::thread download([&] {
        result = m_server.DownloadFile(PATCHER_REMOTE_PATH, entry, &progress, sha256);
        progress.Enter(TransferProgress::Ended);
    });
    // The local patcher is fingerprinted first; only a body that arrives is ever shown.
    progress.phase.wait(TransferProgress::Preparing);
    if (progress.phase.load() == TransferProgress::Receiving) {
        const auto started = std::chrono::steady_clock::now();
        fw::ProgressView view;
        view.heading = PATCHER_DOWNLOADING;
        view.cancelLabel = CANCEL_LABEL;
        view.finished = [&] { return progress.phase.load() == TransferProgress::Ended; };
        view.state = [&] {
            const int32_t done = progress.received.load();
            const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
            fw::ProgressState state{done, entry.size, ProgressDetail(done, entry.size, seconds.count())};
            if (progress.cancel.load())
                state.detail = PATCHER_CANCELLED;
            return state;
        };
        view.cancel = [&] { progress.cancel = true; };
        fw::RunProgressWindow(view, PROGRESS_DELAY);
    }
    download.join();
    cancelled = progress.cancel.load();
    return result;
}

void CLaunchApp::HandOff(fw::CInstanceMarker& marker) const
{
    marker.Close(); // the name is free before the patcher starts
    std::u16string commandLine = m_lpCmdLine;
    const std::u16string parameters = ReplaceAll(commandLine, LINK_SCHEME_PREFIX, u"");
    if (!fw::ShellOpen(GetLocalPath(PATCHER_FILE_NAME), parameters))
        fw::FrameworkMessageBox(PATCHER_NOT_STARTED);
}
