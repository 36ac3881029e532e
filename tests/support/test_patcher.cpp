// The patcher that the end-to-end tests serve as "Patch.exe". Started by the launcher, it writes
// one JSON line to patcher-log.txt beside itself: the arguments it received and whether it could
// take the single-instance name itself (proof that the launcher let go before starting it).
// Started as `Patch --hold-name SECONDS [MARKER]` it holds the name for that long instead, and
// writes the file MARKER once it holds it.
#include "Framework/Application.h"
#include "Framework/CommandLine.h"
#include "Framework/Instance.h"
#include "Framework/Path.h"
#include "Framework/System.h"
#include "Framework/Utf.h"
#include "Settings.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string Json(const std::u16string& text)
{
    std::string out = "\"";
    for (char c : fw::Utf16ToUtf8Lossy(text)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

class CTestPatcher : public fw::CWinApp {
public:
    bool StartUp() override
    {
        const std::vector<std::u16string> arguments = fw::SplitArguments(m_lpCmdLine);
        bool heldElsewhere = false;
        fw::CInstanceMarker marker(INSTANCE_NAME, heldElsewhere);
        if (arguments.size() >= 2 && arguments[0] == u"--hold-name") {
            if (arguments.size() == 3) // tells whoever waits that the name is held
                std::ofstream(fw::TextToPath(arguments[2])) << "holding\n";
            std::this_thread::sleep_for(std::chrono::seconds(std::stoi(fw::Narrow(arguments[1]))));
            return false;
        }
        std::string line = "{\"tookName\": " + std::string(heldElsewhere ? "false" : "true") + ", \"commandLine\": " + Json(m_lpCmdLine) +
                           ", \"args\": [";
        for (size_t i = 0; i < arguments.size(); ++i)
            line += (i ? ", " : "") + Json(arguments[i]);
        line += "]}\n";
        const std::u16string program = fw::ProgramFileName();
        std::ofstream log(fw::TextToPath(program.substr(0, program.find_last_of(u"/\\") + 1) + u"patcher-log.txt"),
                          std::ios::app | std::ios::binary);
        log << line;
        return false;
    }
};

CTestPatcher thePatcher;

} // namespace
