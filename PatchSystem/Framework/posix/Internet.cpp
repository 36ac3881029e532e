// The internet classes over libcurl. POSIX code only.
//
// A request is driven by a curl multi handle, so the caller pulls the body: each Read runs the
// transfer only until more of the body arrives, and the write callback pauses the transfer when
// the bytes waiting for the caller would pass a small bound, so a body is never held whole here.
#include "../Internet.h"

#include "../Utf.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>
#include <string>
#include <vector>

namespace fw {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl is set up once per process, before the first handle.
void GlobalInit()
{
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

[[noreturn]] void Raise(CURLcode code, const char* detail)
{
    std::string text = curl_easy_strerror(code);
    if (detail && *detail)
        text += std::string(": ") + detail;
    throw CInternetException(static_cast<uint32_t>(code), Widen(text));
}

// The schemes a request may use: a secure request never leaves TLS.
const char* Schemes(bool secure)
{
    return secure ? "https" : "http";
}

bool StartsWithNoCase(const char* data, size_t size, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return size >= n && strncasecmp(data, prefix, n) == 0;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// True for an https URL; libcurl hands back URLs with the scheme in lower case.
bool IsSecureUrl(const std::string& url)
{
    return url.rfind("https://", 0) == 0;
}

// Redirects are followed here rather than by libcurl, so that every build follows the same ones.
// Where the answer on `easy` (reached over TLS when `secure`) sends the client next; nothing when
// it is the answer itself. Raises for a redirect that the common step refuses (`redirects` were
// followed before) and for one to a scheme other than http and https.
std::optional<std::string> NextHop(CURL* easy, bool secure, int redirects)
{
    long status = 0;
    char* target = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (!IsFollowedRedirect(status) || curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target ||
        !*target)
        return std::nullopt;
    const std::string next = target;
    if (!IsSecureUrl(next) && next.rfind("http://", 0) != 0)
        Raise(CURLE_UNSUPPORTED_PROTOCOL, "a redirect to a scheme other than http and https");
    switch (CheckRedirect(redirects, secure, IsSecureUrl(next))) {
    case RedirectRefusal::TooMany: Raise(CURLE_TOO_MANY_REDIRECTS, "more redirects in a row than are followed");
    case RedirectRefusal::LeavesTls: Raise(CURLE_UNSUPPORTED_PROTOCOL, "a redirect from HTTPS to HTTP");
    case RedirectRefusal::None: break;
    }
    return next;
}

} // namespace

// Secure transfers verify the server with libcurl's defaults (certificate and host name), against
// the system's store or, when given, only against one pinned authority.
void ApplyTrust(CURL* easy, const std::string& authorityPem)
{
    if (authorityPem.empty())
        return;
    curl_blob blob{const_cast<char*>(authorityPem.data()), authorityPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr); // and not the system's directory of authorities
}

// The header lines a request sends beyond libcurl's own: none of its Accept for `dropAccept`, and
// what it asks of caches. Raises CMemoryException when the list cannot be made.
std::unique_ptr<curl_slist, ListDeleter> RequestHeaders(CacheUse cache, bool dropAccept = true)
{
    std::unique_ptr<curl_slist, ListDeleter> list;
    const auto append = [&list](const char* line) {
        curl_slist* grown = curl_slist_append(list.get(), line);
        if (!grown)
            throw CMemoryException();
        list.release();
        list.reset(grown);
    };
    if (dropAccept)
        append("Accept:");
    if (cache == CacheUse::FromOrigin)
        append("Pragma: no-cache");
    return list;
}

struct InternetSessionState {
    std::string agent;
    InternetLimits limits;
    std::string authorityPem;
};

struct HttpConnectionState {
    std::string agent;
    InternetLimits limits;
    std::string authorityPem;
    std::string host;
    uint16_t port;
};

struct HttpFileState {
    // At most this much of the body waits here for the caller; beyond it the transfer pauses.
    static constexpr size_t PIECE_LIMIT = 256 * 1024;

    HttpConnectionState connection;
    std::string url;
    bool secure = false;
    CacheUse cache = CacheUse::Any;
    std::optional<std::string> post; // a POST's body; none: a GET
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    char errorText[CURL_ERROR_SIZE] = {};

    std::vector<char> piece; // body bytes that arrived; those from pieceOffset on are not read yet
    size_t pieceOffset = 0;
    bool paused = false;
    long status = 0;           // of the response whose headers are arriving
    std::string date;          // its Date header's value
    int redirects = 0;         // followed to reach it
    bool headersDone = false;  // the final response's headers are complete
    bool finished = false;
    CURLcode result = CURLE_OK;
    Clock::time_point lastActivity;
    PaceWatch pace; // from the moment the request is sent, across its redirects

    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        auto* state = static_cast<HttpFileState*>(self);
        const size_t bytes = size * count;
        if (state->piece.size() - state->pieceOffset + bytes > PIECE_LIMIT) {
            state->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        state->piece.erase(state->piece.begin(), state->piece.begin() + static_cast<std::ptrdiff_t>(state->pieceOffset));
        state->pieceOffset = 0;
        state->piece.insert(state->piece.end(), data, data + bytes);
        state->lastActivity = Clock::now();
        state->pace.Received(bytes, state->lastActivity);
        return bytes;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* state = static_cast<HttpFileState*>(self);
        const size_t bytes = size * count;
        state->lastActivity = Clock::now();
        if (StartsWithNoCase(data, bytes, "HTTP/")) {
            const char* space = static_cast<const char*>(std::memchr(data, ' ', bytes));
            state->status = space ? std::strtol(space + 1, nullptr, 10) : 0;
            state->date.clear();
        } else if (StartsWithNoCase(data, bytes, "Date:")) {
            state->date.assign(data + 5, bytes - 5);
        } else if (bytes <= 2 && (data[0] == '\r' || data[0] == '\n')) {
            state->headersDone = true; // a redirect too: SendRequest decides whether to follow it
        }
        return bytes;
    }

    void Start()
    {
        easy.reset(curl_easy_init());
        multi.reset(curl_multi_init());
        if (!easy || !multi)
            throw CMemoryException();
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
        curl_easy_setopt(e, CURLOPT_USERAGENT, connection.agent.c_str());
        // No headers of ours beyond what HTTP/1.0 needs (libcurl's Accept dropped) and the cache's.
        headers = RequestHeaders(cache);
        if (post) {
            headers.reset(curl_slist_append(headers.release(), "Content-Type: text/plain"));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, post->data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(e, CURLOPT_HTTP09_ALLOWED, 1L); // a response without a status line has no status
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, Schemes(secure)); // redirects are followed in SendRequest
        ApplyTrust(e, connection.authorityPem);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connection.limits.connectTimeoutMs));
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpFileState::OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpFileState::OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_multi_add_handle(multi.get(), e);
        piece.clear();
        pieceOffset = 0;
        paused = headersDone = finished = false;
        status = 0;
        result = CURLE_OK;
        errorText[0] = '\0';
        lastActivity = Clock::now();
    }

    void Stop()
    {
        if (multi && easy)
            curl_multi_remove_handle(multi.get(), easy.get());
    }

    ~HttpFileState() { Stop(); }

    bool HasPiece() const { return pieceOffset < piece.size(); }

    // Runs the transfer until `ready` holds or it ends; raises when it failed, went quiet for
    // longer than the receive time-out, or missed its deadline or its rate floor.
    template <typename Ready> void RunUntil(Ready ready)
    {
        if (const char* why = pace.Judge(Clock::now()))
            Raise(CURLE_OPERATION_TIMEDOUT, why);
        while (!ready() && !finished) {
            if (paused && !HasPiece()) {
                paused = false;
                curl_easy_pause(easy.get(), CURLPAUSE_CONT); // may deliver the held data at once
                continue;
            }
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi.get(), &running);
            if (mc != CURLM_OK)
                throw CInternetException(static_cast<uint32_t>(mc), Widen(curl_multi_strerror(mc)));
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    finished = true;
                    result = message->data.result;
                }
            }
            if (finished || ready())
                break;
            const auto now = Clock::now();
            const auto idle = now - lastActivity;
            const auto limit = std::chrono::milliseconds(connection.limits.receiveTimeoutMs);
            if (idle >= limit)
                Raise(CURLE_OPERATION_TIMEDOUT, "no data from the server within the receive time-out");
            if (const char* why = pace.Judge(now))
                Raise(CURLE_OPERATION_TIMEDOUT, why);
            const auto wait = pace.Bound(now, std::min(std::chrono::milliseconds(100),
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - idle) + std::chrono::milliseconds(1)));
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        // A body that closes short of its Content-Length simply ends there, as it does on
        // Windows; callers check what arrived.
        if (finished && result != CURLE_OK && result != CURLE_PARTIAL_FILE && !ready())
            Raise(result, errorText);
    }
};

CInternetSession::CInternetSession(const std::u16string& agent) : state_(std::make_unique<InternetSessionState>())
{
    GlobalInit();
    state_->agent = Utf16ToUtf8Lossy(agent);
}

CInternetSession::~CInternetSession() = default;

void CInternetSession::TrustOnlyAuthority(const std::string& pem)
{
    state_->authorityPem = pem;
}

void CInternetSession::SetLimits(const InternetLimits& limits)
{
    // A GET without a body leaves in one write: there is no sending to bound.
    state_->limits = limits;
}

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const std::u16string& host, uint16_t port)
{
    auto state = std::make_unique<HttpConnectionState>();
    state->agent = state_->agent;
    state->limits = state_->limits;
    state->authorityPem = state_->authorityPem;
    if (!Utf16ToUtf8(host, state->host) || state->host.empty())
        Raise(CURLE_URL_MALFORMAT, "the host name is not valid");
    state->port = port;
    return std::make_unique<CHttpConnection>(std::move(state));
}

CHttpConnection::CHttpConnection(std::unique_ptr<HttpConnectionState> state) : state_(std::move(state)) {}
CHttpConnection::~CHttpConnection() = default;

std::unique_ptr<CHttpFile> CHttpConnection::OpenGetRequest(const std::u16string& object, bool secure, CacheUse cache)
{
    auto state = std::make_unique<HttpFileState>();
    state->connection = *state_;
    state->secure = secure;
    state->cache = cache;
    std::string path;
    if (!Utf16ToUtf8(object, path))
        Raise(CURLE_URL_MALFORMAT, "the object path is not valid");
    const bool ipv6 = state_->host.find(':') != std::string::npos;
    state->url = (state->secure ? "https://" : "http://") + (ipv6 ? "[" + state_->host + "]" : state_->host) + ":" + std::to_string(state_->port) + path;
    return std::make_unique<CHttpFile>(std::move(state));
}

std::unique_ptr<CHttpFile> CHttpConnection::OpenPostRequest(const std::u16string& object, bool secure, std::string body)
{
    std::unique_ptr<CHttpFile> request = OpenGetRequest(object, secure, CacheUse::Any);
    request->state_->post = std::move(body);
    return request;
}

CHttpFile::CHttpFile(std::unique_ptr<HttpFileState> state) : state_(std::move(state)) {}
CHttpFile::~CHttpFile() = default;

void CHttpFile::SendRequest()
{
    HttpFileState& s = *state_;
    s.pace = PaceWatch(s.connection.limits.pace, Clock::now());
    const uint32_t attempts = std::max<uint32_t>(1, s.connection.limits.connectRetries);
    for (int redirects = 0;; ++redirects) {
        for (uint32_t attempt = 1;; ++attempt) {
            s.Stop();
            s.Start();
            try {
                // A response without a status line (HTTP/0.9) has no headers: its first bytes count.
                s.RunUntil([&] { return s.headersDone || s.HasPiece(); });
                break;
            } catch (const CInternetException&) {
                curl_off_t connectTime = 0;
                curl_easy_getinfo(s.easy.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
                if (connectTime > 0 || attempt >= attempts)
                    throw; // only a connection that was never made is tried again
            }
        }
        const std::optional<std::string> next = s.post ? std::nullopt : NextHop(s.easy.get(), s.secure, redirects);
        if (!next) {
            s.redirects = redirects;
            return;
        }
        s.url = *next;
        s.secure = IsSecureUrl(*next);
    }
}

int CHttpFile::RedirectsFollowed() const
{
    return state_->redirects;
}

bool CHttpFile::QueryDate(int64_t& seconds)
{
    const std::string& date = state_->date;
    const size_t begin = date.find_first_not_of(" \t");
    const size_t end = date.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    const time_t parsed = curl_getdate(date.substr(begin, end - begin + 1).c_str(), nullptr);
    if (parsed == -1)
        return false;
    seconds = parsed;
    return true;
}

bool CHttpFile::QueryStatusCode(uint32_t& status)
{
    long code = 0;
    if (!state_->easy || curl_easy_getinfo(state_->easy.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0)
        return false;
    status = static_cast<uint32_t>(code);
    return true;
}

size_t CHttpFile::Read(void* buffer, size_t count)
{
    HttpFileState& s = *state_;
    if (!s.easy)
        Raise(CURLE_FAILED_INIT, "the request was not sent");
    s.RunUntil([&] { return s.HasPiece(); });
    const size_t n = std::min(count, s.piece.size() - s.pieceOffset);
    if (n)
        std::memcpy(buffer, s.piece.data() + s.pieceOffset, n);
    s.pieceOffset += n;
    return n;
}

namespace {

// Collects the Content-Length of a response and stops the transfer at the first piece of its body,
// so the body is never read. (Stopping in the headers would keep libcurl from telling where a
// redirect goes.)
struct SizeQuery {
    bool found = false;
    uint64_t length = 0;
    bool headersDone = false; // whatever happens to the body after this does not matter

    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* query = static_cast<SizeQuery*>(self);
        const std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            query->found = false;
            query->length = 0;
            query->headersDone = false;
        } else if (line == "\r\n" || line == "\n") {
            query->headersDone = true;
        } else if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
            char* end = nullptr;
            const unsigned long long value = std::strtoull(line.c_str() + 15, &end, 10);
            query->found = end != line.c_str() + 15;
            query->length = value;
        }
        return size * count;
    }

    static size_t OnBody(char*, size_t, size_t, void*) { return 0; }
};

} // namespace

uint32_t QueryContentLength(const std::u16string& agent, const std::u16string& url, const std::string& authorityPem,
                            CacheUse cache, std::optional<SteadyClock::time_point> deadline)
{
    GlobalInit();
    std::string agentText = Utf16ToUtf8Lossy(agent), urlText;
    if (!Utf16ToUtf8(url, urlText))
        return 0;
    const InternetLimits limits;
    SizeQuery query;
    try {
        for (int redirects = 0;; ++redirects) {
            std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
            if (!easy)
                return 0;
            query = SizeQuery();
            CURL* e = easy.get();
            const bool secure = IsSecureUrl(urlText);
            curl_easy_setopt(e, CURLOPT_URL, urlText.c_str());
            curl_easy_setopt(e, CURLOPT_USERAGENT, agentText.c_str());
            const auto headers = RequestHeaders(cache, false);
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, Schemes(secure));
            ApplyTrust(e, authorityPem);
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((limits.receiveTimeoutMs + 999) / 1000));
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0)
                    return 0;
                curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
            }
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &SizeQuery::OnHeader);
            curl_easy_setopt(e, CURLOPT_HEADERDATA, &query);
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &SizeQuery::OnBody);
            // Stopped on purpose at the body, which libcurl reports as a write error; a body that
            // ends short of its length or fails is no concern either.
            if (curl_easy_perform(e) != CURLE_OK && !query.headersDone)
                return 0;
            const std::optional<std::string> next = NextHop(e, secure, redirects);
            if (!next)
                break;
            urlText = *next;
        }
    } catch (const CException&) {
        return 0;
    }
    if (!query.found || query.length > UINT32_MAX)
        return 0;
    return static_cast<uint32_t>(query.length);
}

} // namespace fw
