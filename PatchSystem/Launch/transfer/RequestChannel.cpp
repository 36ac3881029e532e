// The request channel: one GET request on the caller's transfer session.
#include "../PatchServer.h"

// Sets up the caller's session, opens a connection and a GET request on it, sends the request and
// returns the HTTP status, leaving the caller to judge it.
uint32_t CPatchServer::OpenObjectRequest(const std::u16string& objectPath, fw::CInternetSession& session,
                                         std::unique_ptr<fw::CHttpConnection>& connection,
                                         std::unique_ptr<fw::CHttpFile>& request, fw::CacheUse cache,
                                         const fw::TransferPace& pace) const
{
    // The limits and the authority are set before the session opens its connection, so that the
    // request runs under them.
    session.SetLimits(
        {limits.connectRetries, limits.connectTimeoutMs, limits.sendTimeoutMs, limits.receiveTimeoutMs, pace});
    if (!security.authorityPem.empty())
        session.TrustOnlyAuthority(security.authorityPem);

    connection = session.GetHttpConnection(HostName(), static_cast<uint16_t>(port));
    request = connection->OpenGetRequest(objectPath, security.https, cache);
    request->SendRequest();
    // Zero is what the caller gets if the query stores no status.
    uint32_t status = 0;
    request->QueryStatusCode(status);
    return status;
}
