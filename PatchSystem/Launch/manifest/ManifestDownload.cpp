// Fetching and reading the manifest.
#include "../PatchServer.h"
#include "ManifestReader.h"

std::vector<ManifestEntry> CPatchServer::DownloadList(const std::u16string& objectPath) const
{
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 0;
    DownloadToMemory(objectPath, buffer, size); // a missing buffer is the only failure that counts
    if (!buffer)
        return {};
    return ReadManifest(buffer->data(), size);
}
