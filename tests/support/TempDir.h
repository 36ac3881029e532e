// A real temporary directory for one test, removed with everything in it when the test ends.
#pragma once

#include "Framework/Path.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TempDir {
public:
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path())
    {
        std::random_device random;
        root_ = parent / ("launch-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(root_);
        fw::PathToText(root_, rootText_);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    // The UTF-16 path of `name` inside the directory, joined with "\" as the launcher joins names;
    // the directory itself for an empty name.
    std::u16string Path(const std::u16string& name) const { return name.empty() ? rootText_ : rootText_ + u"\\" + name; }

    // Writes `bytes` to `name` (which may hold "/" or "\" separators) and returns its path.
    std::u16string Write(const std::string& name, const std::string& bytes) const
    {
        const std::u16string path = Path(std::u16string(name.begin(), name.end()));
        std::ofstream out(fw::TextToPath(path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The whole content of the file at `path`, or "<missing>".
    static std::string Read(const std::u16string& path)
    {
        std::ifstream in(fw::TextToPath(path), std::ios::binary);
        if (!in)
            return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root_;
    std::u16string rootText_;
};
