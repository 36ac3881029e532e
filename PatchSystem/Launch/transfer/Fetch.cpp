// The one fetch behind every download: session, request, status, read loop and failure report.
#include "../PatchServer.h"

#include "BodySink.h"
#include "FailureReport.h"

#include "../../Framework/MessageBox.h"
#include "../../Framework/Utf.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace {
// Performs a GET and passes the body to a sink piece by piece. Fetch opens the request, hands a
// body to the sink only for status 200, and turns every exception of the transfer into a report
// and a Failed outcome. Alongside, a RequestLine gathers status, bytes and failure, and writes
// them to the run record when Fetch returns.
constexpr size_t READ_CHUNK = 1023;

// The request's line in the run record: what was asked, how it ended, what it took.
class RequestLine {
public:
    RequestLine(CRunRecord* record, const std::u16string& url) : record_(record), url_(url) {}

    // Called before the status is judged, so an answer other than 200 is recorded with its status
    // and date too.
    void Answered(uint32_t status, int redirects, const std::optional<int64_t>& date)
    {
        status_ = status;
        redirects_ = redirects;
        date_ = date;
    }
    void Received(size_t bytes) { bytes_ += bytes; }
    // Builds "<class> <code>: <text>"; the code is there only for internet failures.
    void Failed(const fw::CException& failure)
    {
        failure_ = std::string(failure.GetRuntimeClassName());
        if (const auto* internet = dynamic_cast<const fw::CInternetException*>(&failure))
            failure_ += " " + std::to_string(internet->ErrorCode());
        failure_ += ": " + fw::Utf16ToUtf8Lossy(failure.GetErrorMessage());
    }
    void Failed(const std::string& what) { failure_ = what; }

    // Writing here covers each way out of Fetch with one line. The catch is needed because an
    // exception that leaves a destructor ends the program.
    ~RequestLine()
    {
        if (record_) {
            try {
                Write();
            } catch (...) {
                // a line that cannot be written changes nothing of the transfer
            }
        }
    }

private:
    void Write() const
    {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
        std::string line = "GET " + fw::Utf16ToUtf8Lossy(url_) + ": ";
        // Status 0 means that no answer was noted, so only the failure is told. A failure in
        // mid-body reads like "status 200, 4096 bytes, then failed, ...".
        if (!failure_.empty() && status_ == 0)
            line += "failed, " + failure_;
        else
            line += "status " + std::to_string(status_) + ", " + std::to_string(bytes_) + " bytes" +
                    (failure_.empty() ? "" : ", then failed, " + failure_);
        line += ", " + std::to_string(ms) + " ms, " + std::to_string(redirects_) + " redirect(s) followed";
        if (date_)
            line += ", server date " + TimeText(*date_) + " UTC";
        record_->Line(line);
    }

    // Not owned, and null when the run keeps no record.
    CRunRecord* record_;
    std::u16string url_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    uint32_t status_ = 0;
    int redirects_ = 0;
    std::optional<int64_t> date_;
    size_t bytes_ = 0;
    std::string failure_;
};

} // namespace

FetchOutcome CPatchServer::Fetch(const std::u16string& objectPath, BodySink& sink, const FailureCaption& report,
                                 fw::CacheUse cache, const fw::TransferPace& pace) const
{
    // Stands outside the try block so that the handlers can still reach it.
    RequestLine line(record, UrlOf(objectPath));
    try {
        // Declared in this order so that the request goes first, then the connection, then the session.
        fw::CInternetSession session(SESSION_AGENT);
        std::unique_ptr<fw::CHttpConnection> connection;
        std::unique_ptr<fw::CHttpFile> request;
        const uint32_t status = OpenObjectRequest(objectPath, session, connection, request, cache, pace);
        std::optional<int64_t> date;
        int64_t seconds = 0;
        if (request->QueryDate(seconds))
            date = seconds;
        line.Answered(status, request->RedirectsFollowed(), date);
        // The sink has not been touched yet, so it needs no Abandon here.
        if (status != 200)
            return {FetchEnd::Status, status, date};
        if (!sink.Begin())
            return {FetchEnd::NotWanted, status, date};
        for (;;) {
            const std::span<uint8_t> space = sink.Space();
            // Bounded by both the sink's room and the chunk: with ample room, a body of 2,500
            // bytes takes at least three reads, and one more that returns 0.
            const size_t got = request->Read(space.data(), std::min(space.size(), READ_CHUNK));
            line.Received(got);
            // Testing for 0 first means Commit is never called for an empty read. The piece that
            // makes a sink stop is already counted.
            if (got == 0 || !sink.Commit(got))
                break;
        }
        // Reached both at the end of the body and when Commit stopped it; a sink that must know
        // which has to keep track itself.
        sink.End();
        return {FetchEnd::Body, status, date};
    } catch (const fw::CException& failure) {
        line.Failed(failure);
        sink.Abandon();
        ReportFailure(failure, report.what);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as the framework's own memory exception, in the same
        // form as the other failures.
        line.Failed(fw::CMemoryException());
        sink.Abandon();
        ReportFailure(fw::CMemoryException(), report.what);
    } catch (...) {
        line.Failed("Unknown Error");
        sink.Abandon();
        // Only this box depends on the caller's setting; the two handlers above show theirs
        // regardless.
        if (report.unknownFailures)
            fw::ShowMessageBox(u"Unknown Error", ERROR_CAPTION, fw::BoxIcon::None);
    }
    // All three handlers end here. Status and date are not passed on, even if an answer had
    // arrived before the failure.
    return {FetchEnd::Failed, 0, std::nullopt};
}
