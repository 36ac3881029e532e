// Fetching and reading the manifest, and checking the publisher's signature on it.
#include "../PatchServer.h"

#include "../../PatchManifest/ListTrailer.h"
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
                                          std::span<const fw::P256Point> keys, const std::string& channel) const
{
    if (keys.empty()) {
        DownloadedList plain;
        plain.entries = DownloadList(objectPath);
        return plain;
    }

    std::optional<std::vector<uint8_t>> manifest;
    uint32_t size = 0;
    DownloadToMemory(objectPath, manifest, size);
    if (!manifest)
        return {}; // nothing arrived: the server is not working, as without keys

    // The signature is not the manifest: one bounded GET, no size query.
    const std::optional<std::vector<uint8_t>> signature = DownloadSmall(signaturePath, SIGNATURE_MAX_BYTES);
    const std::optional<size_t> signer =
        signature ? SignerOf(ByteView(manifest->data(), size), ByteView(signature->data(), signature->size()), keys)
                  : std::nullopt;
    DownloadedList refused;
    refused.signatureRefused = true;
    if (!signer)
        return refused;

    // Signed: now the reader may look, at the entries and at the trailer after them.
    TrailedList list = ReadTrailedList(manifest->data(), size);
    if (!list.manifest.error.empty())
        return {}; // a malformed manifest lists nothing, as without keys
    const TrailerParse& trailer = list.trailer;
    if (!trailer.present || !trailer.error.empty() || trailer.trailer.channel != channel)
        return refused;
    DownloadedList result;
    result.entries = std::move(list.manifest.entries);
    result.trailer = trailer.trailer;
    result.signer = *signer;
    return result;
}
