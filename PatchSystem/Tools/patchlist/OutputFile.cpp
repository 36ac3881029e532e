// Reading and writing the tool's files whole.
#include "Commands.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

bool WriteAtomically(const fs::path& output, const std::vector<uint8_t>& bytes, std::string& error)
{
    fs::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            error = ShowPath(output) + ": cannot be written";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, output, ec);
    if (ec) {
        error = ShowPath(output) + ": cannot be replaced: " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

bool ReadWholeFile(const fs::path& path, uintmax_t limit, std::vector<uint8_t>& bytes, std::string& error)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = ShowPath(path) + ": is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = ShowPath(path) + ": cannot be opened";
        return false;
    }
    const uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > limit) {
        error = ShowPath(path) + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.size() > limit) {
        error = ShowPath(path) + ": cannot be read";
        return false;
    }
    return true;
}
