// The internet classes over WinInet. Win32 code only.
#include "../Internet.h"

#include "Windows.h"

#include <wininet.h>

#include <algorithm>
#include <cwchar>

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

[[noreturn]] void RaiseLastError()
{
    const DWORD code = ::GetLastError();
    throw CInternetException(code, InternetErrorText(code));
}

} // namespace

struct InternetSessionState {
    explicit InternetSessionState(HINTERNET h) : handle(h) {}
    InternetHandle handle;
};
struct HttpConnectionState {
    explicit HttpConnectionState(HINTERNET h) : handle(h) {}
    InternetHandle handle;
};
struct HttpFileState {
    explicit HttpFileState(HINTERNET h) : handle(h) {}
    InternetHandle handle;
};

CInternetSession::CInternetSession(const std::u16string& agent)
{
    HINTERNET handle = ::InternetOpenW(W(agent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!handle)
        RaiseLastError();
    state_ = std::make_unique<InternetSessionState>(handle);
}

CInternetSession::~CInternetSession() = default;

void CInternetSession::SetOption(InternetOption option, uint32_t value)
{
    DWORD number = value;
    ::InternetSetOptionExW(state_->handle.Get(), static_cast<DWORD>(option), &number, sizeof number, 0);
}

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const std::u16string& host, uint16_t port)
{
    HINTERNET handle = ::InternetConnectW(state_->handle.Get(), W(host), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                          CONTEXT);
    if (!handle)
        RaiseLastError();
    return std::make_unique<CHttpConnection>(std::make_unique<HttpConnectionState>(handle));
}

CHttpConnection::CHttpConnection(std::unique_ptr<HttpConnectionState> state) : state_(std::move(state)) {}
CHttpConnection::~CHttpConnection() = default;

std::unique_ptr<CHttpFile> CHttpConnection::OpenGetRequest(const std::u16string& object, uint32_t flags)
{
    // The handle is wrapped without being tested: a missing one makes the send fail.
    HINTERNET handle = ::HttpOpenRequestW(state_->handle.Get(), L"GET", W(object), L"HTTP/1.0", nullptr, nullptr, flags,
                                          CONTEXT);
    return std::make_unique<CHttpFile>(std::make_unique<HttpFileState>(handle));
}

CHttpFile::CHttpFile(std::unique_ptr<HttpFileState> state) : state_(std::move(state)) {}
CHttpFile::~CHttpFile() = default;

void CHttpFile::SendRequest()
{
    if (!::HttpSendRequestW(state_->handle.Get(), nullptr, 0, nullptr, 0))
        RaiseLastError();
}

bool CHttpFile::QueryStatusCode(uint32_t& status)
{
    wchar_t text[32] = {};
    DWORD length = sizeof text;
    if (!::HttpQueryInfoW(state_->handle.Get(), HTTP_QUERY_STATUS_CODE, text, &length, nullptr))
        return false;
    status = static_cast<uint32_t>(std::wcstoul(text, nullptr, 10));
    return true;
}

size_t CHttpFile::Read(void* buffer, size_t count)
{
    DWORD got = 0;
    if (!::InternetReadFile(state_->handle.Get(), buffer, static_cast<DWORD>(std::min<size_t>(count, MAXDWORD)), &got))
        RaiseLastError();
    return got;
}

uint32_t QueryContentLength(const std::u16string& agent, const std::u16string& url)
{
    const InternetHandle internet(::InternetOpenW(W(agent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    const InternetHandle request(::InternetOpenUrlW(internet.Get(), W(url), nullptr, 0, 0, 0));
    DWORD length = 0;
    DWORD size = sizeof length;
    ::HttpQueryInfoW(request.Get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr);
    return length;
}

} // namespace fw
