// The sink of a download to a local file.
#include "FileSink.h"

#include "FailureReport.h"

#include "../../Framework/MessageBox.h"
#include "../../Framework/Signature.h"
#include "../../PatchManifest/digest/MD5Context.h"
#include "../paths/Paths.h"

#include <algorithm>

namespace {

constexpr char16_t MISMATCH_TEXT[] = u"받은 파일이 패치 목록과 일치하지 않습니다.";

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

// The entry's MD5, as the manifest publishes it.
class MD5Stage : public DigestStage {
public:
    explicit MD5Stage(std::u16string published) : published_(std::move(published)) {}
    void Update(const uint8_t* data, size_t count) override { context_.Update(data, count); }
    bool Matches() override { return SameDigest(published_, HexDigest(context_.Final())); }

private:
    std::u16string published_;
    MD5Context context_;
};

// The entry's SHA-256, as the signed list's trailer gives it.
class Sha256Stage : public DigestStage {
public:
    explicit Sha256Stage(const fw::Sha256Digest& published) : published_(published) {}
    void Update(const uint8_t* data, size_t count) override { hash_.Update(data, count); }
    bool Matches() override { return hash_.Final() == std::optional<fw::Sha256Digest>(published_); }

private:
    fw::Sha256Digest published_;
    fw::CSha256 hash_;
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

// The temporary file: removed when it goes, unless it took the target's place.
class FileSink::TemporaryFile {
public:
    explicit TemporaryFile(std::u16string path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!kept_)
            fw::RemoveFile(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::u16string& Path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::u16string path_;
    bool kept_ = false;
};

FileSink::FileSink(std::u16string localPath, const ManifestEntry& entry, TransferProgress* progress,
                   const fw::Sha256Digest* sha256, fw::CHeldProgram* held)
    : localPath_(std::move(localPath)), entry_(entry), progress_(progress), held_(held)
{
    digests_.push_back(std::make_unique<MD5Stage>(entry.md5));
    if (sha256)
        digests_.push_back(std::make_unique<Sha256Stage>(*sha256));
}

FileSink::~FileSink()
{
    Abandon();
}

bool FileSink::Begin()
{
    MakeDirectories(RemoveFileName(localPath_));
    fw::CFileException openError;
    if (!fw::CheckReplaceable(localPath_, openError)) {
        ShowFileFailure(openError);
        result_ = false;
        return false;
    }
    // A new file of our own, never one that was there before or a link planted in its place.
    const std::u16string temporaryPath = TemporaryPath(localPath_);
    file_.emplace();
    if (!file_->CreateNew(temporaryPath, openError)) {
        ShowFileFailure(openError);
        result_ = false;
        return false;
    }
    temporary_ = std::make_unique<TemporaryFile>(temporaryPath);
    if (held_)
        held_->BeginWritten(entry_.size);
    if (progress_)
        progress_->Enter(TransferProgress::Receiving);
    // Every block passes through each consumer, in order, the consumers side by side: the file and
    // the MD5 on one thread; the SHA-256 and the held program's copy on another.
    std::vector<BlockPipeline::Consumer> consumers{[this](const uint8_t* data, size_t count) {
        file_->Write(data, count);
        digests_.front()->Update(data, count);
    }};
    if (digests_.size() > 1 || held_)
        consumers.push_back([this](const uint8_t* data, size_t count) {
            for (size_t i = 1; i < digests_.size(); ++i)
                digests_[i]->Update(data, count);
            if (held_)
                held_->Append(data, count);
        });
    pipeline_.emplace(std::move(consumers));
    return true;
}

bool FileSink::Commit(size_t count)
{
    if (progress_ && progress_->cancel.load()) {
        cancelled_ = true; // the old file stays; the partial one goes with the temporary file
        return false;
    }
    // A body longer than the entry can never match it: stop before it fills the disk.
    if (received_ + static_cast<long long>(count) > entry_.size) {
        tooLong_ = true;
        return false;
    }
    pipeline_->Commit(count);
    received_ += static_cast<long long>(count);
    if (progress_)
        progress_->received.fetch_add(static_cast<int32_t>(count));
    return true;
}

void FileSink::End()
{
    if (cancelled_) {
        outcome_ = "cancelled by the player; the old file kept";
        Abandon();
        return;
    }
    pipeline_->Finish();

    bool matches = !tooLong_ && received_ == entry_.size;
    std::string which = tooLong_ || received_ != entry_.size ? "size" : "";
    static const char* const NAMES[] = {"MD5", "SHA-256"};
    for (size_t i = 0; i < digests_.size(); ++i) {
        const bool digestMatches = digests_[i]->Matches(); // every stage is finished, matching or not
        if (!digestMatches) {
            if (!which.empty())
                which += ", ";
            which += NAMES[std::min<size_t>(i, 1)];
        }
        matches = digestMatches && matches;
    }
    if (!matches) {
        outcome_ = "does not match the list (" + which + "); the old file kept";
        fw::FrameworkMessageBox(MISMATCH_TEXT);
        return;
    }
    // The file stays open, and so ours, until it has taken the target's place.
    file_->Complete(entry_.time);
    fw::CFileException moveError;
    if (!file_->ReplaceAndClose(localPath_, moveError, held_)) {
        outcome_ = "could not replace the old file (error " + std::to_string(moveError.m_lOsError) + ")";
        ShowFileFailure(moveError);
        result_ = false;
        return;
    }
    temporary_->Keep();
    replaced_ = true;
    outcome_ = "replaced the old file";
}

void FileSink::Abandon()
{
    pipeline_.reset();
    file_.reset();
    temporary_.reset();
}
