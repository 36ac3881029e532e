// Reading and writing the tool's files whole.
#include "Commands.h"

#include "../../Framework/CFile.h"
#include "../../Framework/File.h"
#include "../../Framework/Path.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

// Writes a new file beside the output and renames it into place. The output itself is not opened
// for writing, so a failed write leaves its old content alone. With `replace` off, the refusal to
// overwrite is left to the rename.
bool WriteAtomically(const fs::path& output, const std::vector<uint8_t>& bytes, std::string& error, bool ownerOnly,
                     bool replace)
{
    // The temporary file is ours alone: whatever has its name goes first (a planted link is
    // removed, never followed), and it is created only where nothing is.
    fs::path temporary = output;
    // Appended to the full name, so "files.lst" gives "files.lst.tmp" in the same directory and
    // the rename need not cross file systems.
    temporary += ".tmp";
    std::u16string text;
    int32_t code = 0;
    if (!fw::PathToText(temporary, text) || !fw::RemoveStaleFile(text, code)) {
        error = ShowPath(temporary) + ": is in the way and cannot be removed (system error " + std::to_string(code) + ")";
        return false;
    }
    if (!fw::WriteNewFile(temporary, bytes, ownerOnly, error)) {
        error = ShowPath(temporary) + ": " + error;
        return false;
    }
    if (!fw::RenameFile(temporary, output, replace, error)) {
        error = ShowPath(output) + (replace ? ": cannot be replaced: " : ": ") + error;
        // The output was not changed, so the finished temporary file is cleared away.
        fw::RemoveFile(text);
        return false;
    }
    return true;
}

bool ReadWholeFile(const fs::path& path, uintmax_t limit, std::vector<uint8_t>& bytes, std::string& error)
{
    std::error_code ec;
    // Some platforms open a directory as a stream and fail only on reading; asking first gives a
    // clear message.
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
    // Refuses a large file before loading it. If the size cannot be told, reading goes ahead and
    // the check below decides.
    if (!ec && size > limit) {
        error = ShowPath(path) + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The limit is tested again on what was read, since the file may have grown or its size been
    // unknown.
    if (in.bad() || bytes.size() > limit) {
        error = ShowPath(path) + ": cannot be read";
        return false;
    }
    return true;
}
