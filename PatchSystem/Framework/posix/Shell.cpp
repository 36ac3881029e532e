// Starting a program with posix_spawn, and a program held from its check to its start (the file's
// own descriptor, and its path looked at again before it starts as itself). POSIX code only.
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

void CloseDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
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
    int fd = -1; // the file itself, read-only, from its check to its start
    std::string program;
    struct stat opened {};
};

namespace {

// Whether two looks at a file saw the same file, unchanged: its identity, size and times.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

CHeldProgram::CHeldProgram() : state_(std::make_unique<State>()) {}

CHeldProgram::~CHeldProgram()
{
    CloseDescriptor(state_->fd);
}

bool CHeldProgram::Open(const std::u16string& path, std::string& error)
{
    CloseDescriptor(state_->fd);
    if (!ToNativePath(path, state_->program)) {
        error = "the path cannot be a file name here";
        return false;
    }
    // Never through a link; close-on-exec, so that no other program inherits it.
    state_->fd = ::open(state_->program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (state_->fd < 0) {
        error = errno == ELOOP ? "it is a link" : errno == ENOENT ? "there is no such file" : std::strerror(errno);
        return false;
    }
    if (::fstat(state_->fd, &state_->opened) != 0 || !S_ISREG(state_->opened.st_mode)) {
        CloseDescriptor(state_->fd);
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

void CHeldProgram::BeginWritten(long long)
{
    CloseDescriptor(state_->fd);
}

void CHeldProgram::Append(const uint8_t*, size_t)
{
    // The written file is judged by the pass that wrote it; what starts is that file, looked at again.
}

void CHeldProgram::NoteWritten(intptr_t handle)
{
    // The written file itself, read-only: the same file, opened again through its descriptor.
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    state_->fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (state_->fd >= 0 && ::fstat(state_->fd, &state_->opened) != 0)
        CloseDescriptor(state_->fd);
}

bool CHeldProgram::HoldWritten(const std::u16string& path, std::string& error)
{
    if (!ToNativePath(path, state_->program) || state_->fd < 0) {
        error = "the written file could not be opened again";
        return false;
    }
    return true;
}

bool CHeldProgram::Held() const
{
    return state_->fd >= 0;
}

bool CHeldProgram::Start(const std::u16string& parameters, std::string& error)
{
    if (state_->fd < 0) {
        error = "nothing is held";
        return false;
    }
    std::vector<std::string> arguments;
    if (!ArgumentsOf(state_->program, parameters, arguments)) {
        error = "the parameters are not text";
        return false;
    }
    // Written while it was held: another size or time now.
    struct stat held {};
    if (::fstat(state_->fd, &held) != 0 || !SameFile(held, state_->opened)) {
        error = "the file changed while it was checked";
        return false;
    }
    if ((held.st_mode & S_IXUSR) == 0) {
        if (::fchmod(state_->fd, held.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) != 0 || ::fstat(state_->fd, &held) != 0) {
            error = std::strerror(errno);
            return false;
        }
    }
    // The program starts as itself, from its own path, so that it knows where it is (its
    // /proc/self/exe, a script's $0). The name must still lead to the file that was checked, not a
    // link, another file or a changed one; what remains is the moment between this look and the
    // system's own open, a window only the player's own processes could use, which can already
    // run anything as the player.
    struct stat named {};
    if (::lstat(state_->program.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || !SameFile(named, held)) {
        error = "its path no longer leads to the file that was checked";
        return false;
    }
    // An exec that fails (no such interpreter, a format the system cannot run) is reported here,
    // before anything counts as started.
    const int failed = Spawn(state_->program, arguments);
    if (failed != 0) {
        error = std::strerror(failed);
        return false;
    }
    return true;
}

} // namespace fw
