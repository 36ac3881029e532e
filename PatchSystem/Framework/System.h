// System services of the framework stand-in: the running program's file and arguments, path
// trimming, directory creation, terminals and ANSI text.
// Portable interface; bodies in win32/System.cpp and posix/System.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fw {

// From now on DLLs are loaded from the system folder only, never from the program's own folder or
// the current one. Every program calls it first, before anything loads a DLL. Nothing on POSIX.
void RestrictLibrarySearch();

// Full file name of the running program (on POSIX, for a program started from a sealed copy in
// memory, the path it was started as). Empty when the platform cannot tell.
std::u16string ProgramFileName();

// The platform's path trimming: removes the last separator and what follows it, but keeps
// the separator of a root ("C:\" on Windows, "/" on POSIX). A path without a separator
// becomes empty.
std::u16string RemoveFileSpec(const std::u16string& path);

// Creates one directory with default rights. False when it could not be made (it may exist).
bool MakeDirectory(const std::u16string& path);

// Writes `text` (UTF-8 on POSIX, the bytes as given on Windows) to standard error with the system's
// own writes, past the runtime's buffer, so that nothing of it waits in the process when it ends.
void WriteStandardError(const std::string& text);

// `text` (UTF-8) for whoever started the program from a command line: on its standard output, or,
// for a Windows program with no standard output of its own, the console of the command line it
// was started from; where there is neither, a box. For what a program is asked about its build.
void ShowProgramText(const std::string& text);

// True when standard error is an interactive terminal.
bool IsStandardErrorTerminal();

// The program's arguments as file-system paths, without the program name. On Windows they are
// taken from the wide command line, so names outside the ANSI code page come through intact.
std::vector<std::filesystem::path> ProgramArguments(int argc, char** argv);

// Text in the system's ANSI code page (UTF-8 on POSIX) as UTF-16.
std::u16string AnsiToText(const char* text);

// Writes `line` to standard output in the console's narrow text (CP949 on Windows, UTF-8 on POSIX).
void PrintLine(const std::u16string& line);

// How far the local time zone is ahead of UTC at the instant `utc` (seconds since 1970), in seconds.
int64_t LocalOffsetSeconds(int64_t utc);

} // namespace fw
