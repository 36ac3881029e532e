// Fetching and reading the manifest, and checking the publisher's signature on it.
#include "../PatchServer.h"

#include "../../PatchManifest/ManifestReader.h"
#include "../../PatchManifest/signature/ManifestSignature.h"

std::vector<ManifestEntry> CPatchServer::DownloadList(const std::u16string& objectPath) const
{
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 0;
    DownloadToMemory(objectPath, buffer, size); // a missing buffer is the only failure that counts
    if (!buffer)
        return {};
    return ReadManifest(buffer->data(), size);
}

DownloadedList CPatchServer::DownloadList(const std::u16string& objectPath, const std::u16string& signaturePath,
                                          std::span<const fw::P256Point> keys) const
{
    if (keys.empty())
        return {DownloadList(objectPath), false};

    std::optional<std::vector<uint8_t>> manifest;
    uint32_t size = 0;
    DownloadToMemory(objectPath, manifest, size);
    if (!manifest)
        return {}; // nothing arrived: the server is not working, as without keys

    std::optional<std::vector<uint8_t>> signature;
    uint32_t signatureSize = 0;
    DownloadToMemory(signaturePath, signature, signatureSize, SIGNATURE_MAX_BYTES);
    if (!signature || !IsSignedByAny(ByteView(manifest->data(), size), ByteView(signature->data(), signatureSize), keys))
        return {{}, true};
    return {ReadManifest(manifest->data(), size), false};
}
