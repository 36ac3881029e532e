// The files of a tree that a list is made of: every regular file under its folder, named as the
// list names them, leaving out the list and what the tool keeps beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct SourceFile {
    std::filesystem::path path;
    std::u16string name; // relative, "\" between its parts
    uintmax_t size;
};

// Whether `path` is one of the files the tool keeps beside the list `output`: its signature, its
// lock, or a temporary file of its own.
bool BesideTheList(const std::filesystem::path& path, const std::filesystem::path& output);

// Every regular file under `root`, sorted by name, leaving out the list `output` and what the tool
// keeps beside it; false with the reason in `error`.
bool CollectFiles(const std::filesystem::path& root, const std::filesystem::path& output, std::vector<SourceFile>& files,
                  std::string& error);
