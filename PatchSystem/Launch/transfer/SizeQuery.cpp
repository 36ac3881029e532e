// The remote size query: Content-Length of the server's answer, never a failure.
#include "../PatchServer.h"

#include "../../Framework/Utf.h"

std::u16string CPatchServer::UrlOf(const std::u16string& objectPath) const
{
    // The scheme's default port is left out, so the address is the plain "http://host/path".
    std::u16string url = (security.https ? u"https://" : u"http://") + HostName();
    if (port != (security.https ? 443 : 80)) {
        const std::string number = std::to_string(port);
        url += u':';
        url.append(number.begin(), number.end());
    }
    return url + objectPath;
}

uint32_t CPatchServer::getFileSize(const std::u16string& objectPath, fw::CacheUse cache,
                                   std::optional<fw::SteadyClock::time_point> deadline) const
{
    const uint32_t size =
        fw::QueryContentLength(SIZE_QUERY_AGENT, UrlOf(objectPath), security.authorityPem, cache, deadline);
    if (record)
        record->Line("size query " + fw::Utf16ToUtf8Lossy(UrlOf(objectPath)) + ": Content-Length " +
                     (size ? std::to_string(size) : "not had"));
    return size;
}
