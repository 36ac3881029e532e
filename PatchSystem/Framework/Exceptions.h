// The framework's exceptions. Their run-time class names are part of what the player sees: the
// failure boxes' captions carry them.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

class CException {
public:
    virtual ~CException() = default;
    // The run-time class name, ANSI text.
    virtual const char* GetRuntimeClassName() const { return "CException"; }
    // The failure's own text for the player.
    virtual std::u16string GetErrorMessage() const = 0;
};

// A failure of the internet client. `errorCode` is the platform's (WinInet's, or libcurl's).
class CInternetException : public CException {
public:
    CInternetException(uint32_t errorCode, std::u16string message) : errorCode_(errorCode), message_(std::move(message)) {}
    const char* GetRuntimeClassName() const override { return "CInternetException"; }
    std::u16string GetErrorMessage() const override { return message_; }
    uint32_t ErrorCode() const { return errorCode_; }

private:
    uint32_t errorCode_;
    std::u16string message_;
};

class CMemoryException : public CException {
public:
    const char* GetRuntimeClassName() const override { return "CMemoryException"; }
    std::u16string GetErrorMessage() const override { return u"Out of memory."; }
};

} // namespace fw
