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

// A failure of a local file: its cause, the operating system's error code and the file's path.
class CFileException : public CException {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    CFileException(Cause cause = none, int32_t osError = 0, std::u16string fileName = {})
        : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
    {
    }
    const char* GetRuntimeClassName() const override { return "CFileException"; }
    // The text of the cause, with the path in place of %1 ("an unnamed file" without one).
    std::u16string GetErrorMessage() const override;

    // The cause of an operating-system error code (a Windows error, or an errno value on POSIX).
    static Cause OsErrorToCause(int32_t osError);

    Cause m_cause;
    int32_t m_lOsError;
    std::u16string m_strFileName;
};

} // namespace fw
