// The rules that decide whether a folder on the way to an elevated program, or the folder of its
// run log, is safe: over owners and access lists built in code, since a Windows program under
// Wine sees owners and access lists only as Unix owners and permission bits.
#include "Framework/FolderAccess.h"

#include <gtest/gtest.h>

namespace {

using fw::Account;
using fw::FolderAccess;
namespace r = fw::rights;

// Program Files' rights: full control for Administrators, SYSTEM and TrustedInstaller, read and
// execute for Users.
constexpr uint32_t READ_EXECUTE = 0x1200a9;
constexpr uint32_t FULL = 0x1f01ff;
const FolderAccess PROGRAM_FILES{Account::TrustedInstaller, false,
                                 {{Account::TrustedInstaller, FULL}, {Account::Administrators, FULL},
                                  {Account::System, FULL}, {Account::Other, READ_EXECUTE}}};
// A drive's root: users may make folders (and files) in it, not rename what is there.
const FolderAccess DRIVE_ROOT{Account::System, false,
                              {{Account::Administrators, FULL}, {Account::System, FULL}, {Account::Other, READ_EXECUTE},
                               {Account::Other, r::AddSubdirectory}}};

FolderAccess With(FolderAccess access, Account who, uint32_t mask)
{
    access.allowed.push_back({who, mask});
    return access;
}

const FolderAccess OPEN_ROOT = With(DRIVE_ROOT, Account::Other, r::DeleteChild);

FolderAccess OwnedBy(FolderAccess access, Account owner)
{
    access.owner = owner;
    return access;
}

TEST(FolderAccess, EveryFolderOnTheWayBelongsToAdministrators)
{
    const struct {
        const char* what;
        FolderAccess folder;
        const FolderAccess* parent;
        bool runningMayOwn;
        bool safe;
    } cases[] = {
        {"Program Files itself, below the root", PROGRAM_FILES, &DRIVE_ROOT, false, true},
        {"a folder with Program Files' rights inside it", OwnedBy(PROGRAM_FILES, Account::Administrators), &PROGRAM_FILES,
         false, true},
        {"owned by a user", OwnedBy(PROGRAM_FILES, Account::Other), &DRIVE_ROOT, false, false},
        {"owned by the installing account, not allowed", OwnedBy(PROGRAM_FILES, Account::Running), &DRIVE_ROOT, false,
         false},
        {"owned by the installing account, allowed", OwnedBy(PROGRAM_FILES, Account::Running), &DRIVE_ROOT, true, true},
        {"users may delete it", With(PROGRAM_FILES, Account::Other, r::Delete), &DRIVE_ROOT, false, false},
        {"users may change its rights", With(PROGRAM_FILES, Account::Other, r::WriteDac), &DRIVE_ROOT, false, false},
        {"users may take it over", With(PROGRAM_FILES, Account::Other, r::WriteOwner), &DRIVE_ROOT, false, false},
        {"users have full control", With(PROGRAM_FILES, Account::Other, r::GenericAll), &DRIVE_ROOT, false, false},
        {"users may write, not rename", With(PROGRAM_FILES, Account::Other, r::GenericWrite), &DRIVE_ROOT, false, true},
        {"its parent lets users delete what it holds", PROGRAM_FILES,
         &OPEN_ROOT, false, false},
        {"no access list at all", FolderAccess{Account::Administrators, true, {}}, &DRIVE_ROOT, false, false},
        {"a drive's root with no parent", DRIVE_ROOT, nullptr, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::JudgeChainFolder(c.folder, c.parent, c.runningMayOwn).empty(), c.safe)
            << c.what << ": " << fw::JudgeChainFolder(c.folder, c.parent, c.runningMayOwn);
}

TEST(FolderAccess, TheRunLogFolderIsChangedByAdministratorsAlone)
{
    const FolderAccess made{Account::Administrators, false,
                            {{Account::Administrators, FULL}, {Account::System, FULL}, {Account::Other, READ_EXECUTE}}};
    const struct {
        const char* what;
        FolderAccess folder;
        bool runningMayOwn;
        bool safe;
    } cases[] = {
        {"as the launcher makes it", made, false, true},
        {"owned by SYSTEM", OwnedBy(made, Account::System), false, true},
        {"owned by TrustedInstaller", OwnedBy(made, Account::TrustedInstaller), false, false},
        {"owned by this program's own account", OwnedBy(made, Account::Running), false, false},
        {"owned by it, where that is allowed", OwnedBy(made, Account::Running), true, true},
        {"owned by another account", OwnedBy(made, Account::Other), true, false},
        {"users may add files (ProgramData's own rights)", With(made, Account::Other, r::AddFile), false, false},
        {"users may remove files", With(made, Account::Other, r::DeleteChild), false, false},
        {"users may change its attributes", With(made, Account::Other, r::WriteAttributes), false, false},
        {"users may do anything", With(made, Account::Other, r::MaximumAllowed), false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::JudgeAdministratorsFolder(c.folder, c.runningMayOwn).empty(), c.safe)
            << c.what << ": " << fw::JudgeAdministratorsFolder(c.folder, c.runningMayOwn);
}

} // namespace
