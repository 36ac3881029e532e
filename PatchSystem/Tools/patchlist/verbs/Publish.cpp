// patchlist publish: a staged release, signed offline, made current and moved into the served
// folder in the order that never shows a player a list naming a file that is not there yet.
#include "../Verbs.h"

#include "../lib/BuildInfo.h"
#include "../lib/GenerationCheck.h"
#include "../lib/ListFile.h"
#include "../lib/ListUpdate.h"
#include "../lib/KeyFiles.h"
#include "../lib/LogKey.h"
#include "../lib/LogRelease.h"
#include "../lib/Output.h"
#include "../lib/Progress.h"
#include "../lib/TreeFiles.h"

#include "../../../Framework/File.h"
#include "../../../Framework/Path.h"
#include "../../../Framework/System.h"
#include "../../../Framework/Utf.h"
#include "../../../PatchManifest/EntryName.h"
#include "../../../PatchManifest/ListTrailer.h"
#include "../../../PatchManifest/UpToDate.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char LIST_NAME[] = "list.bin";

struct Release {
    std::vector<uint8_t> bytes;
    TrailedList read;
    bool present = false;

    uint64_t Version() const { return read.trailer.present ? read.trailer.trailer.release : 0; }
    const fw::Sha256Digest* Hash(size_t i) const
    {
        return read.trailer.present && read.trailer.error.empty() ? &read.trailer.trailer.sha256[i] : nullptr;
    }
};

// Whether two lists are one release: the same version, channel and files (names, sizes, times,
// MD5s and SHA-256s), whatever their freshness.
bool SameRelease(const Release& a, const Release& b)
{
    const auto& x = a.read.trailer;
    const auto& y = b.read.trailer;
    return a.present && b.present && x.present && y.present && x.trailer.release == y.trailer.release &&
           x.trailer.channel == y.trailer.channel && a.read.manifest.entries == b.read.manifest.entries &&
           x.trailer.sha256 == y.trailer.sha256;
}

bool LoadRelease(const fs::path& list, bool mayBeMissing, Release& release, std::string& error)
{
    std::error_code ec;
    if (mayBeMissing && !fs::exists(fs::symlink_status(list, ec)))
        return true;
    if (!ReadWholeFile(list, LIST_FILE_LIMIT, release.bytes, error))
        return false;
    release.read = ReadTrailedList(release.bytes.data(), static_cast<uint32_t>(release.bytes.size()));
    if (!release.read.manifest.error.empty()) {
        error = ShowPath(list) + ": malformed manifest: " + release.read.manifest.error;
        return false;
    }
    release.present = true;
    return true;
}

std::u16string Text(const fs::path& path)
{
    std::u16string text;
    fw::PathToText(path, text);
    return text;
}

fs::path EntryPath(const fs::path& root, const ManifestEntry& entry)
{
    return fw::TextToPath(JoinPath(Text(root), entry.name));
}

// The bytes an entry names, and all the list names, for the progress of work over its files.
uintmax_t EntryBytes(const ManifestEntry& entry)
{
    return static_cast<uintmax_t>(std::max<int32_t>(entry.size, 0));
}

uintmax_t ListedBytes(const std::vector<ManifestEntry>& entries)
{
    uintmax_t bytes = 0;
    for (const ManifestEntry& entry : entries)
        bytes += EntryBytes(entry);
    return bytes;
}

// A copy of `from` at `to`, through a temporary name beside `to` and a rename: whoever reads `to`
// sees the old file or the whole new one. `link`: a hard link where the file system allows one.
bool PlaceFile(const fs::path& from, const fs::path& to, bool link, std::string& error)
{
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // Appended piece by piece: GCC 12 at -O3 misreads the chained + as an overlapping copy.
    std::string name = ".";
    name += fw::Utf16ToUtf8Lossy(Text(to.filename()));
    name += ".publish-";
    name += std::to_string(fw::CurrentProcessId());
    const fs::path temporary = to.parent_path() / name;
    // The temporary name is made anew, never written through: whatever is there (a link planted
    // there included) is removed, not followed, and the new file is created exclusively. The rename
    // then replaces the name `to` itself, a link there too, never what it leads to.
    fs::remove(temporary, ec);
    ec.clear();
    TestPause("place " + ShowPath(to.filename()));
    if (link)
        fs::create_hard_link(from, temporary, ec);
    std::string why;
    bool placed = link && !ec;
    if (!placed)
        placed = fw::CopyToNewFile(from, temporary, why);
    if (placed && !fw::RenameFile(temporary, to, true, why))
        placed = false;
    if (!placed) {
        const std::string reason = why;
        fs::remove(temporary, ec);
        error = ShowPath(to) + ": cannot be put in place from " + ShowPath(from) + ": " + reason;
        return false;
    }
    // What is now at the name is a regular file, not a link someone put there meanwhile.
    if (!fs::is_regular_file(fs::symlink_status(to, ec))) {
        error = ShowPath(to) + ": is not the file just put there (a link or another file took its place)";
        return false;
    }
    return true;
}

// Whether a link to a folder can be made in `parent` (the system may reserve them to administrators).
bool LinksWork(const fs::path& parent)
{
    std::error_code ec;
    fs::create_directories(parent, ec);
    const fs::path probe = parent / (".patchlist-link-probe-" + std::to_string(fw::CurrentProcessId()));
    fs::remove(probe, ec);
    ec.clear();
    fs::create_directory_symlink(".", probe, ec);
    const bool works = !ec && fs::is_symlink(fs::symlink_status(probe, ec));
    fs::remove(probe, ec);
    return works;
}

// A name of this run's own beside `path`: "<its name><what><process id>".
fs::path OwnNameBeside(const fs::path& path, const std::string& what)
{
    return path.parent_path() / (ShowPath(path.filename()) + what + std::to_string(fw::CurrentProcessId()));
}

// Puts the folder `from` in the place of `to`, durably: what was there is set aside first and
// removed once `from` is in, so `to` never holds half of either. False with the reason in `error`.
bool MoveFolderOver(const fs::path& from, const fs::path& to, std::string& error)
{
    const fs::path old = OwnNameBeside(to, ".old-");
    std::error_code ec;
    const bool setAside = fs::exists(fs::symlink_status(to, ec));
    if (setAside && !fw::RenameFile(to, old, false, error))
        return false;
    if (!fw::RenameFile(from, to, false, error)) {
        std::string ignored;
        if (setAside)
            fw::RenameFile(old, to, false, ignored);
        return false;
    }
    std::error_code ignored;
    fs::remove_all(old, ignored);
    return true;
}

// "<live>.previous": the live release (its list and every file it names that is as it lists it),
// assembled beside it and renamed into place whole.
bool KeepPrevious(const fs::path& live, const Release& current, const fs::path& previous, std::string& error)
{
    std::error_code ec;
    const fs::path assembling = OwnNameBeside(previous, ".partial-");
    fs::remove_all(assembling, ec);
    fs::create_directories(assembling, ec);
    if (ec) {
        error = ShowPath(assembling) + ": " + ec.message();
        return false;
    }
    const std::vector<ManifestEntry>& entries = current.read.manifest.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!IsSafeEntryName(entries[i].name) || !IsFileUpToDate(entries[i], Text(live), current.Hash(i)))
            continue; // not there as listed: nothing of it to keep
        if (!PlaceFile(EntryPath(live, entries[i]), EntryPath(assembling, entries[i]), true, error))
            return false;
    }
    if (!WriteAtomically(assembling / LIST_NAME, current.bytes, error))
        return false;
    if (!MoveFolderOver(assembling, previous, error)) {
        error = ShowPath(previous) + ": the release it held could not be replaced: " + error;
        return false;
    }
    return true;
}

// How many files a publish placed, for its last line.
struct Placed {
    size_t added = 0, replaced = 0, unchanged = 0;
};

// Points the link `name` at the folder `target` beside it in one rename, a link of this run's own
// made first and moved over whatever `name` was; false with the reason in `why`.
bool PointLinkAt(const fs::path& name, const fs::path& target, std::string& why)
{
    std::error_code ec;
    const fs::path link = OwnNameBeside(name, ".link-");
    fs::remove(link, ec);
    ec.clear();
    fs::create_directory_symlink(target.filename(), link, ec);
    why = ec.message();
    if (!ec && fw::RenameFile(link, name, true, why))
        return true;
    fs::remove(link, ec);
    return false;
}

// The version and number of a release folder publish made, "<LIVE>.release-<version>-<n>", from
// its name's part after `prefix`; nothing for another name.
std::optional<std::pair<uint64_t, uint64_t>> ReleaseFolderNumbers(const std::string& name, const std::string& prefix)
{
    if (!name.starts_with(prefix))
        return std::nullopt;
    const std::string rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    uint64_t version = 0, n = 0;
    if (dash == std::string::npos ||
        std::from_chars(rest.data(), rest.data() + dash, version).ptr != rest.data() + dash ||
        std::from_chars(rest.data() + dash + 1, rest.data() + rest.size(), n).ptr != rest.data() + rest.size())
        return std::nullopt;
    return std::pair{version, n};
}

// LIVE as a link to a release folder beside it ("<LIVE>.release-<version>-<n>"): the new release is
// assembled whole in a folder of its own (files the served release already holds as listed are
// linked from it, the rest copied from the staged tree, list.bin last), then the link is replaced
// in one rename, so a reader sees the old release or the new one, never a mix. The release it
// replaced stays in its folder (`keptIn`), and "<LIVE>.previous" becomes a link to it when it is
// one publish made. Of the release folders publish made, the `keep` newest whole ones stay (the live
// one and the one LIVE.previous names always among them; their names in `kept`); the rest, and what
// runs that died left, go. False after `error`; the served release is then unchanged.
bool PublishByLink(const fs::path& stagedRoot, const fs::path& liveRoot, const Release& next,
                   const fs::path& previous, size_t keep, fs::path& keptIn, std::vector<std::string>& kept,
                   Placed& placed, std::string& error)
{
    std::error_code ec;
    const fs::path parent = liveRoot.parent_path();
    const std::string base = ShowPath(liveRoot.filename());
    fs::path served;
    if (fs::is_symlink(fs::symlink_status(liveRoot, ec))) {
        served = fs::read_symlink(liveRoot, ec);
        if (served.is_relative())
            served = parent / served;
    }
    const std::string releases = base + ".release-"; // the folders publish makes beside LIVE
    const std::string prefix = releases + std::to_string(next.Version()) + "-";
    fs::path folder;
    for (int n = 1; folder.empty() || (!served.empty() && fs::equivalent(folder, served, ec)); ++n)
        folder = parent / (prefix + std::to_string(n));
    fs::remove_all(folder, ec); // what a run that died left of it; never the served folder
    fs::create_directories(folder, ec);
    if (ec) {
        error = ShowPath(folder) + ": " + ec.message();
        return false;
    }
    const std::vector<ManifestEntry>& entries = next.read.manifest.entries;
    Progress progress("putting the release together in " + ShowPath(folder.filename()), entries.size(),
                      ListedBytes(entries));
    for (size_t i = 0; i < entries.size(); ++i) {
        progress.FileDone(EntryBytes(entries[i]));
        const bool kept = !served.empty() && IsFileUpToDate(entries[i], Text(served), next.Hash(i));
        if (!kept)
            TestPause("file " + fw::Utf16ToUtf8Lossy(entries[i].name));
        if (!PlaceFile(EntryPath(kept ? served : stagedRoot, entries[i]), EntryPath(folder, entries[i]), kept, error))
            return false;
        ++(kept ? placed.unchanged
                : !served.empty() && fs::exists(EntryPath(served, entries[i]), ec) ? placed.replaced : placed.added);
    }
    TestPause("list");
    if (!WriteAtomically(folder / LIST_NAME, next.bytes, error))
        return false;
    TestPause("swap");
    if (std::string why; !PointLinkAt(liveRoot, folder, why)) {
        error = ShowPath(liveRoot) + ": the link to the new release could not be put in place: " + why;
        return false;
    }
    // The release it replaced stays in its folder, and LIVE.previous names it when it is one of the
    // folders publish made (one it did not make stays where it is, and is named as such). The new
    // release is live already: a failure from here only keeps less.
    const bool ours = served.parent_path() == parent && ShowPath(served.filename()).starts_with(releases);
    if (!served.empty())
        keptIn = served;
    kept = {ShowPath(folder.filename())};
    if (!served.empty() && ours) {
        if (!fs::is_symlink(fs::symlink_status(previous, ec)) && fs::is_directory(previous, ec))
            fs::remove_all(previous, ec); // a copy kept by an earlier publish
        std::string ignored;
        PointLinkAt(previous, served, ignored);
        kept.push_back(ShowPath(served.filename()));
    }
    // The newest whole releases publish made, by version, up to `keep` in all.
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, fs::path>> made;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const auto numbers = ReleaseFolderNumbers(ShowPath(entry.path().filename()), releases);
        if (numbers && entry.path() != folder && entry.path() != served)
            made.push_back({*numbers, entry.path()});
    }
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [numbers, path] : made) {
        if (kept.size() < keep && fs::is_regular_file(fs::symlink_status(path / LIST_NAME, ec)))
            kept.push_back(ShowPath(path.filename()));
        else
            fs::remove_all(path, ec);
    }
    return true;
}

} // namespace

int PublishCommand(const fs::path& staged, const fs::path& live, const fs::path& refreshKey,
                   const TrailerOptions& options, const std::vector<fs::path>& buildInfos, const PublishLog* log,
                   bool dryRun, bool create, size_t keep)
{
    std::vector<BuildInfo> builds;
    if (std::string error; !LoadBuildInfos(buildInfos, builds, error))
        return Fail(error);
    std::optional<LogSigner> logSigner;
    if (log) {
        std::string error;
        if (!(logSigner = LoadLogKey(log->key, error, NOTE_ED25519, LogOriginIn(log->directory))))
            return KeyLoadFailure(log->key, error);
    }
    std::error_code ec;
    // Whole paths without a closing separator: "live/" names the folder "live".
    const auto whole = [&](const fs::path& folder) {
        const fs::path path = fs::absolute(folder, ec).lexically_normal();
        return path.has_filename() ? path : path.parent_path();
    };
    const fs::path stagedRoot = whole(staged);
    const fs::path liveRoot = whole(live);
    const auto inside = [](const fs::path& a, const fs::path& b) { // a is b or in it
        const fs::path relative = a.lexically_relative(b);
        return !relative.empty() && *relative.begin() != "..";
    };
    if (inside(stagedRoot, liveRoot) || inside(liveRoot, stagedRoot))
        return Fail("publish: " + ShowPath(staged) + " and " + ShowPath(live) + " must be folders apart");
    // A LIVE that is not there is a first release only when said so, never a typo that goes unseen.
    if (!create && !fs::exists(fs::symlink_status(liveRoot, ec)))
        return Fail("publish: " + ShowPath(live) + " does not exist; if this is the first release, give --create "
                    "to make it; nothing was published" + (log ? " or logged" : ""));

    // The freshness is renewed on a copy of the staged list, in a folder of its own: a refused
    // publish, and a dry run, leave the stage as it was.
    std::string error;
    fs::path stagedList = stagedRoot / LIST_NAME;
    struct WorkFolder {
        fs::path path;
        ~WorkFolder()
        {
            std::error_code ignored;
            if (!path.empty()) {
                fs::remove_all(path, ignored);
                fs::remove(FolderLockPath(path), ignored); // the lock the refresh of the copy took
            }
        }
    } work;
    {
        // A folder of its own, made anew (never one, or a link, that somebody put there first), that
        // only this user may enter.
        const fs::path temporary = fs::temp_directory_path(ec);
        for (int n = 0; !ec && work.path.empty() && n < 100; ++n) {
            const fs::path candidate =
                temporary / ("patchlist-publish-" + std::to_string(fw::CurrentProcessId()) + "-" + std::to_string(n));
            if (fs::create_directory(candidate, ec)) // false, without an error, for a name that is taken
                work.path = candidate;
        }
        if (!work.path.empty())
            fs::permissions(work.path, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (work.path.empty() || ec || !fw::CopyToNewFile(stagedList, work.path / LIST_NAME, error))
            return Fail("the working copy of " + ShowPath(stagedList) + ": " +
                        (ec ? ec.message() : work.path.empty() ? "no folder of its own could be made" : error));
        stagedList = work.path / LIST_NAME;
    }
    TestPause("refresh");
    if (const int refreshed = RefreshCommand(stagedList, refreshKey, options, ReleaseCheck{{}, "", true, stagedRoot / LIST_NAME}); refreshed != 0)
        return refreshed;

    // The log's lock first, then the live folder's, as every command that takes a log's and a
    // list's lock takes them: the log then takes only releases that go live in this order.
    fw::CFileLock logLock, lock;
    if (!dryRun) {
        if (log && !TakeToolLock(FolderLockPath(log->directory), "the log's lock", "publish", logLock))
            return 1;
        fs::create_directories(liveRoot.parent_path(), ec); // the first publish: the lock goes beside LIVE
        if (!TakeToolLock(FolderLockPath(liveRoot), "the live folder's lock", "publish", lock))
            return 1;
    }
    Release next, current;
    if (!LoadRelease(stagedList, false, next, error) || !LoadRelease(liveRoot / LIST_NAME, true, current, error))
        return Fail(error + "; nothing was published");

    // Every launcher given must take it, and every player who saw the live release too.
    const int64_t now = NowUtc();
    for (const BuildInfo& build : builds) {
        const GenerationVerdict verdict = JudgeAsBuilt(build, next.bytes, now, log ? ListStage::BeforeLog : ListStage::Whole);
        if (!verdict.accepted)
            return Fail(build.name + ": its launcher would refuse the staged list: " + verdict.text +
                        "; nothing was published" + (log ? " or logged" : ""));
    }
    if (current.present && next.Version() < current.Version())
        return Fail("release " + std::to_string(next.Version()) + " is below the live release " +
                    std::to_string(current.Version()) + ", which every player who saw it refuses; a rollback is a new "
                    "release of the old content with a higher version (patchlist make); nothing was published");
    // Published again: nothing to do, and LIVE.previous stays the release before it.
    if (SameRelease(next, current)) {
        std::fprintf(stderr, "patchlist: %srelease %llu is live in %s already; nothing was changed (the daily refresh "
                             "keeps it fresh)\n",
                     dryRun ? "dry run: " : "", static_cast<unsigned long long>(next.Version()), ShowPath(live).c_str());
        return 0;
    }
    const std::vector<ManifestEntry>& entries = next.read.manifest.entries;
    Progress checking("checking the staged files", entries.size(), ListedBytes(entries));
    for (size_t i = 0; i < entries.size(); ++i) {
        checking.FileDone(EntryBytes(entries[i]));
        const std::string name = fw::Utf16ToUtf8Lossy(entries[i].name);
        if (!IsSafeEntryName(entries[i].name))
            return Fail("the staged list names " + name + ", which is not a safe name; nothing was published");
        if (!IsFileUpToDate(entries[i], Text(stagedRoot), next.Hash(i)))
            return Fail(ShowPath(staged) + ": " + name + " is missing or not as the list names it (patchlist check "
                        "shows which); nothing was published");
    }
    checking.Finish();
    // The stage holds what its list names and nothing more: a file put there after make would not
    // be published, silently.
    std::vector<SourceFile> present;
    if (!CollectFiles(stagedRoot, stagedRoot / LIST_NAME, present, error))
        return Fail(error + "; nothing was published");
    std::string unnamed;
    size_t unnamedCount = 0;
    for (const SourceFile& file : present) {
        if (std::any_of(entries.begin(), entries.end(), [&](const ManifestEntry& e) { return e.name == file.name; }))
            continue;
        if (++unnamedCount <= 5)
            unnamed += (unnamed.empty() ? "" : ", ") + fw::Utf16ToUtf8Lossy(file.name);
    }
    if (unnamedCount > 0)
        return Fail(ShowPath(staged) + " holds " + std::to_string(unnamedCount) + " file(s) its list does not name (" +
                    unnamed + (unnamedCount > 5 ? ", ..." : "") + "): make the list again, or take them out; "
                    "nothing was published");

    if (dryRun) {
        if (log && !CheckBeforeLogging(next.bytes, builds, true, error))
            return Fail(error + "; nothing would be published");
        size_t adding = 0, replacing = 0, unchanged = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (IsFileUpToDate(entries[i], Text(liveRoot), next.Hash(i)))
                ++unchanged;
            else if (fs::exists(fs::symlink_status(EntryPath(liveRoot, entries[i]), ec)))
                ++replacing;
            else
                ++adding;
        }
        std::fprintf(stderr, "patchlist: dry run: release %llu would be published to %s: %zu file(s) added, %zu replaced, "
                             "%zu unchanged%s; nothing was changed\n",
                     static_cast<unsigned long long>(next.Version()), ShowPath(live).c_str(), adding, replacing, unchanged,
                     log ? ", after it is logged and its witnesses cosign (not asked in a dry run)" : "");
        return 0;
    }

    if (log) {
        // Only now, with every other check passed, does the release go into the log for ever.
        TestPause("log");
        if (!LogRelease(LogWriting{log->directory, *logSigner, log->witnesses}, next.bytes, error))
            return Fail(error + "; nothing was published");
        if (!CheckLogged(next.bytes, builds, true, error))
            return Fail("the logged list: " + error + ". The release is in the log and recorded; nothing was "
                        "published; run publish again once the witnesses answer");
        next.read = ReadTrailedList(next.bytes.data(), static_cast<uint32_t>(next.bytes.size()));
    }

    const fs::path previous = liveRoot.parent_path() / (ShowPath(liveRoot.filename()) + ".previous");
    Placed placed;
    fs::path keptIn = previous; // where the release it replaced stays
    std::vector<std::string> kept; // the release folders beside a LIVE link
    // A LIVE that is a link (or is not there yet) is replaced whole; a folder, file by file.
    const fs::file_status liveStatus = fs::symlink_status(liveRoot, ec);
    const bool byLink = fs::is_symlink(liveStatus) ||
                        (!fs::exists(liveStatus) && LinksWork(liveRoot.parent_path()));
    if (byLink) {
        if (!PublishByLink(stagedRoot, liveRoot, next, previous, keep, keptIn, kept, placed, error))
            return Fail(error + "; the live release is unchanged");
    } else {
        // A folder is updated file by file before its list: while that runs, the old list names files
        // that may already hold the new bytes, and a player starting then is refused. Said each time.
        std::fprintf(stderr, "patchlist: %s is a folder: its files are replaced one by one before the list, and a "
                             "player who starts meanwhile may be refused; let publish make LIVE a link (remove or "
                             "rename the folder before a publish) to switch releases in one rename\n",
                     ShowPath(live).c_str());
        // The live release is kept before anything of it is replaced (a run that died after this
        // finds it already kept).
        if (current.present && current.bytes != next.bytes) {
            Release kept;
            if (!LoadRelease(previous / LIST_NAME, true, kept, error))
                kept = Release{};
            if (!kept.present || kept.bytes != current.bytes) {
                TestPause("previous");
                if (!KeepPrevious(liveRoot, current, previous, error))
                    return Fail(error + "; nothing was published");
            }
        }
        // New files first (the live list does not name them), then the files that change, then the list.
        fs::create_directories(liveRoot, ec);
        Progress progress("replacing the files of " + ShowPath(live), entries.size(), ListedBytes(entries));
        std::vector<bool> upToDate(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            upToDate[i] = IsFileUpToDate(entries[i], Text(liveRoot), next.Hash(i));
            placed.unchanged += upToDate[i] ? 1 : 0;
            if (upToDate[i])
                progress.FileDone(EntryBytes(entries[i]));
        }
        for (const bool changing : {false, true}) {
            for (size_t i = 0; i < entries.size(); ++i) {
                const ManifestEntry& entry = entries[i];
                const fs::path target = EntryPath(liveRoot, entry);
                if (upToDate[i] || fs::exists(fs::symlink_status(target, ec)) != changing)
                    continue;
                TestPause("file " + fw::Utf16ToUtf8Lossy(entry.name));
                if (!PlaceFile(EntryPath(stagedRoot, entry), target, false, error))
                    return Fail(error + "; the live list is unchanged");
                ++(changing ? placed.replaced : placed.added);
                upToDate[i] = true; // a file added is not replaced again
                progress.FileDone(EntryBytes(entry));
            }
        }
        progress.Finish();
        TestPause("list");
        if (!WriteAtomically(liveRoot / LIST_NAME, next.bytes, error))
            return Fail(error + "; the live list is unchanged");
    }
    // LIVE is publish's to manage from now on: make and sign refuse to write in it.
    if (const std::string note = "patchlist publish manages " + ShowPath(liveRoot.filename()) +
                                 ": the release served there, the release folders beside it and its .previous; make "
                                 "and sign refuse to write in them\n";
        !fs::is_regular_file(ManagedNotePath(liveRoot), ec) &&
        !WriteAtomically(ManagedNotePath(liveRoot), std::vector<uint8_t>(note.begin(), note.end()), error))
        std::fprintf(stderr, "patchlist: warning: %s\n", error.c_str());
    PrintListDigest(liveRoot / LIST_NAME, next.bytes);
    std::fprintf(stderr, "patchlist: published release %llu to %s: %zu file(s) added, %zu replaced, %zu unchanged\n",
                 static_cast<unsigned long long>(next.Version()), ShowPath(live).c_str(), placed.added, placed.replaced,
                 placed.unchanged);
    if (current.present && current.bytes != next.bytes) {
        std::string where = ShowPath(keptIn);
        if (keptIn != previous && fs::is_symlink(fs::symlink_status(previous, ec)))
            where += ", which " + ShowPath(previous) + " names";
        std::fprintf(stderr, "patchlist: the release it replaced (%llu) is kept in %s\n",
                     static_cast<unsigned long long>(current.Version()), where.c_str());
    }
    if (byLink) {
        std::string names;
        for (const std::string& name : kept)
            names += (names.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "patchlist: releases kept beside %s (--keep %zu): %s\n", ShowPath(live).c_str(), keep,
                     names.c_str());
    }
    return 0;
}

namespace {

int PublishMain(const Arguments& a)
{
    PublishLog log;
    if (a.Has("--log") != a.Has("--log-key") ||
        (!a.Has("--log") && (a.Has("--witness") || a.Has("--witness-file") || a.Has("--witness-threshold"))))
        return Usage(PUBLISH_COMMAND, "publish: --log DIR and --log-key LOG.key go together, and witnesses need them");
    if (a.Has("--log")) {
        log.directory = a.Get("--log");
        log.key = a.Get("--log-key");
        if (!LoadWitnesses(a, log.witnesses, PUBLISH_COMMAND))
            return 2;
    }
    // publish's --log is the log it writes to; its refresh keeps the list's proof as it is.
    TrailerOptions refreshing = TrailerOptionsOf(a);
    refreshing.log.clear();
    size_t keep = 3;
    if (const std::string text = ShowPath(a.Get("--keep")); !text.empty() &&
        (std::from_chars(text.data(), text.data() + text.size(), keep).ptr != text.data() + text.size() || keep < 2 ||
         keep > 100))
        return Usage(PUBLISH_COMMAND, "publish: --keep N: how many releases stay beside LIVE, the live one and "
                                      "LIVE.previous's among them: 2 to 100");
    return PublishCommand(a.operands[0], a.operands[1], a.Get("--key"), refreshing, a.All("--buildinfo"),
                          a.Has("--log") ? &log : nullptr, a.Has("--dry-run"), a.Has("--create"), keep);
}

} // namespace

const CommandSpec PUBLISH_COMMAND = {
    "publish", 2,
    "       patchlist publish STAGED LIVE --key REFRESH.key --buildinfo BUILDINFO ... [--expires 30d] [--dry-run] [--create]\n"
    "                        [--keep N] [--log DIR --log-key LOG.key [--witness URL=W.vkey ... | --witness-file FILE]\n"
    "                        [--witness-threshold N]] [--accept-clock] [--allow-expiring] [--allow-short]\n",
    "Puts the release staged in STAGED (its list.bin signed by the release keys) live in "
    "LIVE, the served folder. It refreshes a copy of the staged list with --key and checks "
    "it as the launcher of each --buildinfo would; with --log it then writes the release "
    "into the release log, gathers the witnesses' cosignatures and checks the list with "
    "its proof again. Only then does it keep LIVE's release as LIVE.previous and move the "
    "release live, list.bin last, so that no player sees a list naming a file that is not "
    "there yet. Where LIVE is a link (as the first publish makes it), each release is a "
    "folder beside it named by its version. Publishing the release that is live already "
    "changes nothing and says so.",
    {{"--key", VALUE, "REFRESH.key",
      "the refresh key that signs the copy's freshness"},
     {"--buildinfo", REPEATED, "BUILDINFO",
      "a launcher build's BUILDINFO: its keys, channel and settings judge the list; give one "
      "for every build players run"},
     {"--expires", VALUE, "30d",
      "how long the freshness lasts: a number with s, m, h or d (default 30d, at least 1d)"},
     {"--dry-run", FLAG, "",
      "make every check and give every verdict on a copy, and change nothing"},
     {"--create", FLAG, "",
      "make LIVE: this is the first release (a LIVE that is not there is otherwise refused)"},
     {"--keep", VALUE, "N",
      "how many releases stay beside a LIVE link, the live one and LIVE.previous's among "
      "them: 2 to 100 (default 3); older release folders that publish made are removed"},
     {"--log", VALUE, "DIR",
      "the release log to write the release into (with --log-key); a logged release stays in "
      "the log for good, and cannot be taken back"},
     {"--log-key", VALUE, "LOG.key",
      "the release log's key, which signs its new checkpoint"},
     {"--witness", REPEATED, "URL=W.vkey",
      "a witness asked to cosign the new checkpoint, and its verifier key"},
     {"--witness-file", VALUE, "FILE",
      "the witnesses, a line \"URL VKEY\" each (blank and \"#\" lines left out)"},
     {"--witness-threshold", VALUE, "N",
      "how many witnesses must cosign (default 1); a witness that is down is asked again by "
      "the next publish"},
     ACCEPT_CLOCK_OPTION,
     ALLOW_EXPIRING_OPTION,
     ALLOW_SHORT_OPTION,
     PKCS11_MODULE_OPTION},
    {"--key", "--buildinfo"},
    "LIVE (the files of the release, list.bin last), LIVE.previous and the kept release "
    "folders, and with --log the release log and its record DIR.lists, all under LIVE's "
    "lock; never STAGED. Every check that can refuse runs before anything is logged or "
    "written: a refusal, like --dry-run, leaves STAGED, LIVE and the log as they were.",
    "0 published (or live already), 1 refused or failed, 2 usage.",
    PublishMain};
