// The run log's records and its one older file. Portable code only.
#include "RunLog.h"

#include "File.h"
#include "Path.h"

namespace fw {

namespace {
constexpr char LOG_NAME[] = "launcher.log";
} // namespace

bool CRunLog::Append(const std::string& record) const
{
    try {
        const std::optional<std::filesystem::path> folder = RunLogFolder(product_, true);
        if (!folder)
            return false;
        const std::filesystem::path log = *folder / LOG_NAME;
        std::filesystem::path older = log, temporary = log;
        older += ".1";
        temporary += ".tmp";
        // What the log holds so far; a log that is not a plain file of ours is begun anew.
        std::string text = ReadPlainFile(log, LOG_MAX_BYTES).value_or(std::string());
        std::string error;
        if (!text.empty() && text.size() + record.size() > LOG_MAX_BYTES) {
            if (!RenameFile(log, older, true, error))
                return false;
            text.clear();
        }
        text += record;
        if (text.size() > LOG_MAX_BYTES) // one record alone past the bound keeps its beginning
            text.resize(LOG_MAX_BYTES);
        if (!RemoveName(temporary) ||
            !WriteNewFile(temporary, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, false, error))
            return false;
        if (!RenameFile(temporary, log, true, error)) {
            RemoveName(temporary);
            return false;
        }
        return true;
    } catch (...) {
        return false; // the run goes on whatever the log does
    }
}

std::u16string CRunLog::Where() const
{
    std::u16string where;
    const std::optional<std::filesystem::path> folder = RunLogFolder(product_, false);
    if (!folder || !PathToText(*folder / LOG_NAME, where))
        return {};
    return where;
}

} // namespace fw
