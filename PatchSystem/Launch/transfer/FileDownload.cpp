// Download of one manifest file to its local path, verified before it replaces the old file.
#include "../PatchServer.h"

#include "FailureReport.h"

#include "../BlockPipeline.h"

#include "../../Framework/File.h"
#include "../../Framework/MessageBox.h"
#include "../paths/EntryName.h"
#include "../paths/Paths.h"
#include "../verify/MD5Context.h"
#include "../verify/UpToDate.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

constexpr size_t READ_CHUNK = 1023;
constexpr char16_t MISMATCH_TEXT[] = u"받은 파일이 패치 목록과 일치하지 않습니다.";

// The framework's box for a local file that cannot be created, cut to 1,023 units.
void ShowFileFailure(const fw::CFileException& failure)
{
    std::u16string text = failure.GetErrorMessage();
    if (text.size() > 1023)
        text.resize(1023);
    fw::FrameworkMessageBox(text);
}

// True when `published` is the digest's value in hexadecimal, in either case.
bool SameDigest(const std::u16string& published, const std::u16string& computed)
{
    if (published.size() != computed.size())
        return false;
    for (size_t i = 0; i < published.size(); ++i) {
        char16_t c = published[i];
        if (c >= u'A' && c <= u'F')
            c = static_cast<char16_t>(c + (u'a' - u'A'));
        if (c != computed[i])
            return false;
    }
    return true;
}

// The temporary file beside the target: removed when it goes, unless it took the target's place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::u16string path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!kept_)
            fw::RemoveFile(path_);
    }
    const std::u16string& Path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::u16string path_;
    bool kept_ = false;
};

// The temporary file beside `target`: "<target>.part", unless that passes the path limit that the
// target itself keeps. Then the name's last five units give way to ".part" (a name of five
// units or fewer is replaced by as many "~"), so the temporary path is no longer than the target's.
std::u16string TemporaryPath(const std::u16string& target)
{
    std::u16string path = target + u".part";
    if (path.size() < fw::CFile::MAX_PATH_UNITS)
        return path;
    const size_t nameStart = target.find_last_of(u"\\/") + 1; // npos + 1 is 0
    const size_t nameSize = target.size() - nameStart;
    path = target;
    if (nameSize > 5)
        path.replace(target.size() - 5, 5, u".part");
    else
        path.replace(nameStart, nameSize, std::u16string(nameSize, u'~'));
    return path;
}

} // namespace

bool CPatchServer::DownloadFile(const std::u16string& objectPath, const ManifestEntry& entry, int32_t* progress,
                                const int32_t* cancel) const
{
    if (progress)
        *progress = 0;
    const std::u16string localPath = GetLocalPath(entry.name);
    if (!IsSafeEntryName(entry.name)) {
        ShowFileFailure(fw::CFileException(fw::CFileException::badPath, 0, localPath));
        return false;
    }
    if (IsFileUpToDate(entry)) {
        fw::PrintLine(u"[" + entry.name + u"] 파일은 새로 받지 않습니다.\n");
        if (progress)
            *progress = entry.size;
        return true;
    }

    try {
        // Declared in this order so that the request goes first, then the connection, then the session.
        fw::CInternetSession session(SESSION_AGENT);
        std::unique_ptr<fw::CHttpConnection> connection;
        std::unique_ptr<fw::CHttpFile> request;
        if (OpenObjectRequest(objectPath, session, connection, request) != 200)
            return true;

        MakeDirectories(RemoveFileName(localPath));
        fw::CFileException openError;
        if (!fw::CheckReplaceable(localPath, openError)) {
            ShowFileFailure(openError);
            return false;
        }
        TemporaryFile temporary(TemporaryPath(localPath));
        fw::CFile file; // closed before the temporary file is removed
        if (!file.OpenForWriting(temporary.Path(), openError)) {
            ShowFileFailure(openError);
            return false;
        }

        // The body is received here and written and hashed in large blocks on a second thread.
        MD5Context md5;
        BlockPipeline pipeline([&](const uint8_t* data, size_t count) {
            file.Write(data, count);
            md5.Update(data, count);
        });
        long long received = 0;
        bool tooLong = false;
        for (;;) {
            const std::span<uint8_t> space = pipeline.Space();
            const size_t got = request->Read(space.data(), std::min(space.size(), READ_CHUNK));
            if (got == 0)
                break;
            if (cancel && std::atomic_ref<int32_t>(const_cast<int32_t&>(*cancel)).load() != 0)
                return true; // the old file stays; the partial one goes with `temporary`
            // A body longer than the entry can never match it: stop before it fills the disk.
            if (received + static_cast<long long>(got) > entry.size) {
                tooLong = true;
                break;
            }
            pipeline.Commit(got);
            received += static_cast<long long>(got);
            if (progress)
                std::atomic_ref<int32_t>(*progress).fetch_add(static_cast<int32_t>(got));
        }
        pipeline.Finish();
        file.Close();

        if (tooLong || received != entry.size || !SameDigest(entry.md5, HexDigest(md5.Final()))) {
            fw::FrameworkMessageBox(MISMATCH_TEXT);
            return true;
        }
        if (entry.time != 0)
            fw::SetLastWriteTime(temporary.Path(), entry.time);
        if (!fw::MoveIntoPlace(temporary.Path(), localPath, openError)) {
            ShowFileFailure(openError);
            return false;
        }
        temporary.Keep();
        return true;
    } catch (const fw::CException& failure) {
        ReportFailure(failure, u" : download file");
    } catch (const std::bad_alloc&) {
        ReportFailure(fw::CMemoryException(), u" : download file");
    } catch (...) {
        fw::ShowMessageBox(u"Unknown Error", ERROR_CAPTION, fw::BoxIcon::None);
    }
    return true;
}
