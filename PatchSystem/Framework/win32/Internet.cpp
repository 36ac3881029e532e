// The internet classes over WinInet. Win32 code only.
#include "../Internet.h"

#include "CertificatePin.h"
#include "Windows.h"

#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace fw {

namespace {

constexpr DWORD_PTR CONTEXT = 1;

// A WinInet handle, closed when the owner goes.
class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~InternetHandle()
    {
        if (handle_)
            ::InternetCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET Get() const { return handle_; }
    // Closes the handle held, then holds `handle`.
    void Reset(HINTERNET handle = nullptr)
    {
        if (handle_)
            ::InternetCloseHandle(handle_);
        handle_ = handle;
    }

private:
    HINTERNET handle_;
};

// The text for a WinInet error: WinInet's message table, then the system's, in the system's
// default language, cut to 254 characters. For 12003 (extended error) the server's last
// response text takes its place, or nothing when there is none or it does not fit.
std::u16string InternetErrorText(DWORD code)
{
    wchar_t text[255] = {};
    if (code == ERROR_INTERNET_EXTENDED_ERROR) {
        DWORD error = 0;
        DWORD length = 255;
        if (!::InternetGetLastResponseInfoW(&error, text, &length))
            text[0] = L'\0';
        text[254] = L'\0';
        return U(text);
    }
    const DWORD flags = FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD length = ::FormatMessageW(flags | FORMAT_MESSAGE_FROM_HMODULE, ::GetModuleHandleW(L"wininet.dll"), code, 0,
                                    text, 255, nullptr);
    if (length == 0)
        length = ::FormatMessageW(flags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, 255, nullptr);
    text[std::min<DWORD>(length, 254)] = L'\0';
    std::u16string result = U(text);
    while (!result.empty() && (result.back() == u' ' || result.back() == u'\r' || result.back() == u'\n'))
        result.pop_back();
    return result;
}

[[noreturn]] void Raise(DWORD code)
{
    throw CInternetException(code, InternetErrorText(code));
}

[[noreturn]] void RaiseLastError()
{
    Raise(::GetLastError());
}

// The status code of the answer on `request`; 0 when none can be read.
DWORD StatusOf(HINTERNET request)
{
    wchar_t text[32] = {};
    DWORD length = sizeof text;
    if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE, text, &length, nullptr))
        return 0;
    return static_cast<DWORD>(std::wcstoul(text, nullptr, 10));
}

// Where a redirect response points: its Location resolved against `base`. Empty when the response
// names none, so it is the answer itself.
std::wstring RedirectTarget(HINTERNET request, const std::wstring& base)
{
    std::vector<wchar_t> location(2048);
    DWORD length = static_cast<DWORD>(location.size() * sizeof(wchar_t));
    if (!::HttpQueryInfoW(request, HTTP_QUERY_LOCATION, location.data(), &length, nullptr)) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return {};
        location.resize(length / sizeof(wchar_t) + 1);
        if (!::HttpQueryInfoW(request, HTTP_QUERY_LOCATION, location.data(), &length, nullptr))
            return {};
    }
    std::vector<wchar_t> combined(4096);
    DWORD size = static_cast<DWORD>(combined.size());
    if (!::InternetCombineUrlW(base.c_str(), location.data(), combined.data(), &size, ICU_NO_ENCODE))
        Raise(ERROR_HTTP_REDIRECT_FAILED);
    return combined.data();
}

// The parts of an absolute http or https URL.
struct Url {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object; // path and query

    std::wstring Text() const
    {
        return (secure ? L"https://" : L"http://") + host + L":" + std::to_wstring(port) + object;
    }
};

// Cuts `text` into its parts; raises for anything but an http or https URL.
Url CrackUrl(const std::wstring& text)
{
    wchar_t host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
    std::vector<wchar_t> path(text.size() + 2), extra(text.size() + 2);
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = INTERNET_MAX_HOST_NAME_LENGTH + 1;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!::InternetCrackUrlW(text.c_str(), 0, 0, &parts))
        RaiseLastError();
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        Raise(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    Url url;
    url.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    url.host = host;
    url.port = parts.nPort;
    url.object = std::wstring(path.data()) + extra.data();
    if (url.object.empty())
        url.object = L"/";
    return url;
}

// Redirects are followed here rather than by WinInet, so that every build follows the same ones.
// Where the answer on `request` for `current` sends the client next; nothing when it is the answer
// itself. Raises for a redirect that the common step refuses (`redirects` were followed before).
std::optional<Url> NextHop(HINTERNET request, const Url& current, int redirects)
{
    if (!IsFollowedRedirect(StatusOf(request)))
        return std::nullopt;
    const std::wstring target = RedirectTarget(request, current.Text());
    if (target.empty())
        return std::nullopt;
    Url next = CrackUrl(target);
    switch (CheckRedirect(redirects, current.secure, next.secure)) {
    case RedirectRefusal::TooMany: Raise(ERROR_HTTP_REDIRECT_FAILED);
    case RedirectRefusal::LeavesTls: Raise(ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
    case RedirectRefusal::None: break;
    }
    return next;
}

// The request flags of every GET: always from the server, never into the cache.
constexpr DWORD REQUEST_FLAGS = INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_TRANSFER_BINARY |
                                INTERNET_FLAG_NO_AUTO_REDIRECT; // followed in SendRequest

// The headers a request adds for what it asks of caches.
const wchar_t* CacheHeaders(CacheUse cache)
{
    return cache == CacheUse::FromOrigin ? L"Pragma: no-cache\r\n" : nullptr;
}

// Raises when a pinned authority (`pem` not empty) is missing from the chain of a secure request.
void CheckPin(HINTERNET request, const Url& url, const std::string& pem)
{
    if (url.secure && !pem.empty() && !ChainHoldsAuthority(request, pem))
        Raise(ERROR_INTERNET_INVALID_CA);
}

} // namespace

struct InternetSessionState {
    explicit InternetSessionState(HINTERNET h) : handle(h) {}
    InternetHandle handle;
    std::string authorityPem;
    InternetLimits limits;
};
struct HttpConnectionState {
    HttpConnectionState(HINTERNET h, HINTERNET s, std::string pem, std::wstring hostName, INTERNET_PORT portNumber,
                        InternetLimits sessionLimits)
        : handle(h), session(s), authorityPem(std::move(pem)), host(std::move(hostName)), port(portNumber),
          limits(sessionLimits)
    {
    }
    InternetHandle handle;
    HINTERNET session; // the session that outlives the connection
    std::string authorityPem;
    std::wstring host;
    INTERNET_PORT port;
    InternetLimits limits;
};
struct HttpFileState {
    HINTERNET session = nullptr;    // outlives the request
    HINTERNET connection = nullptr; // the caller's connection, or ownConnection after a redirect
    InternetHandle ownConnection;   // a connection to the server a redirect named
    InternetHandle handle;          // the request; closed before any connection
    DWORD flags = 0;
    const wchar_t* headers = nullptr; // sent with every request of the chain of redirects
    std::optional<std::string> post;  // a POST's body; none: a GET
    int redirects = 0;                // followed to reach the response
    Url url;
    std::string authorityPem;
    InternetLimits limits;
    PaceWatch pace; // from the moment the request is sent, across its redirects

    // WinInet's calls block: before each, the time it may wait for the server is bounded by what
    // is left of the deadline; after each, the pace is judged.
    void BoundNextCall()
    {
        if (!limits.pace.deadline)
            return; // the session's own receive time-out holds
        const auto wait = pace.Left(SteadyClock::now(), std::chrono::milliseconds(limits.receiveTimeoutMs));
        DWORD ms = static_cast<DWORD>(wait.count());
        ::InternetSetOptionW(handle.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    }
    void JudgePace()
    {
        if (pace.Judge(SteadyClock::now()))
            Raise(ERROR_INTERNET_TIMEOUT);
    }
};

CInternetSession::CInternetSession(const std::u16string& agent)
{
    HINTERNET handle = ::InternetOpenW(W(agent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!handle)
        RaiseLastError();
    state_ = std::make_unique<InternetSessionState>(handle);
}

CInternetSession::~CInternetSession() = default;

void CInternetSession::TrustOnlyAuthority(const std::string& pem)
{
    state_->authorityPem = pem;
}

void CInternetSession::SetLimits(const InternetLimits& limits)
{
    const auto set = [this](DWORD option, uint32_t value) {
        DWORD number = value;
        ::InternetSetOptionExW(state_->handle.Get(), option, &number, sizeof number, 0);
    };
    set(INTERNET_OPTION_CONNECT_RETRIES, limits.connectRetries);
    set(INTERNET_OPTION_CONNECT_TIMEOUT, limits.connectTimeoutMs);
    set(INTERNET_OPTION_CONTROL_SEND_TIMEOUT, limits.sendTimeoutMs);
    set(INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, limits.receiveTimeoutMs);
    set(INTERNET_OPTION_DATA_SEND_TIMEOUT, limits.sendTimeoutMs);
    set(INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, limits.receiveTimeoutMs);
    state_->limits = limits;
}

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const std::u16string& host, uint16_t port)
{
    HINTERNET handle = ::InternetConnectW(state_->handle.Get(), W(host), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                          CONTEXT);
    if (!handle)
        RaiseLastError();
    return std::make_unique<CHttpConnection>(
        std::make_unique<HttpConnectionState>(handle, state_->handle.Get(), state_->authorityPem, std::wstring(W(host)), port,
                                              state_->limits));
}

CHttpConnection::CHttpConnection(std::unique_ptr<HttpConnectionState> state) : state_(std::move(state)) {}
CHttpConnection::~CHttpConnection() = default;

std::unique_ptr<CHttpFile> CHttpConnection::OpenGetRequest(const std::u16string& object, bool secure, CacheUse cache)
{
    auto state = std::make_unique<HttpFileState>();
    state->session = state_->session;
    state->connection = state_->handle.Get();
    state->authorityPem = state_->authorityPem;
    state->limits = state_->limits;
    state->flags = REQUEST_FLAGS | (secure ? INTERNET_FLAG_SECURE : 0);
    state->headers = CacheHeaders(cache);
    state->url = {secure, state_->host, state_->port, std::wstring(W(object))};
    // The handle is wrapped without being tested: a missing one makes the send fail.
    state->handle.Reset(::HttpOpenRequestW(state->connection, L"GET", W(object), L"HTTP/1.0", nullptr, nullptr,
                                           state->flags, CONTEXT));
    return std::make_unique<CHttpFile>(std::move(state));
}

std::unique_ptr<CHttpFile> CHttpConnection::OpenPostRequest(const std::u16string& object, bool secure, std::string body)
{
    auto state = std::make_unique<HttpFileState>();
    state->session = state_->session;
    state->connection = state_->handle.Get();
    state->authorityPem = state_->authorityPem;
    state->limits = state_->limits;
    state->flags = REQUEST_FLAGS | (secure ? INTERNET_FLAG_SECURE : 0);
    state->headers = L"Content-Type: text/plain\r\n";
    state->post = std::move(body);
    state->url = {secure, state_->host, state_->port, std::wstring(W(object))};
    state->handle.Reset(::HttpOpenRequestW(state->connection, L"POST", W(object), L"HTTP/1.0", nullptr, nullptr,
                                           state->flags, CONTEXT));
    return std::make_unique<CHttpFile>(std::move(state));
}

CHttpFile::CHttpFile(std::unique_ptr<HttpFileState> state) : state_(std::move(state)) {}
CHttpFile::~CHttpFile() = default;

void CHttpFile::SendRequest()
{
    HttpFileState& s = *state_;
    s.pace = PaceWatch(s.limits.pace, SteadyClock::now());
    for (int redirects = 0;; ++redirects) {
        void* body = s.post ? s.post->data() : nullptr;
        const DWORD bodySize = s.post ? static_cast<DWORD>(s.post->size()) : 0;
        s.BoundNextCall();
        const BOOL sent = ::HttpSendRequestW(s.handle.Get(), s.headers, s.headers ? static_cast<DWORD>(-1) : 0, body,
                                             bodySize);
        s.JudgePace();
        if (!sent)
            RaiseLastError();
        CheckPin(s.handle.Get(), s.url, s.authorityPem);
        const std::optional<Url> hop = s.post ? std::nullopt : NextHop(s.handle.Get(), s.url, redirects);
        if (!hop) {
            s.redirects = redirects;
            return;
        }
        const Url& next = *hop;
        s.handle.Reset();
        if (next.host != s.url.host || next.port != s.url.port) {
            s.ownConnection.Reset(::InternetConnectW(s.session, next.host.c_str(), next.port, nullptr, nullptr,
                                                     INTERNET_SERVICE_HTTP, 0, CONTEXT));
            if (!s.ownConnection.Get())
                RaiseLastError();
            s.connection = s.ownConnection.Get();
        }
        s.flags = next.secure ? (s.flags | INTERNET_FLAG_SECURE) : (s.flags & ~static_cast<DWORD>(INTERNET_FLAG_SECURE));
        s.url = next;
        s.handle.Reset(::HttpOpenRequestW(s.connection, L"GET", next.object.c_str(), L"HTTP/1.0", nullptr, nullptr,
                                          s.flags, CONTEXT));
        if (!s.handle.Get())
            RaiseLastError();
    }
}

int CHttpFile::RedirectsFollowed() const
{
    return state_->redirects;
}

bool CHttpFile::QueryDate(int64_t& seconds)
{
    SYSTEMTIME date{};
    DWORD size = sizeof date;
    FILETIME stamp{};
    if (!::HttpQueryInfoW(state_->handle.Get(), HTTP_QUERY_DATE | HTTP_QUERY_FLAG_SYSTEMTIME, &date, &size, nullptr) ||
        !::SystemTimeToFileTime(&date, &stamp))
        return false;
    const uint64_t ticks = (static_cast<uint64_t>(stamp.dwHighDateTime) << 32) | stamp.dwLowDateTime;
    seconds = static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll; // from 1601 to 1970
    return true;
}

bool CHttpFile::QueryStatusCode(uint32_t& status)
{
    const DWORD code = StatusOf(state_->handle.Get());
    if (code == 0)
        return false;
    status = code;
    return true;
}

size_t CHttpFile::Read(void* buffer, size_t count)
{
    HttpFileState& s = *state_;
    DWORD got = 0;
    s.JudgePace();
    s.BoundNextCall();
    const BOOL read = ::InternetReadFile(s.handle.Get(), buffer, static_cast<DWORD>(std::min<size_t>(count, MAXDWORD)), &got);
    const DWORD error = read ? 0 : ::GetLastError();
    s.pace.Received(got, SteadyClock::now());
    s.JudgePace();
    if (!read)
        Raise(error);
    return got;
}

uint32_t QueryContentLength(const std::u16string& agent, const std::u16string& url, const std::string& authorityPem,
                            CacheUse cache, std::optional<SteadyClock::time_point> deadline)
{
    const InternetHandle internet(::InternetOpenW(W(agent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    // With a deadline, no wait of the query's calls outlasts it, and a query that ends past it counts
    // for nothing.
    const PaceWatch pace(TransferPace{deadline}, SteadyClock::now());
    if (deadline && internet.Get()) {
        DWORD ms = static_cast<DWORD>(pace.Left(SteadyClock::now(), std::chrono::milliseconds(60000)).count());
        for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT})
            ::InternetSetOptionW(internet.Get(), option, &ms, sizeof ms);
    }
    const wchar_t* headers = CacheHeaders(cache);
    const DWORD headersLength = headers ? static_cast<DWORD>(-1) : 0;
    InternetHandle request(
        ::InternetOpenUrlW(internet.Get(), W(url), headers, headersLength, INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
    // Redirects are followed as the requests follow them, and a pinned authority is checked on each.
    try {
        Url current = CrackUrl(W(url));
        for (int redirects = 0; request.Get(); ++redirects) {
            CheckPin(request.Get(), current, authorityPem);
            const std::optional<Url> hop = NextHop(request.Get(), current, redirects);
            if (!hop)
                break;
            current = *hop;
            request.Reset(::InternetOpenUrlW(internet.Get(), current.Text().c_str(), headers, headersLength,
                                             INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
        }
    } catch (const CInternetException&) {
        return 0;
    }
    if (pace.Judge(SteadyClock::now()))
        return 0;
    DWORD length = 0;
    DWORD size = sizeof length;
    ::HttpQueryInfoW(request.Get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr);
    return length;
}

} // namespace fw
