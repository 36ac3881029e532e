// What every verb of patchlist shares about its output: the failure line, paths shown as text, and
// files read whole and written whole through a temporary file of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Writes "patchlist: <message>" as one line on standard error; returns exit code 1.
int Fail(const std::string& message);

// A path as UTF-8 for messages.
std::string ShowPath(const std::filesystem::path& path);

// Writes each of `notes` as a "patchlist: " line on standard error.
void PrintNotes(const std::vector<std::string>& notes);

// Manifests beyond 4 GiB cannot be described by their own size fields.
inline constexpr uintmax_t LIST_FILE_LIMIT = 0xffffffffu;

// Reads a whole file of at most `limit` bytes; false with the reason in `error`.
bool ReadWholeFile(const std::filesystem::path& path, uintmax_t limit, std::vector<uint8_t>& bytes,
                   std::string& error);

// Commits `bytes` as `output` (fw::CommitFile: a temporary file of its own beside it, synced, then
// moved over `output`, or without `replace` only where no `output` is, the folder synced). With
// `ownerOnly` nobody but its owner may read it. On failure `output` is as it was and this run's
// temporary file is gone; nobody else's is touched. The reason in `error` names `output`.
bool WriteAtomically(const std::filesystem::path& output, const std::vector<uint8_t>& bytes, std::string& error,
                     bool ownerOnly = false, bool replace = true);

// fw::WriteTemporaryFile, its reason naming the folder: the temporary file beside `output`.
bool WriteTemporary(const std::filesystem::path& output, const std::vector<uint8_t>& bytes, bool ownerOnly,
                    std::filesystem::path& temporary, std::string& error);

// Removes a temporary file of this run.
void RemoveTemporary(const std::filesystem::path& temporary);
