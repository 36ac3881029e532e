// One command's change of a list in place: locked against the tool's other runs from before it is
// read until it is replaced, written through a temporary file of its own, and exchanged with the
// list in one step, taken back when what it displaced is not the file that was read.
#include "ListUpdate.h"

#include "Output.h"

#include "../../../Framework/Path.h"
#include "../../../Framework/System.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <random>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int DEFAULT_LOCK_WAIT_SECONDS = 60;

// A whole number of an environment variable from 0 to `most`, or `otherwise` when it is not set;
// nothing when it is set to anything else.
std::optional<long long> Setting(const char* name, long long otherwise, long long most = 86400)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return otherwise;
    long long value = 0;
    const char* end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, value);
    if (parsed.ec != std::errc() || parsed.ptr != end || value < 0 || value > most)
        return std::nullopt;
    return value;
}

} // namespace

void TestPause(const std::string& before)
{
    // PATCHLIST_TEST_PAUSE_AT, when set, names the one step to pause before.
    const char* at = std::getenv("PATCHLIST_TEST_PAUSE_AT");
    if (at && *at && before != at)
        return;
    if (const long long pause = Setting("PATCHLIST_TEST_PAUSE_MS", 0, 600000).value_or(0); pause > 0) {
        fw::WriteStandardError("patchlist: test pause before " + before + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
}

bool ListUpdate::Begin(const fs::path& list, const std::string& command, bool mustExist)
{
    list_ = list;
    std::error_code ec;
    if (mustExist && !fs::exists(list, ec)) { // no lock file is left for a list that is not there
        Fail(ShowPath(list) + ": cannot be opened");
        return false;
    }
    return TakeToolLock(FolderLockPath(fs::absolute(list, ec).lexically_normal().parent_path()), "the list's lock",
                        command, lock_);
}

fs::path ManagedNotePath(const fs::path& live)
{
    fs::path name = live.filename();
    name += ".managed";
    return live.parent_path() / name;
}

std::optional<fs::path> ManagedLiveOf(const fs::path& file)
{
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(file, ec), ec).parent_path();
    if (ec || !folder.has_filename())
        return std::nullopt;
    // The folder itself, or what it is kept for: "<LIVE>.previous", "<LIVE>.release-...".
    const fs::path::string_type name = folder.filename().native();
    const fs::path::string_type previous = fs::path(".previous").native(), release = fs::path(".release-").native();
    std::vector<fs::path::string_type> lives{name};
    if (name.size() > previous.size() && name.ends_with(previous))
        lives.push_back(name.substr(0, name.size() - previous.size()));
    if (const size_t at = name.find(release); at != fs::path::string_type::npos && at > 0)
        lives.push_back(name.substr(0, at));
    for (const auto& live : lives)
        if (fs::is_regular_file(ManagedNotePath(folder.parent_path() / live), ec))
            return folder.parent_path() / live;
    return std::nullopt;
}

int RefuseManaged(const std::string& command, const fs::path& file, const fs::path& live)
{
    return Fail(command + ": " + ShowPath(file) + " is in the release that publish put live in " + ShowPath(live) +
                " (or one it keeps); nothing was written. Stage a release in a folder of its own (make STAGE -o "
                "STAGE/list.bin, sign STAGE/list.bin) and publish it; the live list's freshness is renewed by "
                "refresh");
}

fs::path FolderLockPath(const fs::path& folder)
{
    std::error_code ec;
    fs::path whole = fs::absolute(folder, ec).lexically_normal();
    if (!whole.has_filename())
        whole = whole.parent_path();
    if (!whole.has_filename() || whole.parent_path() == whole)
        return whole / ".patchlist.lock"; // a file system's root has nothing beside it
    fs::path lock = whole;
    lock += ".lock";
    return lock;
}

bool TakeToolLock(const fs::path& lockPath, const std::string& what, const std::string& command, fw::CFileLock& lock)
{
    const std::optional<long long> seconds = Setting("PATCHLIST_LOCK_WAIT", DEFAULT_LOCK_WAIT_SECONDS);
    if (!seconds) {
        Fail("PATCHLIST_LOCK_WAIT=" + std::string(std::getenv("PATCHLIST_LOCK_WAIT")) +
             ": not a whole number of seconds from 0 to 86400; nothing was changed");
        return false;
    }
    const int wait = static_cast<int>(*seconds * 1000);
    // Who holds it, for the next run that waits: no more than the command and the process.
    const std::string holder = "patchlist " + command + " (process " + std::to_string(fw::CurrentProcessId()) + ")";
    std::string error;
    // Taken at once, or a line that says what it waits for before it waits.
    if (lock.Acquire(lockPath, 0, holder, error))
        return true;
    if (wait > 0 && error.rfind("held by ", 0) == 0)
        PrintNotes({ShowPath(lockPath) + ": " + what + " is " + error + "; waiting up to " +
                    std::to_string(wait / 1000) + " s for it (PATCHLIST_LOCK_WAIT)"});
    if (wait == 0 || !lock.Acquire(lockPath, wait, holder, error)) {
        Fail(ShowPath(lockPath) + ": " + what + " could not be taken (waited up to " + std::to_string(wait / 1000) +
             " s): " + error + "; nothing was changed");
        return false;
    }
    return true;
}

bool ListUpdate::Read(std::vector<uint8_t>& bytes, bool mayBeMissing, std::string& error)
{
    std::error_code ec;
    existed_ = fs::exists(fs::symlink_status(list_, ec));
    if (!existed_ && mayBeMissing) {
        bytes.clear();
        return true;
    }
    // The identity before and after the read: a list renamed into place meanwhile is read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        fw::FileIdentity before, after;
        if (!fw::QueryFileIdentity(list_, before)) {
            error = ShowPath(list_) + ": cannot be opened";
            return false;
        }
        if (!ReadWholeFile(list_, LIST_FILE_LIMIT, bytes, error))
            return false;
        if (fw::QueryFileIdentity(list_, after) && after == before) {
            identity_ = before;
            digest_ = fw::Sha256(bytes);
            return true;
        }
    }
    error = ShowPath(list_) + ": was replaced again and again while it was read";
    return false;
}

bool ListUpdate::IsAsRead(const fs::path& path) const
{
    fw::FileIdentity now;
    std::vector<uint8_t> bytes;
    std::string ignored;
    return digest_ && fw::QueryFileIdentity(path, now) && now == identity_ &&
           ReadWholeFile(path, LIST_FILE_LIMIT, bytes, ignored) && fw::Sha256(bytes) == digest_;
}

bool ListUpdate::Replace(const std::vector<uint8_t>& bytes, std::string& error)
{
    TestPause("the replacement");
    const std::string changed = ShowPath(list_) + " was replaced while this command ran (another publish?); the newer "
                                                  "list is kept and nothing was written: run the command again";
    fs::path temporary;
    if (!WriteTemporary(list_, bytes, false, temporary, error))
        return false;
    if (!existed_) {
        // Only where there still is none: a list that appeared meanwhile stays.
        if (fw::RenameFile(temporary, list_, false, error))
            return true;
        RemoveTemporary(temporary);
        error = fs::exists(fs::symlink_status(list_)) ? changed : ShowPath(list_) + ": " + error;
        return false;
    }
    if (!fw::ExchangeFiles(temporary, list_, error)) {
        RemoveTemporary(temporary);
        error = fs::exists(fs::symlink_status(list_)) ? ShowPath(list_) + ": cannot be replaced: " + error : changed;
        return false;
    }
    // The temporary name now holds what was in the list's place.
    if (IsAsRead(temporary)) {
        RemoveTemporary(temporary);
        return true;
    }
    std::string undone;
    if (!fw::ExchangeFiles(temporary, list_, undone)) {
        error = ShowPath(list_) + " was replaced while this command ran, and the list found in its place could not be "
                "put back (" + undone + "): it is " + ShowPath(temporary) + "; move it back by hand";
        return false;
    }
    RemoveTemporary(temporary);
    error = changed;
    return false;
}
