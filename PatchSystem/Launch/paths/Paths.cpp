// Program directory and directory creation.
#include "Paths.h"

#include "../../Framework/System.h"
#include "../../PatchManifest/EntryName.h"

// Finds local paths beside the running program and creates the directories they need. GetLocalPath
// joins a name to the program directory, and MakeDirectories walks the prefixes that
// DirectoryPrefixes cuts from a path.
std::u16string GetModuleDirectory()
{
    return fw::RemoveFileSpec(fw::ProgramFileName());
}

std::u16string GetLocalPath(const std::u16string& name)
{
    return JoinPath(GetModuleDirectory(), name);
}

std::u16string RemoveFileName(const std::u16string& source)
{
    const size_t last = source.find_last_of(u"/\\");
    return last == std::u16string::npos ? std::u16string() : source.substr(0, last);
}

std::vector<std::u16string> DirectoryPrefixes(const std::u16string& path)
{
    std::vector<std::u16string> prefixes;
    // Runs one step past the last unit, so the end counts as a separator: "a/b/c" gives "a",
    // "a/b", "a/b/c".
    for (size_t position = 0; position <= path.size(); ++position) {
        if (position < path.size() && path[position] != u'/' && path[position] != u'\\')
            continue;
        // A leading separator would give an empty prefix.
        if (position > 0)
            prefixes.push_back(path.substr(0, position));
    }
    return prefixes;
}

void MakeDirectories(const std::u16string& path)
{
    // Parents come before children, as each directory needs its parent to exist.
    for (const std::u16string& prefix : DirectoryPrefixes(path))
        fw::MakeDirectory(prefix);
}
