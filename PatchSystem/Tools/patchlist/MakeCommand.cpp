// patchlist make: a manifest of every regular file under a directory.
#include "Commands.h"
#include "Progress.h"

#include "../../Framework/File.h"
#include "../../Framework/Path.h"
#include "../../Framework/Utf.h"
#include "../../Launch/manifest/ManifestWriter.h"
#include "../../Launch/verify/MD5.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SourceFile {
    fs::path path;
    std::u16string name; // relative, "\" between its parts
    uintmax_t size;
};

int Fail(const std::string& message)
{
    std::fprintf(stderr, "patchlist: %s\n", message.c_str());
    return 1;
}

// Every regular file under `root`, sorted by name, leaving out `skip` (the list being written).
bool CollectFiles(const fs::path& root, const fs::path& skip, std::vector<SourceFile>& files, std::string& error)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || ec)
            continue;
        if (fs::equivalent(it->path(), skip, ec))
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

// Writes `bytes` beside `output` first, then moves the finished file into place.
bool WriteAtomically(const fs::path& output, const std::vector<uint8_t>& bytes, std::string& error)
{
    fs::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            error = ShowPath(output) + ": cannot be written";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, output, ec);
    if (ec) {
        fs::remove(temporary, ec);
        error = ShowPath(output) + ": cannot be replaced: " + ec.message();
        return false;
    }
    return true;
}

} // namespace

int MakeCommand(const fs::path& directory, const fs::path& output)
{
    std::error_code ec;
    if (!fs::is_directory(directory, ec))
        return Fail(ShowPath(directory) + ": not a directory");
    std::vector<SourceFile> files;
    std::string error;
    if (!CollectFiles(directory, output, files, error))
        return Fail(error);

    uintmax_t totalBytes = 0;
    for (const SourceFile& file : files)
        totalBytes += file.size;
    Progress progress(files.size(), totalBytes);

    ManifestWriter writer;
    for (const SourceFile& file : files) {
        const std::string shown = ShowPath(file.path);
        if (file.size > 0x7fffffffu)
            return Fail(shown + ": " + std::to_string(file.size) + " bytes; the manifest holds files below 2 GiB only");
        std::u16string text;
        fw::PathToText(file.path, text);
        fw::FileStatus status;
        const CMD5 md5(text, status, [&progress](size_t bytes) { progress.BytesHashed(bytes); });
        const std::u16string digest = md5.GetHexDigest();
        if (digest.size() != 32)
            return Fail(shown + ": cannot be read");
        error = writer.Add(file.name, status.size, status.modified, digest);
        if (!error.empty())
            return Fail(shown + ": " + error);
        progress.FileDone();
    }
    progress.Finish();

    if (!WriteAtomically(output, writer.Bytes(), error))
        return Fail(error);
    std::fprintf(stderr, "patchlist: %zu files written to %s\n", writer.Count(), ShowPath(output).c_str());
    return 0;
}
