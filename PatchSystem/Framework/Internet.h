// The internet classes of the framework stand-in: a session, an HTTP connection on it, and a
// request on the connection, read in pieces. Failures are raised as CInternetException.
// Portable interface; bodies in win32/Internet.cpp (WinInet) and posix/Internet.cpp (libcurl).
#pragma once

#include "Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fw {

// Session options, numbered as the platform's internet client numbers them.
enum class InternetOption : uint32_t {
    ConnectTimeout = 2,
    ConnectRetries = 3,
    ControlSendTimeout = 5,
    ControlReceiveTimeout = 6,
    DataSendTimeout = 7,
    DataReceiveTimeout = 8,
};

// Request flags, with the platform's values.
inline constexpr uint32_t FLAG_RELOAD = 0x80000000;
inline constexpr uint32_t FLAG_EXISTING_CONNECT = 0x20000000;
inline constexpr uint32_t FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr uint32_t FLAG_SECURE = 0x00800000; // HTTPS, with the platform's check of certificate and host name
inline constexpr uint32_t FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr uint32_t FLAG_TRANSFER_BINARY = 0x00000002;

// Redirects, followed by every build itself and the same way: these statuses, at most this many in
// a row, and from HTTPS only to HTTPS.
inline constexpr int MAX_REDIRECTS = 5;
inline bool IsFollowedRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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

    // Sets a 32-bit option; the result is not reported.
    void SetOption(InternetOption option, uint32_t value);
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

    // A GET request for `object` with version HTTP/1.0, no referrer, no accept types.
    std::unique_ptr<CHttpFile> OpenGetRequest(const std::u16string& object, uint32_t flags);

private:
    std::unique_ptr<HttpConnectionState> state_;
};

class CHttpFile {
public:
    explicit CHttpFile(std::unique_ptr<HttpFileState> state);
    ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    // Sends the request without headers or body and waits for the response's headers.
    // Raises CInternetException when the server cannot be reached or the connection fails.
    void SendRequest();
    // The response's status code; false when none can be read.
    bool QueryStatusCode(uint32_t& status);
    // Reads up to `count` body bytes; 0 at the end of the body. Raises CInternetException.
    size_t Read(void* buffer, size_t count);

private:
    std::unique_ptr<HttpFileState> state_;
};

// The Content-Length of the response to a GET of `url`, opened on an internet handle of its own
// with `agent`; redirects are followed as requests follow them and the body is never read. 0 when
// the handle or the URL cannot be opened or the response carries no Content-Length that fits in
// 32 bits. `authorityPem`: as for CInternetSession::TrustOnlyAuthority.
uint32_t QueryContentLength(const std::u16string& agent, const std::u16string& url,
                            const std::string& authorityPem = {});

} // namespace fw
