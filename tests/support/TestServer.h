// The scripted test server that CTest starts as a fixture: its endpoint, its document root and
// its log of every request head it received.
#pragma once

#include "PatchServer.h"
#include "Framework/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testserver {

// A path on the server, as the transfer calls take it.
inline std::u16string Path(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

inline std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline int Port()
{
    return std::atoi(Env("LAUNCH_TEST_PORT").c_str());
}

// Short limits, so that a stalled server costs a second or two.
inline TransferLimits QuickLimits()
{
    return {3, 2000, 2000, 1500};
}

inline CPatchServer Endpoint(const char16_t* host = u"127.0.0.1", int port = Port())
{
    return CPatchServer(host, port, QuickLimits());
}

// Writes a file that the server hands out under /files/NAME.
inline void Publish(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(Env("LAUNCH_TEST_DOCROOT") + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The heads of the requests whose request line holds `token`, in the order received.
inline std::vector<std::string> RequestsWith(const std::string& token)
{
    std::ifstream in(Env("LAUNCH_TEST_LOG"), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string log = all.str();
    std::vector<std::string> heads;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n\r\n", at);
        if (end == std::string::npos)
            end = log.size();
        const std::string head = log.substr(at, end - at);
        if (head.substr(0, head.find("\r\n")).find(token) != std::string::npos)
            heads.push_back(head);
        at = end + 4;
    }
    return heads;
}

// Byte i of every generated body.
inline uint8_t BodyByte(size_t i)
{
    return static_cast<uint8_t>((i * 7 + 3) % 251);
}

// Records every message box shown while it lives.
class BoxRecorder {
public:
    BoxRecorder()
    {
        fw::SetMessageBoxRecorder([this](const fw::MessageBoxRecord& box) { boxes.push_back(box); });
    }
    ~BoxRecorder() { fw::SetMessageBoxRecorder({}); }
    std::vector<fw::MessageBoxRecord> boxes;
};

} // namespace testserver
