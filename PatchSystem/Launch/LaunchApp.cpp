// The launcher's run: start-up, manifest stage, patcher update and hand-off.
#include "LaunchApp.h"

#include "BuildVersion.h"
#include "ProgressText.h"
#include "RunRecord.h"
#include "Settings.h"
#include "TextRules.h"
#include "paths/Paths.h"
#include "verify/Freshness.h"
#include "verify/ListMemory.h"
#include "verify/LogMemory.h"
#include "verify/ListedPatcher.h"
#include "res/Strings.h"

#include "../Framework/MessageBox.h"
#include "../Framework/ProgressWindow.h"
#include "../Framework/Remembered.h"
#include "../Framework/RunLog.h"
#include "../Framework/System.h"
#include "../Framework/Utf.h"
#include "../PatchManifest/TimeText.h"
#include "../PatchManifest/digest/HexText.h"
#include "../PatchManifest/signature/Signers.h"
#include "../Framework/Resources.h"
#include "../Framework/Shell.h"
#include "../Framework/Sockets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {
constexpr char16_t SERVER_NOT_WORKING[] = u"서버가 작동하지 않습니다.";
constexpr char16_t PATCHER_NOT_STARTED[] = u"패치 프로그램을 실행하지 못했습니다.";
constexpr char16_t PATCHER_NOT_VERIFIED[] = u"패치 프로그램을 확인할 수 없어 실행하지 않았습니다.";
constexpr char16_t SIGNATURE_NOT_VERIFIED[] = u"패치 목록의 서명을 확인할 수 없습니다.";
constexpr char16_t LIST_ROLLED_BACK[] = u"서버가 이전보다 오래된 패치 목록을 보냈습니다.";
constexpr char16_t LIST_EXPIRED[] = u"패치 목록의 유효 기간이 지났습니다. 컴퓨터의 날짜와 시간을 확인해 주세요.";
constexpr char16_t PATCHER_DOWNLOADING[] = u"패치 프로그램을 받는 중입니다.";
constexpr char16_t CANCEL_LABEL[] = u"취소";
constexpr char16_t PATCHER_CANCELLED[] = u"패치 프로그램 받기를 취소했습니다.";
// A download still running after this long is shown; a quicker one passes unseen.
constexpr std::chrono::milliseconds PROGRESS_DELAY(500);
} // namespace

namespace {

int64_t NowUtc()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A server whose clock differs from the player's by more than this is named in the expiry box.
constexpr int64_t CLOCK_HINT_SECONDS = 5 * 60;

// Shows one of the launcher's own boxes and writes it down.
void Box(CRunRecord& record, const std::u16string& text)
{
    record.Line("box: " + fw::Utf16ToUtf8Lossy(text));
    fw::FrameworkMessageBox(text);
}

// The expiry box's text; when the server's clock says otherwise, the player sees both, in local time.
std::u16string ExpiredText(const std::optional<int64_t>& serverDate, int64_t now)
{
    std::u16string text = LIST_EXPIRED;
    if (serverDate && (*serverDate > ShiftedTime(now, CLOCK_HINT_SECONDS) ||
                       *serverDate < ShiftedTime(now, -CLOCK_HINT_SECONDS))) {
        const std::string mine = TimeText(ShiftedTime(now, fw::LocalOffsetSeconds(now)));
        const std::string theirs = TimeText(ShiftedTime(*serverDate, fw::LocalOffsetSeconds(*serverDate)));
        text += u"\n\n이 컴퓨터의 시각: " + std::u16string(mine.begin(), mine.end()) + u"\n서버의 시각: " +
                std::u16string(theirs.begin(), theirs.end());
    }
    return text;
}

} // namespace

bool CLaunchApp::StartUp()
{
    const std::string identity = std::string("Launch ") + BuildVersionText() + ", product \"" +
                                 fw::Utf16ToUtf8Lossy(m_policy.product) + "\", server " +
                                 fw::Utf16ToUtf8Lossy(m_server.UrlOf(u"")) + ", " + KeysText();
    // No link is ever exactly this: the build's identity and settings, and nothing started.
    if (m_lpCmdLine == u"--version") {
        fw::ShowProgramText(identity + "\n");
        return false;
    }
    const int64_t started = NowUtc();
    CRunRecord record(started, fw::LocalOffsetSeconds(started));
    record.Line(identity);
    record.Line("arguments: " + WithoutQueryValues(m_lpCmdLine));
    m_server.record = &record;
    const std::string end = Run(record);
    m_server.record = nullptr;
    record.Line("end: " + end);
    // A log that cannot be written changes nothing of the run.
    fw::CRunLog(m_policy.product).Append(record.Text());
    return false;
}

std::string CLaunchApp::KeysText() const
{
    if (!Signed())
        return "unsigned list";
    const std::string policy = ", channel \"" + m_policy.channel + "\", floor " + std::to_string(m_policy.minVersion) +
                               (m_policy.logKey.empty() ? std::string() : ", release log " + m_policy.logKey) +
                               (m_policy.witnessKeys.empty()
                                    ? std::string()
                                    : ", " + std::to_string(m_policy.witnessKeys.size()) + " witness(es), threshold " +
                                          std::to_string(m_policy.witnessThreshold));
    if (!m_rootKeys.keys.empty())
        return "signed list, keys from its key set: " + std::to_string(Distinct(m_rootKeys.keys).size()) +
               " root key(s), root threshold " + std::to_string(std::max<size_t>(m_rootKeys.threshold, 1)) +
               ", key set floor " + std::to_string(m_policy.minKeySetVersion) + policy;
    return "signed list: " + std::to_string(Distinct(m_listKeys.release).size()) + " release key(s), threshold " +
           std::to_string(std::max<size_t>(m_listKeys.threshold, 1)) + ", " +
           std::to_string(Distinct(m_listKeys.refresh).size()) + " refresh key(s)" + policy;
}

std::string CLaunchApp::Run(CRunRecord& record)
{
    if (!fw::AfxSocketInit()) {
        Box(record, fw::LoadStringResource(IDS_SOCKETS_INIT_FAILED));
        return "the socket layer did not start";
    }
    // Held until the hand-off closes it or the process ends; never waited on.
    bool alreadyRunning = false;
    fw::CInstanceMarker marker(INSTANCE_NAME, alreadyRunning);
    if (alreadyRunning) {
        Box(record, fw::LoadStringResource(IDS_ALREADY_RUNNING));
        return "another launcher is running";
    }
    // What the launcher remembers is only as good as the folder it is kept in.
    if (std::string why; !fw::CRememberedValues(m_policy.product).Trusted(why)) {
        record.Line("the state folder cannot be trusted: " + why);
        fw::WriteStandardError("The state folder cannot be trusted, nothing is started: " + why + "\n");
        Box(record, PATCHER_NOT_STARTED);
        return "the state folder cannot be trusted";
    }

    // The release log's key: a build whose key cannot be read takes no list at all.
    ListKeys listKeys = m_listKeys;
    if (!m_policy.logKey.empty()) {
        std::string why;
        listKeys.log = ParseVerifierKey(m_policy.logKey, why);
        if (!listKeys.log) {
            record.Line("the build's release log key is " + why);
            Box(record, SIGNATURE_NOT_VERIFIED);
            return "the build's release log key cannot be used";
        }
    }
    listKeys.witnesses.threshold = m_policy.witnessThreshold;
    for (const std::string& text : m_policy.witnessKeys) {
        std::string why;
        const auto witness = ParseVerifierKey(text, why, NOTE_COSIGNATURE);
        if (!witness) {
            record.Line("the build's witness key " + text + " is " + why);
            Box(record, SIGNATURE_NOT_VERIFIED);
            return "the build's witness keys cannot be used";
        }
        listKeys.witnesses.keys.push_back(*witness);
    }

    // Under root keys the key set is judged against what this product remembers, before any entry.
    std::optional<RootTrust> root;
    const fw::CRememberedValues store(m_policy.product);
    if (!m_rootKeys.keys.empty()) {
        const KeySetMemoryRead keySet = ReadKeySetMemory(store, m_policy.channel);
        const MemoryRead memory = ReadMemory(store, MemoryNameOf(m_policy.channel));
        root = RootTrust{m_rootKeys.keys, m_rootKeys.threshold, keySet.value, m_policy.minKeySetVersion,
                         ReferenceTime(memory.value, NowUtc())};
        record.Line("memory " + fw::Utf16ToUtf8Lossy(store.Where()) + " " + KeySetMemoryNameOf(m_policy.channel) +
                    ": " +
                    (keySet.state == MemoryRead::State::Remembered
                         ? "key set " + std::to_string(keySet.value->version) +
                               (keySet.value->statement ? ", statement SHA-256 " + HexText(*keySet.value->statement)
                                                        : std::string(", statement not remembered"))
                     : keySet.state == MemoryRead::State::Unreadable
                         ? std::string("an unreadable value, kept and judged as nothing remembered")
                         : std::string("nothing remembered")));
    }
    const DownloadedList list = m_server.DownloadList(MANIFEST_PATH, listKeys, m_policy.channel, root ? &*root : nullptr);
    if (list.keySetExpired) {
        Box(record, ExpiredText(list.serverDate, NowUtc()));
        return "the list's key set has expired";
    }
    if (list.signatureRefused) {
        Box(record, SIGNATURE_NOT_VERIFIED);
        return "the list's signatures were refused";
    }
    // The log's tree this list stands in, against the one remembered: a fork is refused before
    // anything of the list is remembered.
    std::optional<RememberedCheckpoint> checkpoint;
    if (std::string end; list.logged && !AcceptLogged(*list.logged, checkpoint, end, record))
        return end;
    if (list.trailer && !AcceptFresh(*list.trailer, list.serverDate, record))
        return "the list was refused as older or expired";
    if (checkpoint) {
        // Raised only now that the list was accepted, and never lowered.
        switch (RaiseCheckpointMemory(store, LogMemoryNameOf(m_policy.channel, list.logged->log), *checkpoint)) {
        case MemoryWrite::Raised:
            record.Line("remembered the log's tree of " + std::to_string(checkpoint->size) + ", root " +
                        HexText(checkpoint->root));
            break;
        case MemoryWrite::AlreadyHigher: break;
        case MemoryWrite::KeptUnreadable: record.Line("the unreadable log memory was kept, nothing written"); break;
        case MemoryWrite::Failed: record.Line("the log memory could not be written"); break;
        }
    }
    if (list.keySet) {
        // Raised only now that the whole list was accepted, and never lowered.
        const std::string version = "key set " + std::to_string(list.keySet->version);
        switch (RaiseKeySetMemory(store, m_policy.channel, *list.keySet)) {
        case MemoryWrite::Raised: record.Line("remembered " + version); break;
        case MemoryWrite::AlreadyHigher: break;
        case MemoryWrite::KeptUnreadable: record.Line("the unreadable key set memory was kept, nothing written"); break;
        case MemoryWrite::Failed: record.Line("the key set memory could not be written"); break;
        }
    }
    const std::vector<ManifestEntry>& manifest = list.entries;
    if (manifest.empty()) {
        Box(record, SERVER_NOT_WORKING);
        return "no usable list";
    }

    bool patcherReady = false;
    std::string downloads; // what became of each patcher entry's file, for a refused hand-off
    // A signed list's patcher, held from the one pass that judges it (its read, or its download)
    // to its start.
    HeldPatcher held;
    for (size_t i = 0; i < manifest.size(); ++i) {
        const ManifestEntry& entry = manifest[i];
        if (!IsPatcherName(entry.name))
            continue;
        bool cancelled = false;
        std::string what;
        HeldPatcher* hold = list.trailer && entry.name == PATCHER_FILE_NAME ? &held : nullptr;
        if (!hold)
            held = HeldPatcher{}; // another spelling may name the same file: nothing held meanwhile
        if (UpdatePatcher(entry, list.trailer ? &list.trailer->sha256[i] : nullptr, cancelled, what, hold))
            patcherReady = true;
        downloads += (downloads.empty() ? "" : "; ") + fw::Utf16ToUtf8Lossy(entry.name) + ": " + what;
        if (cancelled)
            return "the player cancelled the download; nothing started"; // nothing is started
    }
    if (!patcherReady)
        return "no patcher in the list, or its file could not be written; nothing started";
    return HandOff(marker, record, list, downloads, held);
}

bool CLaunchApp::AcceptLogged(const LogPlace& place, std::optional<RememberedCheckpoint>& raise, std::string& end,
                              CRunRecord& record) const
{
    const fw::CRememberedValues store(m_policy.product);
    std::string name = LogMemoryNameOf(m_policy.channel, place.log);
    CheckpointMemoryRead memory = ReadCheckpointMemory(store, name);
    // A memory made before memories named the key was made under the build's own log key.
    if (std::string ignored; memory.state == MemoryRead::State::Nothing &&
                             ParseVerifierKey(m_policy.logKey, ignored) == std::optional(place.log)) {
        const std::string before = OriginOnlyLogMemoryNameOf(m_policy.channel, place.checkpoint.origin);
        if (CheckpointMemoryRead earlier = ReadCheckpointMemory(store, before); earlier.state != MemoryRead::State::Nothing) {
            name = before;
            memory = earlier;
        }
    }
    const auto tree = [](uint64_t size, const TreeHash& root) {
        return "the tree of " + std::to_string(size) + " with root " + HexText(root);
    };
    const std::string seen = tree(place.checkpoint.size, place.checkpoint.root);
    // An unreadable value is judged as nothing remembered and kept, as the list memory is.
    record.Line("memory " + fw::Utf16ToUtf8Lossy(store.Where()) + " " + name + ": " +
                (memory.value ? tree(memory.value->size, memory.value->root)
                 : memory.state == MemoryRead::State::Unreadable
                     ? std::string("an unreadable value, kept and judged as nothing remembered")
                     : std::string("nothing remembered")));
    const auto fork = [&](const std::string& why) {
        record.Line("refused: a fork of the release log \"" + place.checkpoint.origin + "\": the list's checkpoint is " +
                    seen + ", the remembered one " + tree(memory.value->size, memory.value->root) + " (" + why + ")");
        Box(record, SIGNATURE_NOT_VERIFIED);
        end = "the list's log checkpoint is a fork of the remembered one";
        return false;
    };
    switch (JudgeCheckpoint(place.checkpoint, memory.value)) {
    case CheckpointStep::Fork:
        return fork(place.checkpoint.size < memory.value->size ? "a smaller tree than one already seen"
                                                               : "another tree of the same size");
    case CheckpointStep::Same:
        break;
    case CheckpointStep::Larger: {
        std::string why;
        size_t requests = 0;
        const auto proof = m_server.FetchConsistencyProof(m_policy.logPath, memory.value->size, place.checkpoint.size,
                                                          why, requests);
        record.Line("the log's tiles under " + fw::Utf16ToUtf8Lossy(m_server.UrlOf(m_policy.logPath)) + ": " +
                    std::to_string(requests) + " asked for" + (proof ? std::string() : "; " + why));
        if (!proof) {
            Box(record, SERVER_NOT_WORKING);
            end = "the release log's tiles could not be had";
            return false;
        }
        if (!VerifyConsistency(memory.value->size, place.checkpoint.size, *proof, memory.value->root,
                               place.checkpoint.root))
            return fork("its tiles do not prove it extends the remembered tree");
        record.Line("the log's tree of " + std::to_string(place.checkpoint.size) + " extends the remembered tree of " +
                    std::to_string(memory.value->size));
        break;
    }
    }
    if (!memory.value || place.checkpoint.size > memory.value->size)
        raise = RememberedCheckpoint{place.checkpoint.size, place.checkpoint.root};
    return true;
}

bool CLaunchApp::AcceptFresh(const ListTrailer& trailer, const std::optional<int64_t>& serverDate,
                             CRunRecord& record) const
{
    const fw::CRememberedValues store(m_policy.product);
    const std::string name = MemoryNameOf(m_policy.channel);
    const std::string where = fw::Utf16ToUtf8Lossy(store.Where()) + " " + name;
    // A stored value that cannot be read is judged as nothing remembered (the build's floor still
    // holds) and kept as it is: turning every start away would need an administrator to repair
    // it, and only an administrator can write it in the first place.
    const MemoryRead memory = ReadMemory(store, name);
    const int64_t now = NowUtc();
    std::string remembered = "nothing remembered";
    if (memory.state == MemoryRead::State::Unreadable)
        remembered = "an unreadable value, kept and judged as nothing remembered";
    else if (memory.value)
        remembered = "remembered release " + std::to_string(memory.value->release) + ", issued " +
                     TimeText(memory.value->issued) + " UTC";
    const std::string clocks = "clock " + TimeText(now) + " UTC, server " +
                               (serverDate ? TimeText(*serverDate) + " UTC" : std::string("gave no date"));
    record.Line("memory " + where + ": " + remembered + "; " + clocks);
    const Freshness judged = JudgeFreshness(trailer, memory.value, m_policy.minVersion, now);
    if (judged != Freshness::Fresh) {
        record.Line(FreshnessRefusal(judged, trailer, memory.value, m_policy.minVersion, now));
        Box(record, judged == Freshness::Rollback ? std::u16string(LIST_ROLLED_BACK) : ExpiredText(serverDate, now));
        return false;
    }
    // Never lowered, and a store that cannot be written does not stop the run.
    const RememberedList raised = Remember(memory.value, trailer, now);
    switch (RaiseMemory(store, name, raised)) {
    case MemoryWrite::Raised:
        record.Line("accepted; remembered release " + std::to_string(raised.release) + ", issued " +
                    TimeText(raised.issued) + " UTC");
        break;
    case MemoryWrite::AlreadyHigher:
        record.Line("accepted; what is remembered is already as high");
        break;
    case MemoryWrite::KeptUnreadable:
        record.Line("accepted; the unreadable value at " + where + " was kept, nothing written");
        break;
    case MemoryWrite::Failed:
        record.Line("accepted; the memory at " + where + " could not be written");
        break;
    }
    return true;
}

bool CLaunchApp::UpdatePatcher(const ManifestEntry& entry, const fw::Sha256Digest* sha256, bool& cancelled,
                               std::string& what, HeldPatcher* held) const
{
    // The download runs on a thread of its own; this one shows how it goes and passes on Cancel.
    TransferProgress progress;
    bool result = false;
    std::thread download([&] {
        result = m_server.DownloadFile(PATCHER_REMOTE_PATH, entry, &progress, sha256, &what, held);
        progress.Enter(TransferProgress::Ended);
    });
    // The local patcher is fingerprinted first; only a body that arrives is ever shown.
    if (progress.AwaitChange(TransferProgress::Preparing) == TransferProgress::Receiving) {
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

std::string CLaunchApp::HandOff(fw::CInstanceMarker& marker, CRunRecord& record, const DownloadedList& list,
                                 const std::string& downloads, HeldPatcher& held) const
{
    std::u16string commandLine = m_lpCmdLine;
    const std::u16string parameters = ReplaceAll(commandLine, LINK_SCHEME_PREFIX, u"");
    const std::string handOff =
        "hand-off: " + fw::Utf16ToUtf8Lossy(PATCHER_FILE_NAME) + " " + WithoutQueryValues(parameters);
    const std::u16string path = GetLocalPath(PATCHER_FILE_NAME);
    if (!list.trailer) {
        marker.Close(); // the name is free before the patcher starts
        const bool started = fw::ShellOpen(path, parameters);
        record.Line(handOff + (started ? ": started" : ": could not be started"));
        if (!started) {
            Box(record, PATCHER_NOT_STARTED);
            return "the patcher did not start";
        }
        return "handed off to the patcher";
    }

    // Signed: the file that starts is held open from its check to its start, and starts only when
    // it is a patcher the list names, whatever became of the download.
    const auto refuse = [&](const std::string& why) {
        record.Line(handOff + ": refused, " + fw::Utf16ToUtf8Lossy(PATCHER_FILE_NAME) + " " + why +
                    " (the patcher's download: " + downloads + ")");
        Box(record, PATCHER_NOT_VERIFIED);
        return std::string("the patcher is not the one the list names; nothing started");
    };
    // The patcher held since its one pass; otherwise (its download failed, say) it is read now.
    std::string why;
    if (!held.fingerprint) {
        if (!held.program->Open(path, why))
            return refuse("cannot be checked: " + why);
        held.fingerprint = FingerprintOf(*held.program);
    }
    const std::optional<ProgramFingerprint>& fingerprint = held.fingerprint;
    fw::CHeldProgram& program = *held.program;
    if (!fingerprint)
        return refuse("cannot be checked: it could not be read");
    if (!ListedPatcherOf(*fingerprint, list.entries, list.trailer->sha256))
        return refuse("is not the listed patcher: " + std::to_string(fingerprint->size) + " bytes, MD5 " +
                      fw::Utf16ToUtf8Lossy(fingerprint->md5) + ", SHA-256 " + HexText(fingerprint->sha256));
    marker.Close(); // the name is free before the patcher starts
    if (!program.Start(parameters, why)) {
        record.Line(handOff + ": the listed patcher could not be started: " + why);
        Box(record, PATCHER_NOT_STARTED);
        return "the patcher did not start";
    }
    record.Line(handOff + ": started, the listed patcher (" + std::to_string(fingerprint->size) + " bytes, SHA-256 " +
                HexText(fingerprint->sha256) + ")");
    return "handed off to the patcher";
}
