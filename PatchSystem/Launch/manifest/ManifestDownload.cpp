// Fetching and reading the manifest, and checking the publisher's signature on it.
#include "../PatchServer.h"

#include "../../PatchManifest/ListTrailer.h"
#include "../../PatchManifest/ManifestReader.h"
#include "../../PatchManifest/signature/ListVerifier.h"

std::vector<ManifestEntry> CPatchServer::DownloadList(const std::u16string& objectPath) const
{
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 0;
    DownloadToMemory(objectPath, buffer, size); // a missing buffer is the only failure that counts
    if (!buffer)
        return {};
    return ReadManifest(buffer->data(), size);
}

DownloadedList CPatchServer::DownloadList(const std::u16string& objectPath, const ListKeys& keys,
                                          const std::string& channel) const
{
    if (keys.release.empty()) {
        DownloadedList plain;
        plain.entries = DownloadList(objectPath);
        return plain;
    }

    // A cache between here and the server must not answer with a list the origin has replaced.
    std::optional<std::vector<uint8_t>> manifest;
    uint32_t size = 0;
    DownloadToMemory(objectPath, manifest, size, fw::CacheUse::FromOrigin);
    if (!manifest)
        return {}; // nothing arrived: the server is not working, as without keys

    ListVerdict verdict = VerifyList(std::span<const uint8_t>(manifest->data(), size), keys, channel);
    DownloadedList result;
    switch (verdict.refusal) {
    case ListRefusal::None:
        result.entries = verdict.list->Entries();
        result.trailer = verdict.list->Trailer();
        return result;
    case ListRefusal::MalformedManifest:
        return result; // a malformed manifest lists nothing, as without keys
    default:
        result.signatureRefused = true;
        result.refusal = verdict.refusal;
        return result;
    }
}
