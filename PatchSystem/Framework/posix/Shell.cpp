// Starting a program with posix_spawn, and a program held open from its check to its start. POSIX
// code only.
#include "../Shell.h"

#include "../CommandLine.h"
#include "../Utf.h"
#include "NativePath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fw {

namespace {

// `program` as argv[0] and `parameters` split by the Windows rules; false for text that is not
// valid UTF-16.
bool ArgumentsOf(const std::string& program, const std::u16string& parameters, std::vector<std::string>& arguments)
{
    arguments = {program};
    for (const std::u16string& argument : SplitArguments(parameters)) {
        std::string text;
        if (!Utf16ToUtf8(argument, text))
            return false;
        arguments.push_back(text);
    }
    return true;
}

// Spawns `file` with `arguments`; 0 or the error number.
int Spawn(const std::string& file, std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    return ::posix_spawn(&child, file.c_str(), nullptr, nullptr, argv.data(), environ);
}

} // namespace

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
    std::vector<std::string> arguments;
    return ArgumentsOf(program, parameters, arguments) && Spawn(program, arguments) == 0;
}

struct CHeldProgram::State {
    int fd = -1;
    std::string program;
    struct stat opened {};
};

CHeldProgram::CHeldProgram() : state_(std::make_unique<State>()) {}

CHeldProgram::~CHeldProgram()
{
    if (state_->fd >= 0)
        ::close(state_->fd);
}

bool CHeldProgram::Open(const std::u16string& path, std::string& error)
{
    if (!ToNativePath(path, state_->program)) {
        error = "the path cannot be a file name here";
        return false;
    }
    // Never through a link; close-on-exec, so the started program does not inherit it.
    state_->fd = ::open(state_->program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (state_->fd < 0) {
        error = errno == ELOOP ? "it is a link" : errno == ENOENT ? "there is no such file" : std::strerror(errno);
        return false;
    }
    if (::fstat(state_->fd, &state_->opened) != 0 || !S_ISREG(state_->opened.st_mode)) {
        error = "it is not a regular file";
        return false;
    }
    return true;
}

long long CHeldProgram::Read(void* buffer, size_t count)
{
    for (;;) {
        const ssize_t n = ::read(state_->fd, buffer, count);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool CHeldProgram::Start(const std::u16string& parameters, std::string& error)
{
    // A file written while it was read has another size or change time now: it is not started.
    struct stat now {};
    if (::fstat(state_->fd, &now) != 0 || now.st_size != state_->opened.st_size ||
        now.st_ctim.tv_sec != state_->opened.st_ctim.tv_sec || now.st_ctim.tv_nsec != state_->opened.st_ctim.tv_nsec ||
        now.st_mtim.tv_sec != state_->opened.st_mtim.tv_sec || now.st_mtim.tv_nsec != state_->opened.st_mtim.tv_nsec) {
        error = "the file changed while it was checked";
        return false;
    }
    if ((now.st_mode & S_IXUSR) == 0)
        ::fchmod(state_->fd, now.st_mode | S_IXUSR | S_IXGRP | S_IXOTH);
    std::vector<std::string> arguments;
    if (!ArgumentsOf(state_->program, parameters, arguments)) {
        error = "the parameters are not text";
        return false;
    }
    // The program is started from the descriptor that was read: the kernel takes the file this
    // name refers to in the launcher before the descriptor closes at the start. A file that is
    // open for writing anywhere does not start at all (ETXTBSY), and once started it cannot be
    // written.
    const int failed = Spawn("/proc/self/fd/" + std::to_string(state_->fd), arguments);
    if (failed != 0) {
        error = std::strerror(failed);
        return false;
    }
    return true;
}

} // namespace fw
