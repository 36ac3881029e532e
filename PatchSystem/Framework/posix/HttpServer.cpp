// The tools' HTTP server over libmicrohttpd: its thread polls every connection (epoll), so an idle
// or slow client holds one connection, never the thread another request needs. One thread, so that
// the cap of one address's connections is the server's, not each pool thread's. POSIX code only.
#include "../HttpServer.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fw {

namespace {

// What one request has gathered between the server's calls.
struct Pending {
    std::string body;
    // Taken when the object is created, at the first call for the request, so the time limit runs
    // from the arrival of the head.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Once set it stays set: later pieces of the body are dropped and the request ends in a 413.
    bool tooLong = false;
};

MHD_Result Queue(MHD_Connection* connection, const HttpAnswer& answer)
{
    // The answer is a local of the caller and is gone before the bytes are sent, so the library
    // must take its own copy.
    MHD_Response* response =
        MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Gives up this function's reference; a queued response is kept alive by the connection until
    // it is sent.
    MHD_destroy_response(response);
    return queued;
}

HttpAnswer Plain(int status, const std::string& text)
{
    return {status, "text/plain; charset=utf-8", text + "\n"};
}

} // namespace

// What the server's thread works with. The daemon holds a plain pointer to this object, so it must
// keep its address and outlive the daemon. The destructor stops the daemon in its body, before
// limits and handler are destroyed.
struct CHttpServer::State {
    MHD_Daemon* daemon = nullptr;
    HttpServerLimits limits;
    Handler handler;

    ~State()
    {
        if (daemon)
            MHD_stop_daemon(daemon);
    }

    // The library calls this several times for one request: first with an empty context, then once
    // for each piece of the body, and last with an upload size of 0, when the answer is made. The
    // Pending in *context ties the calls together.
    static MHD_Result Access(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void** context)
    {
        State& state = *static_cast<State*>(self);
        auto* pending = static_cast<Pending*>(*context);
        if (!pending) {
            // The head is in: a body announced as too long is refused before a byte of it is read.
            pending = new Pending;
            *context = pending;
            // A body sent without this header, in chunks, passes here and is measured piece by
            // piece below.
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length && std::strtoull(length, nullptr, 10) > state.limits.bodyBytes)
                pending->tooLong = true;
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            // Looked at when a piece arrives; a client that sends nothing at all falls to the
            // connection timeout set in Start.
            if (std::chrono::steady_clock::now() - pending->start > std::chrono::seconds(state.limits.requestSeconds))
                return MHD_NO; // a body trickling in past its time: the connection is closed
            // With a limit of 1000 and 900 bytes held, a piece of 100 still fits and one of 101
            // does not. Either way the upload size is set to 0, which tells the library that the
            // piece was consumed.
            if (!pending->tooLong && pending->body.size() + *uploadSize <= state.limits.bodyBytes)
                pending->body.append(upload, *uploadSize);
            else
                pending->tooLong = true;
            *uploadSize = 0;
            return MHD_YES;
        }
        if (pending->tooLong)
            return Queue(connection, Plain(413, "the body is too long"));
        HttpAnswer answer;
        // An exception must not travel through the library's C code, so it becomes an answer here.
        try {
            // The handler runs on the server's one thread, so other requests wait until it
            // returns. The body is moved out, and pending holds nothing of use afterwards.
            answer = state.handler(HttpRequest{method, url, std::move(pending->body)});
        } catch (const std::exception&) {
            answer = Plain(500, "the request could not be handled");
        }
        return Queue(connection, answer);
    }

    // The library calls this when a request ends, whether it was answered or broken off, which
    // makes it the one place that frees Pending.
    static void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode)
    {
        delete static_cast<Pending*>(*context);
        *context = nullptr;
    }
};

CHttpServer::CHttpServer() = default;

CHttpServer::~CHttpServer() = default;

bool CHttpServer::Start(const std::string& host, uint16_t port, const HttpServerLimits& limits, Handler handler,
                        std::string& error)
{
    if (state_) {
        error = "the server is serving already";
        return false;
    }
    sockaddr_storage address{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    // inet_pton accepts numeric addresses and looks up no names. It fills the address in place,
    // and the family and port are added once the form is known.
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address); inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address); inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        flags |= MHD_USE_IPv6;
    } else {
        error = host + ": not a numeric IPv4 or IPv6 address";
        return false;
    }
    auto state = std::make_unique<State>();
    state->limits = limits;
    state->handler = std::move(handler);
    // Limits and handler are set beforehand because the new thread may call Access before this
    // returns. The options are read as variable arguments of fixed types, hence the cast to size_t
    // for the memory limit.
    state->daemon = MHD_start_daemon(
        flags, port, nullptr, nullptr, &State::Access, state.get(), MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_LIMIT, limits.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, limits.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(32 * 1024), MHD_OPTION_NOTIFY_COMPLETED, &State::Completed, nullptr, MHD_OPTION_END);
    if (!state->daemon) {
        error = host + ":" + std::to_string(port) + ": cannot listen (in use, or not an address of this machine)";
        return false;
    }
    // Stored just after success: a failed start leaves state_ empty, so Start may be called again.
    state_ = std::move(state);
    return true;
}

} // namespace fw
