// System services over POSIX. POSIX code only.
#include "../System.h"

#include "../Utf.h"
#include "NativePath.h"
#include "WriteAll.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

// Serves the program's small needs from the system: its own path, folders, output, arguments and
// local time. The functions are independent and keep no state of their own; text crosses between
// UTF-16 and the system's UTF-8 on the way. Restricting the library search does nothing here.
void RestrictLibrarySearch() {}

std::u16string ProgramFileName()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    std::u16string path;
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
    // counts as cut and gives an empty result.
    if (length <= 0 || length == static_cast<ssize_t>(sizeof buffer) || !Utf8ToUtf16({buffer, static_cast<size_t>(length)}, path))
        return {};
    return path;
}

std::u16string RemoveFileSpec(const std::u16string& path)
{
    const size_t last = path.find_last_of(u"/\\");
    if (last == std::u16string::npos)
        return {};
    // The root keeps its slash: "/a" gives "/", while "/opt/a" gives "/opt".
    return path.substr(0, last == 0 ? 1 : last);
}

bool MakeDirectory(const std::u16string& path)
{
    std::string native;
    // Makes one level only; a missing parent or an existing folder gives false.
    return ToNativePath(path, native) && ::mkdir(native.c_str(), 0777) == 0;
}

void ShowProgramText(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void WriteStandardError(const std::string& text)
{
    std::fflush(stderr); // what the runtime holds goes first, in order
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

bool IsStandardErrorTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::vector<std::filesystem::path> ProgramArguments(int argc, char** argv)
{
    // Skips the program's name; with argc 0 the range is empty instead of starting past its end.
    return std::vector<std::filesystem::path>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::u16string AnsiToText(const char* text)
{
    return Widen(text);
}

void PrintLine(const std::u16string& line)
{
    std::fputs(Utf16ToUtf8Lossy(line).c_str(), stdout);
    std::fflush(stdout);
}

int64_t LocalOffsetSeconds(int64_t utc)
{
    const time_t instant = static_cast<time_t>(utc);
    struct tm local {};
    // Seconds east of UTC at that instant, summer time included: 3600 for one hour ahead. An
    // instant that cannot be converted gives 0.
    return ::localtime_r(&instant, &local) ? local.tm_gmtoff : 0;
}

} // namespace fw
