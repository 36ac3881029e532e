// patchlist make: a manifest of every regular file under a directory.
#include "Commands.h"
#include "Progress.h"

#include "../../Framework/File.h"
#include "../../Framework/Path.h"
#include "../../Framework/Utf.h"
#include "../../PatchManifest/ManifestWriter.h"
#include "../../PatchManifest/digest/MD5.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One file as found by the walk, before it is read. The size is for the progress total and the 2
// GiB limit; the one written to the manifest comes from the later read.
struct SourceFile {
    fs::path path;
    std::u16string name; // relative, "\" between its parts
    uintmax_t size;
};

// Every regular file under `root`, sorted by name, leaving out the list being written and its
// signature.
bool CollectFiles(const fs::path& root, const fs::path& output, std::vector<SourceFile>& files, std::string& error)
{
    std::error_code ec;
    // The default-constructed `end` marks the end of the walk. A root that cannot be opened sets
    // ec, so the loop is skipped and the error is reported after it.
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Directories are passed over here, but the walk still goes into them. A link to a regular
        // file counts as one, because is_regular_file follows links.
        if (!it->is_regular_file(ec) || ec)
            continue;
        // Compares the files themselves, not their paths, so the list is left out however its path
        // was spelled.
        if (fs::equivalent(it->path(), output, ec) || fs::equivalent(it->path(), SignaturePath(output), ec))
            continue;
        // On a first run the list and its signature do not exist yet and equivalent sets ec; that
        // is no failure of the walk.
        ec.clear();
        SourceFile file{it->path(), {}, 0};
        std::u16string name;
        if (!fw::PathToText(it->path().lexically_relative(root), name)) {
            error = ShowPath(it->path()) + ": the name is not valid text";
            return false;
        }
        // Gives the same names on each platform: "data/maps/a.bin" becomes "data\maps\a.bin".
        std::replace(name.begin(), name.end(), u'/', u'\\');
        file.name = std::move(name);
        // A size that cannot be read ends the walk through the shared error report below, so a
        // file is not silently missing from the list.
        file.size = it->file_size(ec);
        if (ec)
            break;
        files.push_back(std::move(file));
    }
    if (ec) {
        error = ShowPath(root) + ": " + ec.message();
        return false;
    }
    // A directory walk has no fixed order; sorting makes the same tree give the same sequence. The
    // comparison is by UTF-16 unit, so "B.txt" comes before "a.txt".
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    return true;
}

} // namespace

// Collects the files, hashes them one by one and writes the list at the end. Nothing is written
// before the last file is done, so an unreadable file leaves an earlier list in place. A key
// decides whether the result is a signed list with a trailer or a bare manifest.
int MakeCommand(const fs::path& directory, const fs::path& output, const fs::path& key, const TrailerOptions& options)
{
    std::error_code ec;
    if (!fs::is_directory(directory, ec))
        return Fail(ShowPath(directory) + ": not a directory");
    std::string error;
    // The key and the trailer's options are checked first, so that a bad one leaves every file as it was.
    std::optional<fw::P256KeyPair> signingKey;
    if (!key.empty() && !(signingKey = LoadPrivateKey(key, error)))
        return Fail(error);
    ListTrailer trailer;
    if (signingKey && !NewTrailer(options, VerifiedTrailer(output, signingKey->point), trailer, error))
        return Fail(error);
    std::vector<SourceFile> files;
    if (!CollectFiles(directory, output, files, error))
        return Fail(error);

    // Summed before hashing starts, so that progress can be shown against the whole.
    uintmax_t totalBytes = 0;
    for (const SourceFile& file : files)
        totalBytes += file.size;
    Progress progress(files.size(), totalBytes);

    ManifestWriter writer;
    for (const SourceFile& file : files) {
        const std::string shown = ShowPath(file.path);
        // The limit is 2147483647 bytes; one byte more is refused here, before time is spent on
        // reading it.
        if (file.size > 0x7fffffffu)
            return Fail(shown + ": " + std::to_string(file.size) + " bytes; the manifest holds files below 2 GiB only");
        std::u16string text;
        fw::PathToText(file.path, text);
        fw::FileStatus status;
        // A signed list also gives each file's SHA-256, from the same read.
        fw::CSha256 sha256;
        // Left empty without a key, as a bare manifest has no place for a SHA-256. When set, it
        // refers to this round's sha256, which outlives the CMD5 constructor it is passed to.
        std::function<void(const uint8_t*, size_t)> alsoHash;
        if (signingKey)
            alsoHash = [&sha256](const uint8_t* data, size_t count) { sha256.Update(data, count); };
        const CMD5 md5(text, status, [&progress](size_t bytes) { progress.BytesHashed(bytes); }, alsoHash);
        const std::u16string digest = md5.GetHexDigest();
        // An MD5 is 16 bytes, or 32 hex digits; another length is how a failed read shows.
        if (digest.size() != 32)
            return Fail(shown + ": cannot be read");
        // Size and time come from the status filled in by the hashing read, not from the earlier
        // walk, so they belong with the digest.
        error = writer.Add(file.name, status.size, status.modified, digest);
        if (!error.empty())
            return Fail(shown + ": " + error);
        if (signingKey) {
            const auto strong = sha256.Final();
            if (!strong)
                return Fail(shown + ": the platform could not compute its SHA-256");
            // Added only once the writer has taken the entry, which keeps the two in step: hash
            // number i belongs to entry number i.
            trailer.sha256.push_back(*strong);
        }
        progress.FileDone();
    }
    progress.Finish();

    // The trailer goes straight after the manifest's bytes, and the signing step gets both
    // together.
    std::vector<uint8_t> bytes = writer.Bytes();
    if (signingKey) {
        const std::vector<uint8_t> tail = TrailerBytes(trailer);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        if (!WriteSignedList(output, bytes, *signingKey, error))
            return Fail(error);
    } else if (!WriteAtomically(output, bytes, error)) {
        return Fail(error);
    }
    std::fprintf(stderr, "patchlist: %zu files written to %s\n", writer.Count(), ShowPath(output).c_str());
    if (signingKey)
        std::fprintf(stderr, "patchlist: channel \"%s\", version %llu, expires %s; signature written to %s\n",
                     trailer.channel.c_str(), static_cast<unsigned long long>(trailer.version),
                     UtcText(trailer.expires, true).c_str(), ShowPath(SignaturePath(output)).c_str());
    return 0;
}
