// The one fetch behind every download: session, request, status, read loop and failure report.
#include "../PatchServer.h"

#include "BodySink.h"
#include "FailureReport.h"

#include "../../Framework/MessageBox.h"

#include <algorithm>
#include <new>

namespace {
constexpr size_t READ_CHUNK = 1023;
} // namespace

FetchOutcome CPatchServer::Fetch(const std::u16string& objectPath, BodySink& sink, const FailureCaption& report,
                                 fw::CacheUse cache) const
{
    try {
        // Declared in this order so that the request goes first, then the connection, then the session.
        fw::CInternetSession session(SESSION_AGENT);
        std::unique_ptr<fw::CHttpConnection> connection;
        std::unique_ptr<fw::CHttpFile> request;
        const uint32_t status = OpenObjectRequest(objectPath, session, connection, request, cache);
        if (status != 200)
            return {FetchEnd::Status, status};
        if (!sink.Begin())
            return {FetchEnd::NotWanted, status};
        for (;;) {
            const std::span<uint8_t> space = sink.Space();
            const size_t got = request->Read(space.data(), std::min(space.size(), READ_CHUNK));
            if (got == 0 || !sink.Commit(got))
                break;
        }
        sink.End();
        return {FetchEnd::Body, status};
    } catch (const fw::CException& failure) {
        sink.Abandon();
        ReportFailure(failure, report.what);
    } catch (const std::bad_alloc&) {
        sink.Abandon();
        ReportFailure(fw::CMemoryException(), report.what);
    } catch (...) {
        sink.Abandon();
        if (report.unknownFailures)
            fw::ShowMessageBox(u"Unknown Error", ERROR_CAPTION, fw::BoxIcon::None);
    }
    return {FetchEnd::Failed, 0};
}
