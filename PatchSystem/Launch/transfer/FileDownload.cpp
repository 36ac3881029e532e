// Download of one manifest file to its local path, verified before it replaces the old file.
#include "../PatchServer.h"

#include "FailureReport.h"
#include "FileSink.h"

#include "../../Framework/System.h"
#include "../../Framework/Utf.h"
#include "../../PatchManifest/EntryName.h"
#include "../paths/Paths.h"
#include "../verify/ProgramFileUpToDate.h"

namespace {
constexpr FailureCaption FILE_REPORT{u" : download file", true};
} // namespace

namespace {

// Whether the held program is the entry's file, judged by the one read that also holds it.
bool HeldUpToDate(const std::u16string& localPath, const ManifestEntry& entry, const fw::Sha256Digest& sha256,
                  HeldPatcher& held)
{
    std::string unopened;
    held.fingerprint.reset();
    if (!held.program->Open(localPath, unopened))
        return false;
    std::optional<ProgramFingerprint> fingerprint = FingerprintOf(*held.program);
    if (!fingerprint)
        return false;
    held.fingerprint = fingerprint;
    return fingerprint->size == entry.size && fingerprint->md5 == entry.md5 && fingerprint->sha256 == sha256;
}

} // namespace

bool CPatchServer::DownloadFile(const std::u16string& objectPath, const ManifestEntry& entry,
                                TransferProgress* progress, const fw::Sha256Digest* sha256, std::string* what,
                                HeldPatcher* held) const
{
    std::string ignored;
    std::string& became = what ? *what : ignored;
    became = "its name is refused";
    if (progress)
        progress->received = 0;
    const std::u16string localPath = GetLocalPath(entry.name);
    if (!IsSafeEntryName(entry.name)) {
        ShowFileFailure(fw::CFileException(fw::CFileException::badPath, 0, localPath));
        return false;
    }
    const std::string name = fw::Utf16ToUtf8Lossy(entry.name);
    if (held && !sha256)
        held = nullptr; // only a signed list's hash makes a hold worth anything
    if (held ? HeldUpToDate(localPath, entry, *sha256, *held) : IsFileUpToDate(entry, sha256)) {
        if (record)
            record->Line(name + ": up to date (" + std::to_string(entry.size) + " bytes, MD5 " +
                         fw::Utf16ToUtf8Lossy(entry.md5) + (sha256 ? ", and the list's SHA-256" : "") + ")");
        fw::PrintLine(u"[" + entry.name + u"] 파일은 새로 받지 않습니다.\n");
        if (progress)
            progress->received = entry.size;
        became = "up to date";
        return true;
    }
    if (held)
        *held = HeldPatcher{}; // a stale file is let go: the download replaces it
    if (record)
        record->Line(name + ": missing or stale, fetched (the list says " + std::to_string(entry.size) + " bytes, MD5 " +
                     fw::Utf16ToUtf8Lossy(entry.md5) + ")");
    // A status other than 200 and a failure that was shown leave the old file and give true.
    FileSink sink(localPath, entry, progress, sha256, held ? held->program.get() : nullptr);
    const FetchOutcome fetched = Fetch(objectPath, sink, FILE_REPORT, fw::CacheUse::Any,
                                       {std::nullopt, limits.fileFloorBytesPerSecond, limits.fileFloorWindowMs});
    if (record && fetched.end == FetchEnd::Body)
        record->Line(name + ": " + std::to_string(sink.Received()) + " bytes received, " + sink.Outcome());
    switch (fetched.end) {
    case FetchEnd::Body: became = sink.Outcome(); break;
    case FetchEnd::Status:
        // A connection dropped before any answer leaves some platforms without a status at all.
        became = fetched.status == 0 ? std::string("the transfer failed: no answer")
                                     : "the server answered status " + std::to_string(fetched.status);
        break;
    case FetchEnd::Failed: became = "the transfer failed"; break;
    case FetchEnd::NotWanted: became = "the local file could not be prepared"; break;
    }
    if (held) {
        // What is held now is the download, when it took the old file's place; else nothing.
        if (sink.Replaced() && held->program->Held()) {
            // The body matched the entry: its MD5 is the entry's, as lower-case hexadecimal.
            std::u16string md5 = entry.md5;
            for (char16_t& c : md5)
                if (c >= u'A' && c <= u'F')
                    c = static_cast<char16_t>(c + (u'a' - u'A'));
            held->fingerprint = ProgramFingerprint{entry.size, md5, *sha256};
        }
    }
    return sink.Result();
}
