// The up-to-date check.
#include "UpToDate.h"

#include "EntryName.h"
#include "digest/MD5.h"

#include "../Framework/CFile.h"

bool IsFileUpToDate(const ManifestEntry& entry, const std::u16string& directory)
{
    if (!IsSafeEntryName(entry.name))
        return false;
    const std::u16string path = JoinPath(directory, entry.name);
    fw::CFileStatus exists;
    if (!fw::CFile::GetStatus(path, exists))
        return false;
    fw::FileStatus status;
    const CMD5 md5(path, status);
    const std::u16string digest = md5.GetHexDigest();
    if (digest.empty()) // the status query failed: no size to compare
        return false;
    return entry.size == status.size && entry.md5 == digest;
}
