// The tools' HTTP server over libmicrohttpd, driven by a thread of its own that polls the
// library's epoll set and runs it: an idle or slow client holds one connection, never the thread
// another request needs. Between two runs the thread counts every connection against its address
// and networks and cuts off each one past its request deadline, so the library never closes a
// socket under it. POSIX code only.
#include "../HttpServer.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fw {

namespace {

using Clock = std::chrono::steady_clock;

// What one request has gathered between the server's calls.
struct Pending {
    std::string body;
    bool tooLong = false;
};

// One open connection: its socket, when its current request must be whole, and the address and
// networks it is counted under.
struct Tracked {
    int fd = -1;
    Clock::time_point deadline;
    std::array<std::string, 3> groups;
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

// The groups a client is counted in: its address, its network (an IPv4 /24, an IPv6 /64) and, for
// IPv6, its site (a /48). An IPv4 address mapped into IPv6 counts as IPv4.
std::array<std::string, 3> ClientGroups(const sockaddr* address)
{
    const auto bytes = [](const void* from, size_t count) { return std::string(static_cast<const char*>(from), count); };
    const uint8_t* v4 = nullptr;
    if (address->sa_family == AF_INET)
        v4 = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            v4 = v6.s6_addr + 12;
        else
            return {"6:" + bytes(v6.s6_addr, 16), "6/64:" + bytes(v6.s6_addr, 8), "6/48:" + bytes(v6.s6_addr, 6)};
    }
    if (v4)
        return {"4:" + bytes(v4, 4), "4/24:" + bytes(v4, 3), std::string()};
    return {};
}

} // namespace

struct CHttpServer::State {
    MHD_Daemon* daemon = nullptr;
    HttpServerLimits limits;
    Handler handler;
    std::map<std::string, unsigned> counted; // open connections of each address and network
    std::vector<MHD_Connection*> open;       // every connection between its start and its close
    int wake[2] = {-1, -1};
    std::thread loop;

    ~State()
    {
        if (loop.joinable()) {
            const char stop = 0;
            (void)::write(wake[1], &stop, 1);
            loop.join();
        }
        if (daemon)
            MHD_stop_daemon(daemon);
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }

    std::array<unsigned, 3> Caps() const { return {limits.perAddress, limits.perNetwork, limits.perSite}; }

    // Polls and runs the library until told to stop; after each run, the deadlines.
    void Loop()
    {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
        pollfd polled[2] = {{info->epoll_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            MHD_UNSIGNED_LONG_LONG due = 0;
            int wait = 500; // deadlines are judged at least this often
            if (MHD_get_timeout(daemon, &due) == MHD_YES && due < static_cast<MHD_UNSIGNED_LONG_LONG>(wait))
                wait = static_cast<int>(due);
            ::poll(polled, 2, wait);
            if (polled[1].revents)
                return;
            MHD_run(daemon);
            CutOffLate();
        }
    }

    // A connection past its deadline is shut down; the library's next run closes it.
    void CutOffLate()
    {
        const Clock::time_point now = Clock::now();
        for (MHD_Connection* connection : open)
            if (auto* tracked = Of(connection); tracked && tracked->fd >= 0 && now >= tracked->deadline) {
                ::shutdown(tracked->fd, SHUT_RDWR);
                tracked->fd = -1;
            }
    }

    static Tracked* Of(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Tracked*>(info->socket_context) : nullptr;
    }

    static MHD_Result Admit(void* self, const sockaddr* address, socklen_t)
    {
        const State& state = *static_cast<State*>(self);
        const auto groups = ClientGroups(address);
        const auto caps = state.Caps();
        for (size_t i = 0; i < groups.size(); ++i)
            if (!groups[i].empty()) {
                const auto count = state.counted.find(groups[i]);
                if (count != state.counted.end() && count->second >= caps[i])
                    return MHD_NO;
            }
        return MHD_YES;
    }

    static void Notify(void* self, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code)
    {
        State& state = *static_cast<State*>(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* tracked = new Tracked;
            if (const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                tracked->fd = fd->connect_fd;
            if (const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
                tracked->groups = ClientGroups(client->client_addr);
            tracked->deadline = Clock::now() + std::chrono::seconds(state.limits.requestSeconds);
            for (const std::string& group : tracked->groups)
                if (!group.empty())
                    ++state.counted[group];
            state.open.push_back(connection);
            *context = tracked;
            return;
        }
        auto* tracked = static_cast<Tracked*>(*context);
        if (!tracked)
            return;
        for (const std::string& group : tracked->groups)
            if (!group.empty() && --state.counted[group] == 0)
                state.counted.erase(group);
        std::erase(state.open, connection);
        delete tracked;
        *context = nullptr;
    }

    static MHD_Result Access(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void** context)
    {
        State& state = *static_cast<State*>(self);
        auto* pending = static_cast<Pending*>(*context);
        if (!pending) {
            pending = new Pending;
            *context = pending;
            // The head is in: a body announced as too long is refused before a byte of it is read.
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length && std::strtoull(length, nullptr, 10) > state.limits.bodyBytes)
                return Queue(connection, Plain(413, "the body is too long"));
            return MHD_YES;
        }
        if (*uploadSize > 0) {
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
        try {
            answer = state.handler(HttpRequest{method, url, std::move(pending->body)});
        } catch (const std::exception&) {
            answer = Plain(500, "the request could not be handled");
        }
        return Queue(connection, answer);
    }

    // A request is over: the next one on the connection has a deadline of its own.
    static void Completed(void* self, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
    {
        delete static_cast<Pending*>(*context);
        *context = nullptr;
        if (auto* tracked = Of(connection))
            tracked->deadline = Clock::now() + std::chrono::seconds(static_cast<State*>(self)->limits.requestSeconds);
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
    unsigned flags = MHD_USE_EPOLL;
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
    if (::pipe2(state->wake, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    State* self = state.get();
    state->daemon = MHD_start_daemon(
        flags, port, &State::Admit, self, &State::Access, self, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_LIMIT, limits.connections,
        MHD_OPTION_CONNECTION_TIMEOUT, limits.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(32 * 1024), MHD_OPTION_NOTIFY_COMPLETED, &State::Completed, self,
        MHD_OPTION_NOTIFY_CONNECTION, &State::Notify, self, MHD_OPTION_END);
    if (!state->daemon) {
        error = host + ":" + std::to_string(port) + ": cannot listen (in use, or not an address of this machine)";
        return false;
    }
    state->loop = std::thread([self] { self->Loop(); });
    state_ = std::move(state);
    return true;
}

} // namespace fw
