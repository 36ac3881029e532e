// The publishing tool's commands. Each returns the process exit code: 0 done, 1 failed.
#pragma once

#include "../../Framework/Signature.h"
#include "../../PatchManifest/ManifestReader.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Writes the manifest of `directory` to `output`; with a `key`, its signature beside it too.
int MakeCommand(const std::filesystem::path& directory, const std::filesystem::path& output,
                const std::filesystem::path& key);
int ShowCommand(const std::filesystem::path& manifest, bool json);
// Exit code 0 only when every file of the manifest is up to date under `directory`.
int CheckCommand(const std::filesystem::path& directory, const std::filesystem::path& manifest);

// Reads and parses a list.bin; false after one line on standard error.
bool LoadManifest(const std::filesystem::path& manifest, std::vector<ManifestEntry>& entries);
// Writes "patchlist: <message>" as one line on standard error; returns exit code 1.
int Fail(const std::string& message);
// A path as UTF-8 for messages.
std::string ShowPath(const std::filesystem::path& path);

// NAME.key (private, readable by its owner only) and NAME.pub; never replaces either.
int KeygenCommand(const std::filesystem::path& name);
// LIST.sig beside `list`, signed with the private key in `key`.
int SignCommand(const std::filesystem::path& list, const std::filesystem::path& key);
// Exit code 0 only when the signature beside `list` is valid for the public key in `pub`.
int VerifyCommand(const std::filesystem::path& list, const std::filesystem::path& pub);

// The signature file that belongs beside a manifest: "<manifest>.sig".
std::filesystem::path SignaturePath(const std::filesystem::path& manifest);
// The private key in a PEM file; nothing, with the reason in `error`, when it cannot be used.
std::optional<fw::P256KeyPair> LoadPrivateKey(const std::filesystem::path& key, std::string& error);
// The DER signature of `bytes` by `key`, checked against the key's own public point.
bool SignBytes(const fw::P256KeyPair& key, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& signature,
               std::string& error);
// Writes `bytes` to a temporary file beside `output`, then moves it over `output`. On failure
// `output` is as it was and no temporary file is left.
bool WriteAtomically(const std::filesystem::path& output, const std::vector<uint8_t>& bytes, std::string& error);
// Reads a whole file of at most `limit` bytes; false with the reason in `error`.
bool ReadWholeFile(const std::filesystem::path& path, uintmax_t limit, std::vector<uint8_t>& bytes,
                   std::string& error);
