// The files of a tree that a list is made of.
#include "TreeFiles.h"

#include "KeyFiles.h"
#include "Output.h"

#include "../../../Framework/Path.h"

#include <algorithm>

namespace fs = std::filesystem;

// Whether `path` is one of the files the tool keeps beside the list `output`: its lock, a
// temporary file of a run (this one's or another's), or a signature from an earlier layout.
bool BesideTheList(const fs::path& path, const fs::path& output)
{
    std::error_code ec;
    fs::path lock = output;
    lock += ".lock";
    if (fs::equivalent(path, SignaturePath(output), ec) || fs::equivalent(path, lock, ec))
        return true;
    const std::string temporary = output.filename().string() + ".tmp-";
    return path.filename().string().rfind(temporary, 0) == 0 && fs::equivalent(path.parent_path(), output.parent_path(), ec);
}

// Every regular file under `root`, sorted by name, leaving out the list being written and what
// the tool keeps beside it.
bool CollectFiles(const fs::path& root, const fs::path& output, std::vector<SourceFile>& files, std::string& error)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || ec)
            continue;
        if (fs::equivalent(it->path(), output, ec) || BesideTheList(it->path(), output))
            continue;
        ec.clear();
        SourceFile file{it->path(), {}, 0};
        std::u16string name;
        if (!fw::PathToText(it->path().lexically_relative(root), name)) {
            error = ShowPath(it->path()) + ": the name is not valid text";
            return false;
        }
        std::replace(name.begin(), name.end(), u'/', u'\\');
        file.name = std::move(name);
        file.size = it->file_size(ec);
        if (ec)
            break;
        files.push_back(std::move(file));
    }
    if (ec) {
        error = ShowPath(root) + ": " + ec.message();
        return false;
    }
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    return true;
}

