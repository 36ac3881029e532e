// One command's change of a list in place, under the list's lock.
#pragma once

#include "../../../Framework/File.h"
#include "../../../Framework/Signature.h"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// For the tests of the tool's races and crashes: with PATCHLIST_TEST_PAUSE_MS set, a pause before
// `before` (with PATCHLIST_TEST_PAUSE_AT, before that step only), announced on standard error, so that
// a test can act (or kill the run) at that step.
void TestPause(const std::string& before);

// The lock of the lists in `folder` (and of a publish into it): "<folder>.lock" beside the folder,
// never in it, since the folder may be the one the web server serves.
std::filesystem::path FolderLockPath(const std::filesystem::path& folder);

// The note publish keeps beside LIVE ("<LIVE>.managed"), naming LIVE as a folder it manages: LIVE,
// the release folders beside it ("<LIVE>.release-*") and "<LIVE>.previous".
std::filesystem::path ManagedNotePath(const std::filesystem::path& live);

// The LIVE that publish manages and `file` is in (through a link to it too), or nothing: make and
// sign never write there, only publish and refresh do.
std::optional<std::filesystem::path> ManagedLiveOf(const std::filesystem::path& file);

// The failure line of `command` refused to write `file` in the release that publish manages, with
// the way to stage instead; 1.
int RefuseManaged(const std::string& command, const std::filesystem::path& file, const std::filesystem::path& live);

// Takes `lock` at `lockPath` for `command` (`what`: whose lock it is, for the failure line),
// waiting as PATCHLIST_LOCK_WAIT says; false after a failure line.
bool TakeToolLock(const std::filesystem::path& lockPath, const std::string& what, const std::string& command,
                  fw::CFileLock& lock);

// A command's change of one list in place. Begin takes the list's lock (its folder's, FolderLockPath;
// another run of the tool waits up to PATCHLIST_LOCK_WAIT seconds, default 60, at most a day, then
// fails naming the holder); Read reads the list and remembers which file it was (identity and
// SHA-256); Replace writes the new bytes through a temporary file and exchanges it with the list
// in one step, then looks at what it took out of the list's place: when that is not the file that
// was read (a publish that does not take the lock renamed another list into place meanwhile), the
// two are exchanged back, so that list is kept, and the command fails. Where there was no list,
// the new one is moved in only while there still is none. The lock is held until the object goes.
class ListUpdate {
public:
    // False after a failure line; with `mustExist`, also when there is no list (and no lock file
    // is made for it).
    bool Begin(const std::filesystem::path& list, const std::string& command, bool mustExist);
    // `mayBeMissing`: a list that is not there reads as empty (make's first run).
    bool Read(std::vector<uint8_t>& bytes, bool mayBeMissing, std::string& error);
    bool Replace(const std::vector<uint8_t>& bytes, std::string& error);

private:
    bool IsAsRead(const std::filesystem::path& path) const;

    std::filesystem::path list_;
    fw::CFileLock lock_;
    bool existed_ = false;
    fw::FileIdentity identity_;
    std::optional<fw::Sha256Digest> digest_;
};
