// Runs one file download for tests and benchmarks that need it in a process of its own:
//   download_once PORT OBJECT_PATH NAME SIZE MD5 TIME
// The file goes below this program's directory, as the launcher's files go below its own.
// Prints the result and the bytes written.
#include "PatchServer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fputs("usage: download_once PORT OBJECT_PATH NAME SIZE MD5 TIME\n", stderr);
        return 2;
    }
    const auto wide = [](const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); };
    const CPatchServer server(u"127.0.0.1", std::atoi(argv[1]));
    const ManifestEntry entry{std::atoi(argv[4]), std::atoll(argv[6]), wide(argv[3]), wide(argv[5])};
    TransferProgress progress;
    const bool result = server.DownloadFile(wide(argv[2]), entry, &progress);
    std::printf("%s %d\n", result ? "true" : "false", static_cast<int>(progress.received));
    return result ? 0 : 1;
}
