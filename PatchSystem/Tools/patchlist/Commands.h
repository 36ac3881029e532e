// The publishing tool's commands. Each returns the process exit code: 0 done, 1 failed.
#pragma once

#include "../../Launch/manifest/ManifestReader.h"

#include <filesystem>
#include <string>
#include <vector>

int MakeCommand(const std::filesystem::path& directory, const std::filesystem::path& output);
int ShowCommand(const std::filesystem::path& manifest, bool json);
// Exit code 0 only when every file of the manifest is up to date under `directory`.
int CheckCommand(const std::filesystem::path& directory, const std::filesystem::path& manifest);

// Reads and parses a list.bin; false after one line on standard error.
bool LoadManifest(const std::filesystem::path& manifest, std::vector<ManifestEntry>& entries);
// A path as UTF-8 for messages.
std::string ShowPath(const std::filesystem::path& path);
