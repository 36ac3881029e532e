// The publishing tool's commands. Each returns the process exit code: 0 done, 1 failed.
#pragma once

#include <filesystem>

int MakeCommand(const std::filesystem::path& directory, const std::filesystem::path& output);
int ShowCommand(const std::filesystem::path& manifest, bool json);
