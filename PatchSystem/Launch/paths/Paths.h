// The program directory, local paths of manifest names, and directory creation.
// None of these report failures.
#pragma once

#include <string>
#include <vector>

// The directory of the running program; a root keeps its separator ("C:\", "/").
std::u16string GetModuleDirectory();

// The program directory, "\" and `name` unchanged. Nothing is normalised or limited.
std::u16string GetLocalPath(const std::u16string& name);

// The directory part of `source`: everything before its last "/" or "\"; empty when it has none.
std::u16string RemoveFileName(const std::u16string& source);

// The directories that MakeDirectories tries, shortest first: every non-empty prefix that ends
// just before a "/" or "\", and last the whole path.
std::vector<std::u16string> DirectoryPrefixes(const std::u16string& path);

// Creates every directory along `path`, in the order of DirectoryPrefixes. Every result is
// ignored: an existing directory, a bare drive and a real failure are passed over alike.
void MakeDirectories(const std::u16string& path);
