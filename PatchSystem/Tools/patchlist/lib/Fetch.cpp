// One GET through the framework's internet classes.
#include "Fetch.h"

#include "../../../Framework/Exceptions.h"
#include "../../../Framework/Internet.h"
#include "../../../Framework/Utf.h"

#include <charconv>
#include <memory>

std::optional<Url> ParseUrl(const std::string& text)
{
    Url url;
    std::string rest;
    if (text.starts_with("http://")) {
        rest = text.substr(7);
    } else if (text.starts_with("https://")) {
        url.https = true;
        url.port = 443;
        rest = text.substr(8);
    } else {
        return std::nullopt;
    }
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    url.path = slash == std::string::npos ? "/" : rest.substr(slash);
    // The last colon starts a port only when no "]" follows it, so "[::1]" has no port while
    // "[::1]:8080" gives port 8080 and the host "[::1]", brackets kept.
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        unsigned port = 0;
        const std::string digits = authority.substr(colon + 1);
        // The digits must be used up to the end: "80a", an empty port and "70000" are all refused,
        // not cut or wrapped.
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || port == 0 || port > 65535)
            return std::nullopt;
        url.port = static_cast<uint16_t>(port);
        authority.resize(colon);
    }
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::nullopt;
    url.host = authority;
    return url;
}

// Looks at the prefix alone, in lower case; ParseUrl can still refuse a text that passes here,
// such as one with no host.
bool IsUrl(const std::string& text)
{
    return text.starts_with("http://") || text.starts_with("https://");
}

namespace {

// One request (a GET, or a POST of `post`) with its answer's body read whatever its status.
bool Request(const std::string& text, const std::optional<std::string>& post, size_t limit, std::vector<uint8_t>& body,
             uint32_t& status, std::string& error)
{
    // Reset first, so that a failure before any answer leaves status 0 and no old body.
    status = 0;
    body.clear();
    const std::optional<Url> url = ParseUrl(text);
    std::u16string host, path;
    if (!url || !fw::Utf8ToUtf16(url->host, host) || !fw::Utf8ToUtf16(url->path, path)) {
        error = text + ": not an http:// or https:// URL";
        return false;
    }
    try {
        fw::CInternetSession session(u"patchlist");
        session.SetLimits({2, 10000, 30000, 30000});
        const std::unique_ptr<fw::CHttpConnection> connection = session.GetHttpConnection(host, url->port);
        const std::unique_ptr<fw::CHttpFile> request =
            post ? connection->OpenPostRequest(path, url->https, *post)
                 : connection->OpenGetRequest(path, url->https, fw::CacheUse::FromOrigin);
        request->SendRequest();
        request->QueryStatusCode(status);
        uint8_t buffer[16384];
        for (;;) {
            const size_t count = request->Read(buffer, sizeof buffer);
            if (count == 0)
                break;
            // Checked before the bytes are added, so body never grows past limit; exactly limit
            // bytes still pass.
            if (body.size() + count > limit) {
                error = text + ": longer than " + std::to_string(limit) + " bytes";
                body.clear();
                return false;
            }
            body.insert(body.end(), buffer, buffer + count);
        }
        // Judged only after the body is read, because PostUrl hands on the text of a refusal.
        if (status != 200) {
            error = text + ": the server answered " + std::to_string(status);
            return false;
        }
        return true;
    } catch (const fw::CException& failure) {
        // A failure halfway through drops the partial body, but status keeps what was already
        // read, so it can be 200 with a false result.
        error = text + ": " + fw::Utf16ToUtf8Lossy(failure.GetErrorMessage());
        body.clear();
        return false;
    }
}

} // namespace

bool FetchUrl(const std::string& url, size_t limit, std::vector<uint8_t>& body, uint32_t& status, std::string& error)
{
    const bool ok = Request(url, std::nullopt, limit, body, status, error);
    // Unlike PostUrl, a GET drops the body of an answer other than 200.
    if (!ok)
        body.clear();
    return ok;
}

bool PostUrl(const std::string& url, const std::string& request, size_t limit, std::vector<uint8_t>& body,
             uint32_t& status, std::string& error)
{
    return Request(url, request, limit, body, status, error);
}
