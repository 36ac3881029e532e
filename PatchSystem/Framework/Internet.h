// The internet classes of the framework stand-in: a session, an HTTP connection on it, and a
// request on the connection, read in pieces. Failures are raised as CInternetException.
// Portable interface; bodies in win32/Internet.cpp (WinInet) and posix/Internet.cpp (libcurl).
#pragma once

#include "Exceptions.h"
#include "TransferPace.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fw {

// A session's limits, in the framework's own terms; each body maps them to its platform's client.
// A session that is not given limits keeps these, which are the internet client's defaults on
// Windows (connect time-out 60 s, send and receive 30 s, one connection attempt).
struct InternetLimits {
    uint32_t connectRetries = 1;
    uint32_t connectTimeoutMs = 60000;
    uint32_t sendTimeoutMs = 30000;    // sending the request
    uint32_t receiveTimeoutMs = 30000; // waiting for the response and for each piece of its body
    // The deadline and the rate floor of each request, from the moment it is sent (none by
    // default); a request that misses either fails as a time-out.
    TransferPace pace = {};
};

// Redirects, followed by every build itself and the same way: these statuses, at most this many in
// a row, and from HTTPS only to HTTPS.
inline constexpr int MAX_REDIRECTS = 5;
inline bool IsFollowedRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why a redirect that IsFollowedRedirect names and whose target is known is not followed.
enum class RedirectRefusal { None, TooMany, LeavesTls };

// The one redirect step of every body: `followed` redirects led to the answer being judged, which
// came over TLS when `fromSecure`, and names a target that is reached over TLS when `toSecure`.
inline RedirectRefusal CheckRedirect(int followed, bool fromSecure, bool toSecure)
{
    if (followed >= MAX_REDIRECTS)
        return RedirectRefusal::TooMany;
    if (fromSecure && !toSecure)
        return RedirectRefusal::LeavesTls;
    return RedirectRefusal::None;
}

// What a request asks of the caches between the client and the server: nothing, or to answer
// only with what the origin server confirms is current ("Pragma: no-cache"). The client's own
// cache is never used either way.
enum class CacheUse { Any, FromOrigin };

struct InternetSessionState;
struct HttpConnectionState;
struct HttpFileState;
class CHttpConnection;
class CHttpFile;

// A synchronous session using the system's proxy settings. Raises CInternetException when the
// platform gives no session.
class CInternetSession {
public:
    explicit CInternetSession(const std::u16string& agent);
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // The limits of this session's connections and requests from now on; not reported when the
    // platform refuses one.
    void SetLimits(const InternetLimits& limits);
    // From now on a secure request trusts only the certificate authority in `pem` (PEM text),
    // instead of the platform's own store; a server certificate that does not lead to it fails
    // the request like any other certificate failure. An empty text keeps the platform's store.
    void TrustOnlyAuthority(const std::string& pem);
    // A connection to `host` and `port` for HTTP. Raises CInternetException.
    std::unique_ptr<CHttpConnection> GetHttpConnection(const std::u16string& host, uint16_t port);

private:
    std::unique_ptr<InternetSessionState> state_;
};

class CHttpConnection {
public:
    explicit CHttpConnection(std::unique_ptr<HttpConnectionState> state);
    ~CHttpConnection();
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // A GET request for `object` with version HTTP/1.0, no referrer, no accept types, never answered
    // from or kept in the client's cache. `secure`: over TLS, with the platform's check of the
    // certificate and the host name. `cache`: what it asks of caches on the way (and of every
    // redirect it follows).
    std::unique_ptr<CHttpFile> OpenGetRequest(const std::u16string& object, bool secure, CacheUse cache = CacheUse::Any);
    // A POST request for `object` (HTTP/1.0) that sends `body` as text/plain. Redirects are never
    // followed: a redirect is the response.
    std::unique_ptr<CHttpFile> OpenPostRequest(const std::u16string& object, bool secure, std::string body);

private:
    std::unique_ptr<HttpConnectionState> state_;
};

class CHttpFile {
public:
    explicit CHttpFile(std::unique_ptr<HttpFileState> state);
    ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    // Sends the request (a GET without a body and with no headers but what its CacheUse asks; a
    // POST with its body and its type), and waits for the response's headers.
    // Raises CInternetException when the server cannot be reached or the connection fails.
    void SendRequest();
    // The response's status code; false when none can be read.
    bool QueryStatusCode(uint32_t& status);
    // How many redirects SendRequest followed to reach this response.
    int RedirectsFollowed() const;
    // The response's Date header, seconds since 1970-01-01 UTC; false when it has none that can
    // be read.
    bool QueryDate(int64_t& seconds);
    // Reads up to `count` body bytes; 0 at the end of the body. Raises CInternetException.
    size_t Read(void* buffer, size_t count);

private:
    friend class CHttpConnection;
    std::unique_ptr<HttpFileState> state_;
};

// The Content-Length of the response to a GET of `url`, opened on an internet handle of its own
// with `agent` and the default limits; redirects are followed as requests follow them and the body
// is never read. 0 when
// the handle or the URL cannot be opened or the response carries no Content-Length that fits in
// 32 bits, or when the query has not ended by `deadline`. `authorityPem`: as for
// CInternetSession::TrustOnlyAuthority; `cache`: as for a GET.
uint32_t QueryContentLength(const std::u16string& agent, const std::u16string& url,
                            const std::string& authorityPem = {}, CacheUse cache = CacheUse::Any,
                            std::optional<SteadyClock::time_point> deadline = std::nullopt);

} // namespace fw
