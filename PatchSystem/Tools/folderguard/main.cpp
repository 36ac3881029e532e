// folderguard: what the installer runs (as administrator) before it writes a file, so that
// everything on the way to the elevated launcher belongs to administrators.
//
//   folderguard prepare FOLDER     FOLDER: the install folder, a full path
//
// 1. Every folder that exists from the drive's root down to FOLDER's parent must be owned by
//    Administrators, SYSTEM, TrustedInstaller or the installing administrator, and no other
//    account may delete or rename it (nor delete what its parent holds), or change its owner or
//    rights. FOLDER itself, when it exists, must not be another account's folder with something in
//    it. Nothing is changed before these hold.
// 2. The folders that are missing are made with the rights of a folder of administrators.
// 3. FOLDER gets Administrators as its owner and those rights first, so nothing new can be
//    planted; then it is walked, entry by entry, each opened on itself: a link (or a junction) or
//    a file with more than one name is never followed and stops the install; every other entry
//    gets the same owner and the rights of an entry.
//
// Exit codes: 0 ready; 2 a folder on the way is not safe; 3 FOLDER is another account's and not
// empty; 4 FOLDER holds a link or a file with more than one name; 5 rights could not be set; 1
// usage. The reason is one line on standard output.
#include "Framework/FolderAccess.h"
#include "Framework/Path.h"
#include "Framework/System.h"
#include "Framework/Utf.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int Say(int code, const std::u16string& text)
{
    std::fputs((fw::Utf16ToUtf8Lossy(text) + "\n").c_str(), stdout);
    return code;
}

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end()); // the rules' reasons are ASCII
}

// The folders from the drive's root ("C:\") down to `folder` itself, for a full path.
std::vector<std::u16string> Chain(const std::u16string& folder)
{
    std::vector<std::u16string> chain;
    const size_t root = folder.find(u'\\');
    if (root == std::u16string::npos)
        return chain;
    chain.push_back(folder.substr(0, root + 1));
    for (size_t at = folder.find(u'\\', root + 1);; at = folder.find(u'\\', at + 1)) {
        const std::u16string part = folder.substr(0, at);
        if (part.size() > chain.back().size())
            chain.push_back(part);
        if (at == std::u16string::npos)
            break;
    }
    return chain;
}

} // namespace

namespace {

int Prepare(const std::u16string& folder)
{
    const std::vector<std::u16string> chain = Chain(folder);
    if (chain.size() < 2)
        return Say(1, u"not a full path of a folder below a drive's root: " + folder);
    // 1. Judged before anything is changed.
    std::optional<fw::FolderAccess> parent;
    size_t missing = chain.size();
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const std::optional<fw::FolderAccess> access = fw::ReadFolderAccess(chain[i]);
        if (!access) {
            if (i == 0)
                return Say(2, chain[i] + u": its owner and rights cannot be read");
            missing = i;
            break;
        }
        const std::string why = fw::JudgeChainFolder(*access, parent ? &*parent : nullptr, true);
        if (!why.empty())
            return Say(2, chain[i] + u": " + Wide(why));
        parent = access;
    }
    // The install folder's parent may not let another account remove it either.
    const fw::FolderAccess ours{fw::Account::Administrators, false, {}};
    if (missing == chain.size()) {
        const std::string why = fw::JudgeChainFolder(ours, parent ? &*parent : nullptr, true);
        if (!why.empty())
            return Say(2, chain[chain.size() - 2] + u": " + Wide(why));
        // Another account's folder is taken over only while it is empty: its owner could have
        // kept a way back into what is already there.
        const std::optional<fw::FolderAccess> existing = fw::ReadFolderAccess(folder);
        std::error_code ec;
        if (existing && existing->owner == fw::Account::Other && !std::filesystem::is_empty(fw::TextToPath(folder), ec))
            return Say(3, folder + u": another account's folder, not empty");
    }
    // 2. What is missing, made with administrators' rights.
    for (size_t i = std::min(missing, chain.size() - 1); i < chain.size(); ++i)
        if (!fw::ReadFolderAccess(chain[i]) && !fw::MakeProtectedFolder(chain[i]))
            return Say(5, chain[i] + u": cannot be made");
    // 3. The folder first, then what it holds, none of it through a link.
    if (!fw::ProtectFolder(folder))
        return Say(5, folder + u": its owner and rights cannot be set");
    const std::u16string link = fw::FindLinkInside(folder);
    if (!link.empty())
        return Say(link[0] == u'?' ? 5 : 4, link[0] == u'?' ? link.substr(1) + u": cannot be looked at"
                                                             : link + u": a link, or a file with more than one name");
    std::u16string failed;
    if (!fw::ProtectEntriesInside(folder, failed))
        return Say(5, failed + u": its owner and rights cannot be set");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    fw::RestrictLibrarySearch();
    const std::vector<std::filesystem::path> args = fw::ProgramArguments(argc, argv);
    std::u16string folder;
    if (args.size() != 2 || args[0] != "prepare" || !fw::PathToText(args[1], folder))
        return Say(1, u"usage: folderguard prepare FOLDER");
    return Prepare(folder);
}
