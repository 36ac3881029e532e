// The request channel: one GET request on the caller's transfer session.
#include "../PatchServer.h"

uint32_t CPatchServer::OpenObjectRequest(const std::u16string& objectPath, fw::CInternetSession& session,
                                         std::unique_ptr<fw::CHttpConnection>& connection,
                                         std::unique_ptr<fw::CHttpFile>& request) const
{
    session.SetOption(fw::InternetOption::ConnectRetries, limits.connectRetries);
    session.SetOption(fw::InternetOption::ConnectTimeout, limits.connectTimeoutMs);
    session.SetOption(fw::InternetOption::ControlSendTimeout, limits.sendTimeoutMs);
    session.SetOption(fw::InternetOption::ControlReceiveTimeout, limits.receiveTimeoutMs);
    session.SetOption(fw::InternetOption::DataSendTimeout, limits.sendTimeoutMs);
    session.SetOption(fw::InternetOption::DataReceiveTimeout, limits.receiveTimeoutMs);

    if (!security.authorityPem.empty())
        session.TrustOnlyAuthority(security.authorityPem);

    connection = session.GetHttpConnection(HostName(), static_cast<uint16_t>(port));
    const uint32_t flags = fw::FLAG_RELOAD | fw::FLAG_EXISTING_CONNECT | fw::FLAG_NO_CACHE_WRITE |
                           fw::FLAG_KEEP_CONNECTION | fw::FLAG_TRANSFER_BINARY | (security.https ? fw::FLAG_SECURE : 0);
    request = connection->OpenGetRequest(objectPath, flags);
    request->SendRequest();
    uint32_t status = 0;
    request->QueryStatusCode(status);
    return status;
}
