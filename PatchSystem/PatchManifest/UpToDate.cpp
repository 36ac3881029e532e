// The up-to-date check.
#include "UpToDate.h"

#include "EntryName.h"
#include "digest/MD5.h"

#include "../Framework/CFile.h"

#include <functional>

bool IsFileUpToDate(const ManifestEntry& entry, const std::u16string& directory, const fw::Sha256Digest* sha256)
{
    if (!IsSafeEntryName(entry.name))
        return false;
    const std::u16string path = JoinPath(directory, entry.name);
    fw::CFileStatus exists;
    if (!fw::CFile::GetStatus(path, exists))
        return false;
    fw::FileStatus status;
    fw::CSha256 strong;
    std::function<void(const uint8_t*, size_t)> alsoHash;
    if (sha256)
        alsoHash = [&strong](const uint8_t* data, size_t count) { strong.Update(data, count); };
    const CMD5 md5(path, status, {}, alsoHash);
    const std::u16string digest = md5.GetHexDigest();
    if (digest.empty()) // the status query failed: no size to compare
        return false;
    if (entry.size != status.size || entry.md5 != digest)
        return false;
    // A file of the right size and MD5 that is not the one the list signed (an MD5 twin) is stale.
    return !sha256 || strong.Final() == *sha256;
}
