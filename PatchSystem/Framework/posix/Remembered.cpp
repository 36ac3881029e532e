// What the program remembers, in the player's state folder. POSIX code only.
#include "../Remembered.h"

#include "../File.h"
#include "../Utf.h"
#include "StateFolder.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fw {

namespace {

// The store's path; empty when there is no state folder, or one that cannot be trusted (`untrusted`
// then says why).
std::string StorePath(const std::u16string& product, std::string* untrusted = nullptr)
{
    const std::string folder = ProductStateFolder(product, false, untrusted);
    return folder.empty() ? std::string() : folder + "/launcher-memory";
}

// Every "name=value" line of the store; false when it is there but cannot be read.
bool Load(const std::string& path, std::map<std::string, std::string>& values, bool& found)
{
    found = false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return errno == ENOENT;
    found = true;
    std::string bytes;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return false;
    std::istringstream lines(bytes);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

} // namespace

RememberedText CRememberedValues::Read(const std::string& name) const
{
    std::string untrusted;
    const std::string path = StorePath(product_, &untrusted);
    if (path.empty())
        return untrusted.empty() ? RememberedText{} : RememberedText{RememberedText::State::Unreadable, {}};
    std::map<std::string, std::string> values;
    bool found = false;
    if (!Load(path, values, found))
        return {RememberedText::State::Unreadable, {}};
    const auto value = values.find(name);
    if (value == values.end())
        return {};
    return {RememberedText::State::Text, value->second};
}

bool CRememberedValues::Write(const std::string& name, const std::string& value) const
{
    const std::string path = StorePath(product_);
    std::map<std::string, std::string> values;
    bool found = false;
    // A store that is there but cannot be read is never replaced by one that lost its other values.
    if (path.empty() || ProductStateFolder(product_, true).empty() || !Load(path, values, found))
        return false;
    values[name] = value;
    std::ostringstream text;
    for (const auto& [key, content] : values)
        text << key << '=' << content << '\n';
    const std::string bytes = text.str();

    std::string error;
    return CommitFile(path, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, true, true, error);
}

bool CRememberedValues::Trusted(std::string& why) const
{
    ProductStateFolder(product_, false, &why);
    return why.empty();
}

std::u16string CRememberedValues::Where() const
{
    std::u16string where;
    return Utf8ToUtf16(StorePath(product_), where) ? where : std::u16string();
}

} // namespace fw
