// What the program remembers, in a file beside it. POSIX code only.
#include "../Remembered.h"

#include "../File.h"
#include "../System.h"
#include "NativePath.h"

#include <fstream>
#include <map>
#include <sstream>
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
    std::string error;
    if (!WriteNewFile(temporary, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, false, error) ||
        !RenameFile(temporary, path, true, error)) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace fw
