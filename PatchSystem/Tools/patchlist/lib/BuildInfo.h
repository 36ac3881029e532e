// A launcher build as its BUILDINFO describes it: where it fetches its list from and every setting
// that decides whether it accepts one, so that a list is judged as that launcher judges it.
#pragma once

#include "../../../Framework/Signature.h"
#include "../../../PatchManifest/signature/ListVerifier.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct BuildInfo {
    std::string name; // the file, for messages
    std::string version;
    std::string host;
    bool https = false;
    uint32_t port = 80;
    std::string authorityPem; // the one authority trusted over https; empty: the platform's own
    std::string channel;
    ListKeys keys;                    // release keys built in (none with root keys), the log, the witnesses
    std::vector<fw::P256Point> roots; // root keys: the list's key set names the release keys
    size_t rootThreshold = 1;
    uint64_t minListVersion = 0;
    uint64_t minKeySetVersion = 0;
    uint32_t manifestMaxBytes = 67108864;
    uint32_t listDeadlineSeconds = 60; // a BUILDINFO of a build before these settings: their defaults
    uint32_t logDeadlineSeconds = 30;
    uint32_t downloadFloor = 1024;
    std::string product;
    std::string logPath = "/log/"; // where its launcher reads the release log's tiles on the patch server

    bool Signed() const { return !keys.release.empty() || !roots.empty(); }
    // The settings in one line, as the launcher's run log begins.
    std::string Summary() const;
};

// Reads a BUILDINFO file; nothing, with the reason in `error`, when it is not one or a key in it
// does not match its key id.
std::optional<BuildInfo> LoadBuildInfo(const std::filesystem::path& file, std::string& error);

// Every file of `files`, in order; false with the first one's reason in `error`.
bool LoadBuildInfos(const std::vector<std::filesystem::path>& files, std::vector<BuildInfo>& builds,
                    std::string& error);
