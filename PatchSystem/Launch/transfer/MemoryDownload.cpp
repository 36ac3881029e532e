// Download of a whole object into memory.
#include "../PatchServer.h"

#include "FailureReport.h"

#include <algorithm>
#include <new>

namespace {
constexpr size_t READ_CHUNK = 1023;
// The size query's answer is trusted for the first allocation only up to this much; the buffer
// grows as bytes actually arrive.
constexpr uint32_t INITIAL_RESERVE_LIMIT = 1u << 20;
// The size handed back is 32 bits, and the zero byte must fit behind the body.
constexpr size_t LARGEST_BODY = 0xfffffffeu;
} // namespace

bool CPatchServer::DownloadToMemory(const std::u16string& objectPath, std::optional<std::vector<uint8_t>>& buffer,
                                    uint32_t& size) const
{
    return DownloadToMemory(objectPath, buffer, size, limits.manifestMaxBytes);
}

bool CPatchServer::DownloadToMemory(const std::u16string& objectPath, std::optional<std::vector<uint8_t>>& buffer,
                                    uint32_t& size, uint32_t maxBytes) const
{
    // The outputs are written only when the operation runs to its end; every failure leaves
    // them cleared.
    buffer.reset();
    size = 0;
    try {
        // Declared in this order so that the request goes first, then the connection, then the session.
        fw::CInternetSession session(SESSION_AGENT);
        std::unique_ptr<fw::CHttpConnection> connection;
        std::unique_ptr<fw::CHttpFile> request;

        const uint32_t reported = getFileSize(objectPath);
        if (OpenObjectRequest(objectPath, session, connection, request) != 200) {
            size = reported;
            return true;
        }

        // Nothing from the server is held beyond the bound, however long the body says or turns
        // out to be.
        const size_t bound = std::min<size_t>(maxBytes, LARGEST_BODY);
        if (reported > bound)
            throw fw::CMemoryException();
        std::vector<uint8_t> body;
        body.reserve(std::min(reported, INITIAL_RESERVE_LIMIT) + 1);
        uint8_t chunk[READ_CHUNK + 1];
        while (const size_t got = request->Read(chunk, READ_CHUNK)) {
            if (body.size() + got > bound)
                throw fw::CMemoryException();
            body.insert(body.end(), chunk, chunk + got);
        }
        // The size handed back is what arrived, whatever the size query said.
        const auto received = static_cast<uint32_t>(body.size());
        body.push_back(0);
        buffer = std::move(body);
        size = received;
        return true;
    } catch (const fw::CException& failure) {
        ReportFailure(failure, u" : download list");
    } catch (const std::bad_alloc&) {
        ReportFailure(fw::CMemoryException(), u" : download list");
    } catch (...) {
    }
    return false;
}
