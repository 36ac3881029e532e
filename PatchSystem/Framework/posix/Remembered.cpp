// What the program remembers, in a file beside it. POSIX code only.
#include "../Remembered.h"

#include "../System.h"
#include "NativePath.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

// The store beside the running program; empty when the program's own path is not known.
std::string StorePath(const std::u16string& product)
{
    const std::u16string directory = RemoveFileSpec(ProgramFileName());
    std::string native;
    if (directory.empty() || !ToNativePath(directory + u"/" + product + u".remembered", native))
        return {};
    return native;
}

// Every "name=value" line of the store; an unreadable store reads as empty.
std::map<std::string, std::string> Load(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

} // namespace

std::optional<std::string> CRememberedValues::Read(const std::string& name) const
{
    const std::string path = StorePath(product_);
    if (path.empty())
        return std::nullopt;
    const auto values = Load(path);
    const auto found = values.find(name);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

bool CRememberedValues::Write(const std::string& name, const std::string& value) const
{
    const std::string path = StorePath(product_);
    if (path.empty())
        return false;
    auto values = Load(path);
    values[name] = value;
    std::ostringstream text;
    for (const auto& [key, content] : values)
        text << key << '=' << content << '\n';
    const std::string bytes = text.str();

    // A new temporary file that nothing else has opened or linked, then one rename.
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const bool complete = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!complete || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace fw
