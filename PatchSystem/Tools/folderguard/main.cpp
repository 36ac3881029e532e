// folderguard: what the installer runs (as administrator) before it writes a file, so that
// everything on the way to the elevated launcher belongs to administrators.
//
//   folderguard prepare FOLDER     FOLDER: the install folder, a full path
//   folderguard remove-log FOLDER  FOLDER: the run log's folder (ProgramData\<product>), for the
//                                  uninstaller
//
// 1. Every folder that exists from the drive's root down to FOLDER's parent must be a folder (a
//    link, a junction or one whose rights cannot be read is refused, never followed) owned by
//    Administrators, SYSTEM or TrustedInstaller, and no other account may delete or rename it (nor
//    delete what its parent holds), or change its owner or rights. The deepest of them must not
//    let another account delete what it holds, since the folder below it is made or kept. The
//    installing account is not a safe owner where an elevated program's new folders belong to
//    Administrators (Windows): there its unelevated programs made the folder and could change its
//    rights later. FOLDER itself, when it exists, must be owned likewise; another account's is
//    removed and made anew when empty (which fails while anyone holds it open) and refused
//    otherwise. Nothing is changed before these hold.
// 2. The folders that are missing are made with the rights of a folder of administrators; one
//    that appeared meanwhile (never judged) stops the install.
// 3. FOLDER gets Administrators as its owner and those rights first, so nothing new can be
//    planted; then it is walked, entry by entry, each opened on itself: a link (or a junction) or
//    a file with more than one name is never followed and stops the install; every other entry
//    gets the same owner and the rights of an entry.
//
// Exit codes: 0 ready; 2 a folder on the way is not safe; 3 FOLDER is another account's and not
// empty; 4 FOLDER holds a link or a file with more than one name; 5 rights could not be set; 1
// usage. The reason is one line on standard output.
//
// remove-log removes the run log's files (launcher.log, launcher.log.1, launcher.log.tmp) and then
// the folder, when empty, only when the folder is not a link and passes the run log folder's rule
// (owned by Administrators or SYSTEM, nobody else may change what is in it); each file is removed
// through a handle opened on its own name, never through a link. Exit codes: 0 removed (or nothing
// there); 6 left as it is, with the reason.
#include "Framework/CFile.h"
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
    std::vector<fw::FolderLook> looks;
    for (const std::u16string& path : chain) {
        looks.push_back(fw::LookAtFolder(path));
        if (looks.back().state == fw::FolderLook::State::Missing)
            break; // what lies below is made by this run
    }
    while (looks.size() < chain.size())
        looks.push_back(fw::FolderLook{});
    const fw::ChainPlan plan = fw::PlanInstallChain(looks, fw::RunningAccountOwnsTheSystem());
    if (plan.refusal != 0)
        return Say(plan.refusal, chain[plan.at] + u": " + Wide(plan.why));
    // 2. Another account's empty install folder goes, so that it is made anew: removing it fails
    //    while anyone holds it open, and a name whose removal is pending cannot be made again.
    size_t firstToMake = plan.firstToMake;
    if (plan.remakeInstall) {
        std::error_code ec;
        if (!std::filesystem::remove(fw::TextToPath(folder), ec) || ec)
            return Say(3, folder + u": another account's folder, which cannot be removed to be made anew (is it "
                                   u"open in another program?)");
        firstToMake = chain.size() - 1;
    }
    // 3. What is missing, made with administrators' rights; a folder that appeared meanwhile was
    //    never judged, and stops the install.
    for (size_t i = firstToMake; i < chain.size(); ++i)
        if (!fw::MakeProtectedFolder(chain[i]))
            return fw::LookAtFolder(chain[i]).state == fw::FolderLook::State::Missing
                       ? Say(5, chain[i] + u": cannot be made")
                       : Say(2, chain[i] + u": appeared while the install was preparing it");
    // 4. The folder first, then what it holds, none of it through a link.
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

// The run log's folder, removed for the uninstaller only through what was judged: the folder must
// be a folder (never a link or a junction) that the run log's own rule finds safe, and each file
// is removed through a handle opened on the name itself, never through a link.
int RemoveLog(const std::u16string& folder)
{
    const fw::FolderLook look = fw::LookAtFolder(folder);
    switch (look.state) {
    case fw::FolderLook::State::Missing: return 0;
    case fw::FolderLook::State::Link: return Say(6, folder + u": a link, left as it is");
    case fw::FolderLook::State::Unreadable: return Say(6, folder + u": its owner and rights cannot be read; left as it is");
    case fw::FolderLook::State::Folder: break;
    }
    const bool runningMayOwn = fw::RunningAccountOwnsTheSystem();
    const std::string why = look.access.owner == fw::Account::Other
                                ? std::string("it is owned by another account")
                                : fw::JudgeAdministratorsFolder(look.access, runningMayOwn);
    if (!why.empty())
        return Say(6, folder + u": " + Wide(why) + u"; left as it is");
    for (const char16_t* name : {u"launcher.log", u"launcher.log.1", u"launcher.log.tmp"}) {
        int32_t code = 0;
        if (!fw::RemoveStaleFile(folder + u"\\" + name, code))
            return Say(6, folder + u"\\" + name + u": cannot be removed (error " + Wide(std::to_string(code)) + u")");
    }
    std::error_code ec;
    std::filesystem::remove(fw::TextToPath(folder), ec); // only when nothing else is in it
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    fw::RestrictLibrarySearch();
    const std::vector<std::filesystem::path> args = fw::ProgramArguments(argc, argv);
    std::u16string folder;
    if (args.size() != 2 || (args[0] != "prepare" && args[0] != "remove-log") || !fw::PathToText(args[1], folder))
        return Say(1, u"usage: folderguard prepare FOLDER | folderguard remove-log FOLDER");
    return args[0] == "prepare" ? Prepare(folder) : RemoveLog(folder);
}
