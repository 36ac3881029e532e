// Download of one manifest file to its local path, verified before it replaces the old file.
#include "../PatchServer.h"

#include "FailureReport.h"
#include "FileSink.h"

#include "../../Framework/System.h"
#include "../../PatchManifest/EntryName.h"
#include "../paths/Paths.h"
#include "../verify/ProgramFileUpToDate.h"

namespace {
constexpr FailureCaption FILE_REPORT{u" : download file", true};
} // namespace

bool CPatchServer::DownloadFile(const std::u16string& objectPath, const ManifestEntry& entry,
                                TransferProgress* progress, const fw::Sha256Digest* sha256) const
{
    if (progress)
        progress->received = 0;
    const std::u16string localPath = GetLocalPath(entry.name);
    if (!IsSafeEntryName(entry.name)) {
        ShowFileFailure(fw::CFileException(fw::CFileException::badPath, 0, localPath));
        return false;
    }
    if (IsFileUpToDate(entry, sha256)) {
        fw::PrintLine(u"[" + entry.name + u"] 파일은 새로 받지 않습니다.\n");
        if (progress)
            progress->received = entry.size;
        return true;
    }
    // A status other than 200 and a failure that was shown leave the old file and give true.
    FileSink sink(localPath, entry, progress, sha256);
    Fetch(objectPath, sink, FILE_REPORT);
    return sink.Result();
}
