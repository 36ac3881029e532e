// Starting a program with posix_spawn. POSIX code only.
#include "../Shell.h"

#include "../CommandLine.h"
#include "../Utf.h"
#include "NativePath.h"

#include <spawn.h>
#include <sys/stat.h>
#include <vector>

extern char** environ;

namespace fw {

bool ShellOpen(const std::u16string& path, const std::u16string& parameters)
{
    std::string program;
    if (!ToNativePath(path, program))
        return false;
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & S_IXUSR) == 0)
        ::chmod(program.c_str(), st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH);

    std::vector<std::string> arguments{program};
    for (const std::u16string& argument : SplitArguments(parameters)) {
        std::string text;
        if (!Utf16ToUtf8(argument, text)) // refuses text that is not valid UTF-16
            return false;
        arguments.push_back(text);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    return ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

} // namespace fw
