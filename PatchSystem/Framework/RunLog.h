// The program's run log: each run appends one record of what it did, for support. One file of at
// most LOG_MAX_BYTES; when a record would pass that, the file becomes the one older file kept and
// a new one begins. Appending never fails a run: it only says whether it worked.
// The log lives where only administrators (on POSIX, the player) can write, and players can read:
// on Windows "%ProgramData%\<product>\launcher.log" in a folder the program makes with
// administrators-only write rights and uses only when Administrators, SYSTEM or the account it
// runs as own it; on POSIX "<state>/<product>/launcher.log" beside the program's memory. The file
// is never written through a link: each record replaces the log with a new file, created new and
// renamed over the name.
// Portable interface and rotation in RunLog.cpp; the folder and the reading of the old log in
// win32/RunLog.cpp and posix/RunLog.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace fw {

inline constexpr size_t LOG_MAX_BYTES = 256 * 1024;

class CRunLog {
public:
    // `product`: letters, digits, blanks, ".", "_" and "-".
    explicit CRunLog(std::u16string product) : product_(std::move(product)) {}

    // Appends `record` (UTF-8 lines); false when the log cannot be written, and then nothing
    // else has changed.
    bool Append(const std::string& record) const;
    // The log's path, or empty when it has no place.
    std::u16string Where() const;

private:
    std::u16string product_;
};

// The platform's half. The log's folder, made when missing and checked when it is there; nothing
// when it cannot be used.
std::optional<std::filesystem::path> RunLogFolder(const std::u16string& product, bool make);
// The whole of the file at `path` when it is a plain file of at most `limit` bytes, read without
// following a link; nothing when there is none, it is something else, or it cannot be read.
std::optional<std::string> ReadPlainFile(const std::filesystem::path& path, size_t limit);
// Removes the name `path` itself (never what a link leads to); true when nothing is there after.
bool RemoveName(const std::filesystem::path& path);

} // namespace fw
