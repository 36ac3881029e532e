// The failure line, paths as text, and the tool's files read and written whole.
#include "Output.h"


#include "../../../Framework/CFile.h"
#include "../../../Framework/File.h"
#include "../../../Framework/Path.h"
#include "../../../Framework/System.h"
#include "../../../Framework/Utf.h"

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <cstdio>

namespace fs = std::filesystem;

int Fail(const std::string& message)
{
    // The one line of a failure is written past the runtime's buffer, so that it cannot be lost
    // when the process ends right after it.
    fw::WriteStandardError("patchlist: " + message + "\n");
    return 1;
}

std::string ShowPath(const std::filesystem::path& path)
{
    std::u16string text;
    fw::PathToText(path, text);
    return fw::Utf16ToUtf8Lossy(text);
}

void PrintNotes(const std::vector<std::string>& notes)
{
    for (const std::string& note : notes)
        std::fprintf(stderr, "patchlist: %s\n", note.c_str());
}

bool WriteTemporary(const fs::path& output, const std::vector<uint8_t>& bytes, bool ownerOnly, fs::path& temporary,
                    std::string& error)
{
    // The temporary file is this run's alone: a name no other run picks, created only where
    // nothing is (a link planted there is never followed), and removed only by this run.
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        temporary = output;
        temporary += ".tmp-" + std::to_string(fw::CurrentProcessId()) + "-" + std::to_string(random() % 1000000);
        if (fw::WriteNewFile(temporary, bytes, ownerOnly, error))
            return true;
        std::error_code ec;
        if (attempt == 9 || !fs::exists(fs::symlink_status(temporary, ec))) {
            error = ShowPath(temporary) + ": " + error;
            return false;
        }
    }
}

void RemoveTemporary(const fs::path& temporary)
{
    std::u16string text;
    if (fw::PathToText(temporary, text))
        fw::RemoveFile(text);
}

bool WriteAtomically(const fs::path& output, const std::vector<uint8_t>& bytes, std::string& error, bool ownerOnly,
                     bool replace)
{
    fs::path temporary;
    if (!WriteTemporary(output, bytes, ownerOnly, temporary, error))
        return false;
    if (!fw::RenameFile(temporary, output, replace, error)) {
        error = ShowPath(output) + (replace ? ": cannot be replaced: " : ": ") + error;
        RemoveTemporary(temporary);
        return false;
    }
    return true;
}

bool ReadWholeFile(const fs::path& path, uintmax_t limit, std::vector<uint8_t>& bytes, std::string& error)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = ShowPath(path) + ": is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = ShowPath(path) + ": cannot be opened";
        return false;
    }
    const uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > limit) {
        error = ShowPath(path) + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.size() > limit) {
        error = ShowPath(path) + ": cannot be read";
        return false;
    }
    return true;
}
