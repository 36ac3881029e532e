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

// The conversion is lossy, so the result suits messages and option values, not opening the file
// again.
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
    if (fw::WriteTemporaryFile(output, bytes, ownerOnly, temporary, error))
        return true;
    // For a bare file name both the folder and the slash are left out, and the reason stands
    // alone.
    error = ShowPath(output.parent_path()) + (output.has_parent_path() ? "/" : "") + error;
    return false;
}

void RemoveTemporary(const fs::path& temporary)
{
    std::u16string text;
    // A path that has no text form is skipped silently, since there is no result to report it
    // through.
    if (fw::PathToText(temporary, text))
        fw::RemoveFile(text);
}

bool WriteAtomically(const fs::path& output, const std::vector<uint8_t>& bytes, std::string& error, bool ownerOnly,
                     bool replace)
{
    if (fw::CommitFile(output, bytes, ownerOnly, replace, error))
        return true;
    error = ShowPath(output) + ": " + error;
    return false;
}

bool ReadWholeFile(const fs::path& path, uintmax_t limit, std::vector<uint8_t>& bytes, std::string& error)
{
    std::error_code ec;
    // Asked before opening, because on some platforms a directory opens as a stream and only
    // reading it fails.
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
    // Refuses an oversized file before it is read into memory. Where the size cannot be had, as
    // for a pipe, `ec` is set and the limit is applied after reading.
    if (!ec && size > limit) {
        error = ShowPath(path) + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Counted again because the file may have grown since its size was asked. Exactly `limit`
    // bytes still pass; on failure `bytes` keeps what was read.
    if (in.bad() || bytes.size() > limit) {
        error = ShowPath(path) + ": cannot be read";
        return false;
    }
    return true;
}
