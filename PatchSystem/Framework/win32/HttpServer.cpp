// The tools' HTTP server on Windows: none. A witness is a server, and the tools serve on Linux.
// Win32 code only.
#include "../HttpServer.h"

namespace fw {

struct CHttpServer::State {};

CHttpServer::CHttpServer() = default;
CHttpServer::~CHttpServer() = default;

bool CHttpServer::Start(const std::string&, uint16_t, const HttpServerLimits&, Handler, std::string& error)
{
    error = "serving HTTP is for the Linux build of patchlist (run the witness on a Linux server)";
    return false;
}

} // namespace fw
