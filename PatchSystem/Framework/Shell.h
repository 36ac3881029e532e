// Starting another program. Portable interface; bodies in win32/ and posix/Shell.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace fw {

// Starts the program at `path` with the verb "open", `parameters` as its command line, an empty
// working directory and the normal show state, without waiting for it. False when it did not
// start. On POSIX the program is started directly (never through a shell) with `parameters`
// split by the Windows rules, and made executable first if it is not.
bool ShellOpen(const std::u16string& path, const std::u16string& parameters);

// A program file held open from the moment it is read until it has started, so that the bytes
// that were checked are the bytes that start. On Windows the handle shares neither writing nor
// deleting, so nobody can change, replace or rename the file while it is held, and the start
// goes through the shell as ShellOpen's does. On POSIX the file is opened without following a
// link, and the program is started from the open descriptor itself; a file that was changed
// while it was read (its size or change time moved) is not started.
class CHeldProgram {
public:
    CHeldProgram();
    ~CHeldProgram();
    CHeldProgram(const CHeldProgram&) = delete;
    CHeldProgram& operator=(const CHeldProgram&) = delete;

    // Opens the regular file at `path`. False, with a few words in `error`, when nothing is
    // there, it is not a regular file (or is a link, on POSIX), or it is open for writing
    // elsewhere (Windows).
    bool Open(const std::u16string& path, std::string& error);
    // Reads the next `count` bytes at most: how many arrived, 0 at the end, -1 on an error.
    long long Read(void* buffer, size_t count);
    // Starts the held program with `parameters`, as ShellOpen does. False with a few words in
    // `error` when it did not start, or when the file is not the one that was read.
    bool Start(const std::u16string& parameters, std::string& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace fw
