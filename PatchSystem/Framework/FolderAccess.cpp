// The rules over a folder's owner and access list, and the install chain's plan. Portable code only.
#include "FolderAccess.h"

#include <utility>

namespace fw {

namespace {

// The rights an entry's mask gives, with the generic rights spelt out.
uint32_t Effective(uint32_t mask)
{
    // Either bit counts as every right, so the entry matches whatever set of rights a caller
    // forbids.
    if (mask & (rights::GenericAll | rights::MaximumAllowed))
        return 0xffffffff;
    // Deleting, changing the access list and taking ownership are not added. An entry with
    // GenericWrite alone therefore passes JudgeChainFolder but is refused by
    // JudgeAdministratorsFolder.
    if (mask & rights::GenericWrite)
        mask |= rights::AddFile | rights::AddSubdirectory | rights::WriteEa | rights::WriteAttributes;
    return mask;
}

bool Trusted(Account account, bool runningMayOwn)
{
    return account == Account::Administrators || account == Account::System ||
           account == Account::TrustedInstaller || (runningMayOwn && account == Account::Running);
}

const char* Name(Account account)
{
    switch (account) {
    case Account::Administrators: return "Administrators";
    case Account::System: return "SYSTEM";
    case Account::TrustedInstaller: return "TrustedInstaller";
    case Account::Running: return "the account running this";
    case Account::Other: break;
    }
    return "another account";
}

// Why an account other than the trusted ones may do one of `forbidden` here, or empty.
std::string OtherMay(const FolderAccess& folder, uint32_t forbidden, bool runningMayOwn, const char* what)
{
    if (folder.unrestricted)
        return std::string("it has no access list, so every account may ") + what;
    // An empty list allows nobody anything, the opposite of having no list. The first entry that
    // matches supplies the account named in the reason.
    for (const AccessEntry& entry : folder.allowed)
        if (!Trusted(entry.who, runningMayOwn) && (Effective(entry.mask) & forbidden) != 0)
            return std::string(Name(entry.who)) + " may " + what;
    return {};
}

std::string Owned(const FolderAccess& folder, bool runningMayOwn, bool installerOwners)
{
    // Without installerOwners a folder owned by TrustedInstaller is refused, although OtherMay
    // still accepts entries for that account.
    const bool trusted = installerOwners ? Trusted(folder.owner, runningMayOwn)
                                         : folder.owner == Account::Administrators || folder.owner == Account::System ||
                                               (runningMayOwn && folder.owner == Account::Running);
    return trusted ? std::string() : std::string("it is owned by ") + Name(folder.owner);
}

} // namespace

// Checks the owner, then the folder's own entries, then the parent's, and returns the first reason
// found. Adding files is not among the forbidden rights, so a folder where other accounts may
// create entries can still pass.
std::string JudgeChainFolder(const FolderAccess& folder, const FolderAccess* parent, bool runningMayOwn)
{
    if (std::string why = Owned(folder, runningMayOwn, true); !why.empty())
        return why;
    if (std::string why = OtherMay(folder, rights::Delete | rights::WriteDac | rights::WriteOwner, runningMayOwn,
                                   "delete or rename it, or change its owner or rights");
        !why.empty())
        return why;
    // On Windows the right to delete children lets an account remove a folder whose own list
    // denies it that, so the parent has to be asked as well.
    if (parent)
        if (std::string why = OtherMay(*parent, rights::DeleteChild, runningMayOwn, "delete what its parent holds");
            !why.empty())
            return why;
    return {};
}

std::string JudgeAdministratorsFolder(const FolderAccess& folder, bool runningMayOwn)
{
    if (std::string why = Owned(folder, runningMayOwn, false); !why.empty())
        return why;
    return OtherMay(folder,
                    rights::AddFile | rights::AddSubdirectory | rights::WriteEa | rights::DeleteChild |
                        rights::WriteAttributes | rights::Delete | rights::WriteDac | rights::WriteOwner,
                    runningMayOwn, "change what is in it");
}

std::optional<FolderAccess> ReadFolderAccess(const std::u16string& path)
{
    FolderLook look = LookAtFolder(path);
    if (look.state != FolderLook::State::Folder)
        return std::nullopt;
    return std::move(look.access);
}

// Walks from the root downwards, judging each existing folder against the one above it, and stops
// at the first missing folder or at the install folder. Nothing on disk is touched; the caller
// acts on the returned plan.
ChainPlan PlanInstallChain(const std::vector<FolderLook>& chain, bool runningMayOwn)
{
    ChainPlan plan;
    // The chain's size stands for nothing to make, and the loop below also uses it to tell whether
    // a missing folder has been met.
    plan.firstToMake = chain.size();
    const auto refuse = [&](int code, size_t at, std::string why) {
        plan.refusal = code;
        plan.at = at;
        plan.why = std::move(why);
        return plan;
    };
    // A chain of one is the root alone, which leaves no folder to install into.
    if (chain.size() < 2)
        return refuse(2, 0, "not a folder below a drive's root");
    const FolderAccess* parent = nullptr;
    size_t deepest = 0; // the deepest folder that exists above the install folder
    for (size_t i = 0; i < chain.size(); ++i) {
        const FolderLook& look = chain[i];
        switch (look.state) {
        case FolderLook::State::Missing:
            if (i == 0)
                return refuse(2, i, "the drive's root cannot be read");
            // With looks of Folder, Folder, Missing, Missing this becomes 2 and deepest stays 1;
            // the last look is not examined.
            plan.firstToMake = i;
            break;
        case FolderLook::State::Link: return refuse(2, i, "a link, never followed");
        case FolderLook::State::Unreadable: return refuse(2, i, "its owner and rights cannot be read");
        case FolderLook::State::Folder: break;
        }
        // The break inside the switch leaves only the switch, so the walk itself is ended here.
        if (plan.firstToMake != chain.size())
            break;
        if (i + 1 == chain.size()) {
            // The install folder itself: taken over only when ours; another account's only while
            // empty, and then made anew, which fails while anyone holds it open.
            if (!Owned(look.access, runningMayOwn, true).empty()) {
                if (!look.empty)
                    return refuse(3, i, "another account's folder, not empty");
                // firstToMake keeps the chain's size in this case, so the caller must read this
                // flag too to know that a folder is to be made.
                plan.remakeInstall = true;
            }
            break;
        }
        if (std::string why = JudgeChainFolder(look.access, parent, runningMayOwn); !why.empty())
            return refuse(2, i, why);
        // Points into the caller's chain, which stays unchanged during the walk. The install
        // folder never becomes the parent, so after the loop this is the deepest existing folder
        // above it.
        parent = &look.access;
        deepest = i;
    }
    // What is made or kept below the deepest folder must not be removable by another account.
    const FolderAccess ours{Account::Administrators, false, {}};
    // The made-up folder has an accepted owner and no entries, so it passes the checks on itself
    // and only the parent's right to delete children can cause a refusal. That is why the refusal
    // names the deepest folder.
    if (std::string why = JudgeChainFolder(ours, parent, runningMayOwn); !why.empty())
        return refuse(2, deepest, why);
    return plan;
}

} // namespace fw
