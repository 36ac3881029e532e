// The sink of a download to a local file: the body streams into a temporary file beside the target
// through a pipeline whose consumers run side by side (the file and the MD5; the SHA-256 and a held
// program's copy), and replaces the target only when it ended normally and every digest matches
// the entry.
#pragma once

#include "BodySink.h"
#include "TransferProgress.h"

#include "../../Framework/CFile.h"
#include "../../Framework/Shell.h"
#include "../../Framework/Signature.h"
#include "../../PatchManifest/ManifestEntry.h"
#include "../../PatchManifest/digest/BlockPipeline.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One digest that every block of the body passes through, and whether the whole matched the entry.
class DigestStage {
public:
    virtual ~DigestStage() = default;
    virtual void Update(const uint8_t* data, size_t count) = 0;
    virtual bool Matches() = 0;
};

class FileSink : public BodySink {
public:
    // `progress` (optional) counts the bytes taken and is asked for Cancel before each piece;
    // `sha256` (optional) is a second digest that the body must match; `held` (optional) takes
    // every byte as it is written and holds the file once it has taken the target's place.
    FileSink(std::u16string localPath, const ManifestEntry& entry, TransferProgress* progress,
             const fw::Sha256Digest* sha256 = nullptr, fw::CHeldProgram* held = nullptr);
    ~FileSink() override;

    // Makes the directories, checks that the target can be replaced and creates the temporary file
    // new (whatever had its name is removed first); a failure is shown in the framework's box and
    // makes the result false.
    bool Begin() override;
    std::span<uint8_t> Space() override { return pipeline_->Space(); }
    // Stops at Cancel (nothing more is written) and at a body longer than the entry.
    bool Commit(size_t count) override;
    // Writes the rest and, when the body matches the entry, stamps the still open file with the
    // entry's time and moves it over the target through that open file. A mismatch is shown in
    // the framework's box; a target that cannot be replaced too, and makes the result false.
    void End() override;
    void Abandon() override;

    // False only when the local file could not be created or replaced.
    bool Result() const { return result_; }
    // What became of the body, in a few words for the run log.
    const std::string& Outcome() const { return outcome_; }
    long long Received() const { return received_; }
    // Whether the body replaced the target.
    bool Replaced() const { return replaced_; }

private:
    class TemporaryFile;

    std::u16string localPath_;
    ManifestEntry entry_;
    TransferProgress* progress_;
    fw::CHeldProgram* held_;
    std::vector<std::unique_ptr<DigestStage>> digests_;
    long long received_ = 0;
    bool cancelled_ = false;
    bool tooLong_ = false;
    bool result_ = true;
    bool replaced_ = false;
    std::string outcome_ = "nothing received";
    // Released in the reverse order: the pipeline's thread stops before the file closes, and the
    // file closes before the temporary file is removed.
    std::unique_ptr<TemporaryFile> temporary_;
    std::optional<fw::CFile> file_;
    std::optional<BlockPipeline> pipeline_;
};
