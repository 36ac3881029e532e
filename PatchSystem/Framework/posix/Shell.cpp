// Starting a program with posix_spawn, and a program held from its check to its start (a sealed
// copy in memory, or the file's own descriptor). POSIX code only.
#include "../Shell.h"

#include "../CommandLine.h"
#include "../Utf.h"
#include "NativePath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

// Spawns `file` with `arguments`; 0 or the error number. `keepOpen`, when not negative, is a
// close-on-exec descriptor that the child keeps across its start (a script's interpreter opens
// the program through it).
int Spawn(const std::string& file, std::vector<std::string>& arguments, int keepOpen = -1)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    // A descriptor duplicated onto itself loses close-on-exec in the child alone.
    int failed = keepOpen >= 0 ? ::posix_spawn_file_actions_adddup2(&actions, keepOpen, keepOpen) : 0;
    pid_t child = 0;
    if (failed == 0)
        failed = ::posix_spawn(&child, file.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return failed;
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
    int fd = -1;   // the file itself, read-only
    int copy = -1; // the in-memory copy, while it is filled and once it is sealed
    long long expected = 0; // the size the copy must reach
    long long copied = 0;
    bool copyFailed = false;
    std::string program;
    struct stat opened {};

    void StartCopy(long long size)
    {
        CloseDescriptor(copy);
        copied = 0;
        copyFailed = false;
        expected = size;
        // Larger programs, and systems without anonymous files, start from the file itself.
        if (size >= 0 && size <= IN_MEMORY_LIMIT)
            copy = ::memfd_create("Patch.exe", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    }
    void Copy(const uint8_t* data, size_t count)
    {
        if (copy < 0 || copyFailed)
            return;
        for (size_t done = 0; done < count;) {
            const ssize_t n = ::write(copy, data + done, count - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                copyFailed = true;
                return;
            }
            done += static_cast<size_t>(n);
        }
        copied += static_cast<long long>(count);
    }
};

CHeldProgram::CHeldProgram() : state_(std::make_unique<State>()) {}

CHeldProgram::~CHeldProgram()
{
    CloseDescriptor(state_->fd);
    CloseDescriptor(state_->copy);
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
    state_->StartCopy(state_->opened.st_size);
    return true;
}

long long CHeldProgram::Read(void* buffer, size_t count)
{
    for (;;) {
        const ssize_t n = ::read(state_->fd, buffer, count);
        if (n > 0)
            state_->Copy(static_cast<const uint8_t*>(buffer), static_cast<size_t>(n));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

void CHeldProgram::BeginWritten(long long size)
{
    CloseDescriptor(state_->fd);
    state_->StartCopy(size);
}

void CHeldProgram::Append(const uint8_t* data, size_t count)
{
    state_->Copy(data, count);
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
        CloseDescriptor(state_->copy);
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
    int program = state_->fd;
    if (state_->copy >= 0) {
        // The copy starts only whole and sealed: nothing can write, grow or shrink it any more.
        constexpr int SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
        if (state_->copyFailed || state_->copied != state_->expected ||
            state_->copied != static_cast<long long>(state_->opened.st_size) ||
            ::fcntl(state_->copy, F_ADD_SEALS, SEALS) != 0 || ::fchmod(state_->copy, 0755) != 0) {
            error = "its copy in memory is not whole";
            return false;
        }
        program = state_->copy;
    } else {
        // A file written while it was held has another size or change time now: it is not started.
        struct stat now {};
        if (::fstat(state_->fd, &now) != 0 || now.st_size != state_->opened.st_size ||
            now.st_ctim.tv_sec != state_->opened.st_ctim.tv_sec ||
            now.st_ctim.tv_nsec != state_->opened.st_ctim.tv_nsec ||
            now.st_mtim.tv_sec != state_->opened.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != state_->opened.st_mtim.tv_nsec) {
            error = "the file changed while it was checked";
            return false;
        }
        if ((now.st_mode & S_IXUSR) == 0)
            ::fchmod(state_->fd, now.st_mode | S_IXUSR | S_IXGRP | S_IXOTH);
    }
    // The kernel takes the file this name refers to in the launcher, and the child keeps the
    // descriptor open across the start. A file open for writing anywhere does not start at all
    // (ETXTBSY), and once started it cannot be written. An exec that fails (no such interpreter,
    // a format the system cannot run) is reported here, before anything counts as started.
    const int failed = Spawn("/proc/self/fd/" + std::to_string(program), arguments, program);
    if (failed != 0) {
        error = std::strerror(failed);
        return false;
    }
    return true;
}

} // namespace fw
