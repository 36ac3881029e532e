// A small HTTP server for the tools' services (a witness): many connections at once, none able to
// hold up another; each request bounded in size and, its head included, in time; caps on the
// connections of one client address and of its networks, so that a few hosts or networks cannot
// take them all. The handler is called with a whole request, one request at a time, on the
// server's own thread.
// Portable interface; bodies in posix/HttpServer.cpp (libmicrohttpd) and win32/HttpServer.cpp
// (which serves nothing: the tools serve on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fw {

struct HttpRequest {
    std::string method;
    std::string path;
    std::string body;
};

struct HttpAnswer {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

struct HttpServerLimits {
    size_t bodyBytes = 64 * 1024;   // a body announced longer is answered 413 at once, unread
    unsigned idleSeconds = 10;      // a connection silent this long is closed
    unsigned requestSeconds = 15;   // a request not answered this long after its connection was accepted
                                    // (or its previous answer went) is cut off, head and all
    // Connections at once of one client address, of one network (an IPv4 /24, an IPv6 /64) and of
    // one IPv6 site (a /48); past a cap a new connection is closed at once. Eight networks hold
    // at most half of all connections.
    unsigned perAddress = 32;
    unsigned perNetwork = 64;
    unsigned perSite = 64;
    unsigned connections = 1024;    // connections in all
};

class CHttpServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest& request)>;

    CHttpServer();
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Listens on `host` (a numeric IPv4 or IPv6 address) and `port` and serves every request with
    // `handler` until the object goes. False, with the reason in `error`, when it cannot listen.
    bool Start(const std::string& host, uint16_t port, const HttpServerLimits& limits, Handler handler,
               std::string& error);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace fw
