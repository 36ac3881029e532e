// The rules that decide whether a folder on the way to an elevated program, or the folder of its
// run log, is safe: over owners and access lists built in code, since a Windows program under
// Wine sees owners and access lists only as Unix owners and permission bits.
#include "Framework/FolderAccess.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "Framework/win32/AccessList.h"

#include <cstring>
#include <vector>
#endif

namespace {

using fw::Account;
using fw::FolderAccess;
namespace r = fw::rights;

// Program Files' rights: full control for Administrators, SYSTEM and TrustedInstaller, read and
// execute for Users.
constexpr uint32_t READ_EXECUTE = 0x1200a9;
constexpr uint32_t FULL = 0x1f01ff;
// The fields are the owner, whether the folder has no access list at all, and the allowed entries.
// Ordinary users appear as Account::Other, the class for accounts that are none of the known ones.
const FolderAccess PROGRAM_FILES{Account::TrustedInstaller, false,
                                 {{Account::TrustedInstaller, FULL}, {Account::Administrators, FULL},
                                  {Account::System, FULL}, {Account::Other, READ_EXECUTE}}};
// A drive's root: users may make folders (and files) in it, not rename what is there.
const FolderAccess DRIVE_ROOT{Account::System, false,
                              {{Account::Administrators, FULL}, {Account::System, FULL}, {Account::Other, READ_EXECUTE},
                               {Account::Other, r::AddSubdirectory}}};

// Works on a copy and adds an entry at the end without merging it into one the account already
// has. Account::Other then has two entries in most cases below, so a judge that stopped at the
// first, read-only one would miss the dangerous right.
FolderAccess With(FolderAccess access, Account who, uint32_t mask)
{
    access.allowed.push_back({who, mask});
    return access;
}

// Built from DRIVE_ROOT when the program starts, so it has to stay below it: constants in one
// source file are initialised in the order they are defined.
const FolderAccess OPEN_ROOT = With(DRIVE_ROOT, Account::Other, r::DeleteChild);

// Changes only the owner and leaves the entries alone, so a case built with it turns on ownership
// and nothing else.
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
        // Null for a drive's root, which has nothing above it. Otherwise the parent counts as
        // well: a right to delete what it holds lets a user swap the folder even when the folder's
        // own rights are sound, as the OPEN_ROOT case shows.
        const FolderAccess* parent;
        // Whether the account running the program is accepted as an owner. The same folder is
        // refused with false and accepted with true.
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
    // The judge answers with the reason for refusing, and an empty text means safe. The second
    // call only puts that reason into the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(fw::JudgeChainFolder(c.folder, c.parent, c.runningMayOwn).empty(), c.safe)
            << c.what << ": " << fw::JudgeChainFolder(c.folder, c.parent, c.runningMayOwn);
}

TEST(FolderAccess, TheRunLogFolderIsChangedByAdministratorsAlone)
{
    // The rules here are tighter than for a folder on the way. There, users may write as long as
    // they cannot rename or delete; here, adding a file or changing an attribute is enough to
    // refuse. TrustedInstaller, accepted as an owner there, is refused here.
    const FolderAccess made{Account::Administrators, false,
                            {{Account::Administrators, FULL}, {Account::System, FULL}, {Account::Other, READ_EXECUTE}}};
    const struct {
        const char* what;
        FolderAccess folder;
        // This excuses only the running account. The "owned by another account" case passes true
        // and is still refused.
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

TEST(FolderAccess, TheInstallingAccountIsASafeEntryOnlyWhereAllowed)
{
    // The running account comes in through an entry here, not as owner: TrustedInstaller still
    // owns the folder. The two calls differ only in the last argument, so that flag must govern
    // entries as well as ownership.
    EXPECT_NE(fw::JudgeChainFolder(With(PROGRAM_FILES, Account::Running, r::WriteDac), &DRIVE_ROOT, false), "");
    EXPECT_EQ(fw::JudgeChainFolder(With(PROGRAM_FILES, Account::Running, r::WriteDac), &DRIVE_ROOT, true), "");
}

TEST(FolderAccess, TheInstallChainIsPlannedBeforeAnythingChanges)
{
    using State = fw::FolderLook::State;
    // `empty` defaults to false, so a folder counts as having something in it unless a case says
    // otherwise.
    const auto folder = [](FolderAccess access, bool empty = false) {
        return fw::FolderLook{State::Folder, std::move(access), empty};
    };
    // These three carry the same blank access and differ only in state, so the plan has to go by
    // the state.
    const fw::FolderLook missing{State::Missing, {}, false}, link{State::Link, {}, false},
        unreadable{State::Unreadable, {}, false};
    const FolderAccess games = OwnedBy(PROGRAM_FILES, Account::Administrators);
    const struct {
        const char* what;
        // Runs from the drive's root down to the install folder, which is the last element and has
        // rules of its own.
        std::vector<fw::FolderLook> chain; // C:\, C:\Games, C:\Games\Launch
        bool runningMayOwn;
        // In this table 0 means go ahead, 2 goes with a folder on the way that cannot be relied on
        // or with any link, and 3 with an install folder that is already there, has something in
        // it and belongs to the wrong account.
        int refusal;
        // Both are indexes into the chain. `at` is the folder refused, and when a missing folder's
        // parent is at fault it names the parent: an open root above a missing folder gives 0.
        // `firstToMake` is the first missing folder, or the chain's length, 3, when none is
        // missing.
        size_t at, firstToMake;
        // True only for another account's install folder that is empty. It exists, so firstToMake
        // stays 3, yet it is to be made again rather than used with its present owner.
        bool remake;
    } cases[] = {
        {"all there and safe", {folder(DRIVE_ROOT), folder(games), folder(games)}, false, 0, 0, 3, false},
        {"the install folder missing", {folder(DRIVE_ROOT), folder(games), missing}, false, 0, 0, 2, false},
        {"a folder on the way missing, its parent safe", {folder(DRIVE_ROOT), missing, missing}, false, 0, 0, 1, false},
        {"a folder on the way missing, its parent lets users delete what it holds",
         {folder(OPEN_ROOT), missing, missing}, false, 2, 0, 0, false},
        {"the install folder missing, its parent lets users delete what it holds",
         {folder(DRIVE_ROOT), folder(With(games, Account::Other, r::DeleteChild)), missing}, false, 2, 1, 0, false},
        {"a link on the way", {folder(DRIVE_ROOT), link, missing}, false, 2, 1, 0, false},
        {"a folder on the way that cannot be read", {folder(DRIVE_ROOT), unreadable, missing}, false, 2, 1, 0, false},
        {"a link as the install folder", {folder(DRIVE_ROOT), folder(games), link}, false, 2, 2, 0, false},
        {"a folder on the way made by the installing account", {folder(DRIVE_ROOT), folder(OwnedBy(games, Account::Running)), missing},
         false, 2, 1, 0, false},
        {"the same where that account owns what elevated programs make",
         {folder(DRIVE_ROOT), folder(OwnedBy(games, Account::Running)), missing}, true, 0, 0, 2, false},
        {"another account's empty install folder", {folder(DRIVE_ROOT), folder(games), folder(OwnedBy(games, Account::Other), true)},
         false, 0, 0, 3, true},
        {"another account's install folder with something in it",
         {folder(DRIVE_ROOT), folder(games), folder(OwnedBy(games, Account::Other))}, false, 3, 2, 0, false},
        {"the installing account's install folder, not empty",
         {folder(DRIVE_ROOT), folder(games), folder(OwnedBy(games, Account::Running))}, false, 3, 2, 0, false},
    };
    for (const auto& c : cases) {
        const fw::ChainPlan plan = fw::PlanInstallChain(c.chain, c.runningMayOwn);
        EXPECT_EQ(plan.refusal, c.refusal) << c.what << ": " << plan.why;
        // A refused plan is checked only for where it stopped, an accepted one only for what it
        // will make. The zeros a row holds for the other half are never compared.
        if (c.refusal != 0) {
            EXPECT_EQ(plan.at, c.at) << c.what;
            continue;
        }
        EXPECT_EQ(plan.firstToMake, c.firstToMake) << c.what;
        EXPECT_EQ(plan.remakeInstall, c.remake) << c.what;
    }
}

#ifdef _WIN32
TEST(FolderAccess, ObjectTypeAllowEntriesAreReadLikeAnyOther)
{
    // Users given the right to change the rights through an object-type entry (with an object
    // type, so its account lies further in), after Administrators' plain entry: read as another
    // account's, and judged unsafe. The list is laid out byte by byte, as the system stores it.
    unsigned char users[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
    // Each size goes in as the buffer's room and comes back as the SID's real length. The entries
    // below must use that length, or they would carry unused bytes.
    DWORD usersSize = sizeof users, adminsSize = sizeof admins;
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &usersSize));
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize));
    // Leaves room for the list's header, which is written last because it holds the total size.
    std::vector<uint8_t> list(sizeof(ACL));
    const auto add = [&list](BYTE type, ACCESS_MASK mask, const std::vector<uint8_t>& middle, const void* sid, DWORD sidSize) {
        // An entry's size covers its header, mask, middle part and SID. Both SIDs here take 16
        // bytes, so the plain entry is 4 + 4 + 0 + 16 = 24 bytes and the object entry is 4 + 4 +
        // 20 + 16 = 44.
        const size_t size = sizeof(ACE_HEADER) + sizeof mask + middle.size() + sidSize;
        const ACE_HEADER header{type, 0, static_cast<WORD>(size)};
        const auto* h = reinterpret_cast<const uint8_t*>(&header);
        const auto* m = reinterpret_cast<const uint8_t*>(&mask);
        const auto* s = static_cast<const uint8_t*>(sid);
        list.insert(list.end(), h, h + sizeof header);
        list.insert(list.end(), m, m + sizeof mask);
        list.insert(list.end(), middle.begin(), middle.end());
        list.insert(list.end(), s, s + sidSize);
    };
    add(ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, {}, admins, adminsSize);
    // The flags followed by one GUID, whose bytes are only filler. Since the flags announce an
    // object type and no inherited one, the SID comes right after this GUID, at offset 28 instead
    // of 8.
    std::vector<uint8_t> objectPart(sizeof(DWORD) + sizeof(GUID), 0x5a);
    const DWORD flags = ACE_OBJECT_TYPE_PRESENT;
    std::memcpy(objectPart.data(), &flags, sizeof flags);
    add(ACCESS_ALLOWED_OBJECT_ACE_TYPE, WRITE_DAC, objectPart, users, usersSize);
    // Object entries need the DS revision of the list. The size is the whole buffer, 8 + 24 + 44 =
    // 76 bytes, and the entry count of 2 must match the calls to `add` above.
    const ACL header{ACL_REVISION_DS, 0, static_cast<WORD>(list.size()), 2, 0};
    std::memcpy(list.data(), &header, sizeof header);
    const std::optional<FolderAccess> access = fw::AccessOf(admins, reinterpret_cast<PACL>(list.data()));
    ASSERT_TRUE(access);
    ASSERT_EQ(access->allowed.size(), 2u);
    // Entries keep the order of the list, so index 1 is the object entry.
    EXPECT_EQ(access->allowed[1].who, Account::Other);
    EXPECT_EQ(access->allowed[1].mask, static_cast<uint32_t>(WRITE_DAC));
    EXPECT_EQ(access->owner, Account::Administrators);
    // With Administrators as owner and no parent given, the users' WRITE_DAC entry is the only
    // ground left for refusing.
    EXPECT_NE(fw::JudgeChainFolder(*access, nullptr, false), "");
}
#endif

} // namespace
