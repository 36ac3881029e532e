// The remote size query: Content-Length of the server's answer, never a failure.
#include "../PatchServer.h"

uint32_t CPatchServer::getFileSize(const std::u16string& objectPath, fw::CacheUse cache) const
{
    // The scheme's default port is left out, so the address is the plain "http://host/path".
    std::u16string url = (security.https ? u"https://" : u"http://") + HostName();
    if (port != (security.https ? 443 : 80)) {
        const std::string number = std::to_string(port);
        url += u':';
        url.append(number.begin(), number.end());
    }
    return fw::QueryContentLength(SIZE_QUERY_AGENT, url + objectPath, security.authorityPem, cache);
}
