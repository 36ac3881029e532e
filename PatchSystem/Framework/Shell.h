// Starting another program. Portable interface; bodies in win32/ and posix/Shell.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fw {

// Starts the program at `path` with the verb "open", `parameters` as its command line, an empty
// working directory and the normal show state, without waiting for it. False when it did not
// start. On POSIX the program is started directly (never through a shell) with `parameters`
// split by the Windows rules, and made executable first if it is not.
bool ShellOpen(const std::u16string& path, const std::u16string& parameters);

// A program file held from the moment it is read (or written) until it has started, so that the
// bytes that were checked are the bytes that start, and read only once on the way.
// - On Windows the file is opened itself (a link or other reparse point is refused, never
//   followed) with a handle that shares neither writing nor deleting, so nobody can change,
//   replace or rename it while it is held; the start goes through the shell as ShellOpen's does.
// - On POSIX the file is held by a read-only descriptor (opened without following a link), and
//   starts as itself, from its own path, so that it knows where it is: only when the file held
//   is unchanged (its size and times) and its path still leads to that very file (the same device
//   and inode, not a link). What remains is the moment between that last look and the system's
//   own open of the path: the launcher runs as the player there, so only the player's own
//   processes could use it, and they can already run anything as the player.
class CFile;
class CHeldProgram {
public:
    CHeldProgram();
    ~CHeldProgram();
    CHeldProgram(const CHeldProgram&) = delete;
    CHeldProgram& operator=(const CHeldProgram&) = delete;

    // Opens the regular file at `path`. False, with a few words in `error`, when nothing is
    // there, it is not a regular file or is a link, or (Windows) it is open for writing elsewhere.
    bool Open(const std::u16string& path, std::string& error);
    // Reads the next `count` bytes at most: how many arrived, 0 at the end, -1 on an error.
    long long Read(void* buffer, size_t count);

    // The other way to a held program: the file a download writes with a CFile. BeginWritten is
    // told its size before the first byte, Append every byte in order, and CFile::ReplaceAndClose
    // then hands the renamed file over (NoteWritten, HoldWritten). False from HoldWritten, with a
    // few words in `error`, when the file cannot be held as written.
    void BeginWritten(long long size);
    void Append(const uint8_t* data, size_t count);
    void NoteWritten(intptr_t handle);
    bool HoldWritten(const std::u16string& path, std::string& error);

    // Whether a file is held (opened, or written and handed over).
    bool Held() const;
    // Starts the held program with `parameters`, as ShellOpen does. False with a few words in
    // `error` when it did not start (the system refused, or the program could not be executed),
    // or when what is held is not whole or is no longer what was read.
    bool Start(const std::u16string& parameters, std::string& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace fw
