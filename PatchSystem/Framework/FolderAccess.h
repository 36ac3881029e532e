// Who may change a folder: its owner and the entries of its access list that allow something on
// the folder itself, as plain values, and the rules that decide whether a folder on the way to (or
// holding the records of) a program that runs as administrator is safe. The rules are pure
// functions over those values; reading a folder's access is the platform's.
// Portable interface and rules; LookAtFolder, ProtectFolder and the others that touch folders in
// win32/ and posix/FolderAccess.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// The accounts the rules tell apart. `Running`: the account this program runs as.
enum class Account { Administrators, System, TrustedInstaller, Running, Other };

// The rights an entry allows, with the system's own values.
namespace rights {
inline constexpr uint32_t AddFile = 0x2;             // also: write data
inline constexpr uint32_t AddSubdirectory = 0x4;     // also: append data
inline constexpr uint32_t WriteEa = 0x10;
inline constexpr uint32_t DeleteChild = 0x40;
inline constexpr uint32_t WriteAttributes = 0x100;
inline constexpr uint32_t Delete = 0x10000;
inline constexpr uint32_t WriteDac = 0x40000;
inline constexpr uint32_t WriteOwner = 0x80000;
inline constexpr uint32_t MaximumAllowed = 0x2000000;
inline constexpr uint32_t GenericAll = 0x10000000;
inline constexpr uint32_t GenericWrite = 0x40000000;
} // namespace rights

// An entry that allows `mask` to `who` on the folder itself (entries that only pass to what is
// inside are left out when read).
struct AccessEntry {
    Account who = Account::Other;
    uint32_t mask = 0;
};

struct FolderAccess {
    Account owner = Account::Other;
    bool unrestricted = false; // no access list at all: everyone may do everything
    std::vector<AccessEntry> allowed;
};

// Whether a folder that an elevated program is reached through is safe, or why not (empty: safe):
// it must be owned by Administrators, SYSTEM or TrustedInstaller (or, with `runningMayOwn`, by the
// account this program runs as), and no other account may delete or rename it, or change its owner
// or rights; nor may any other account delete what is in `parent` (nothing: the drive's root).
std::string JudgeChainFolder(const FolderAccess& folder, const FolderAccess* parent, bool runningMayOwn);

// Whether a folder whose files an elevated program trusts (its run log) is safe, or why not: owned
// by Administrators or SYSTEM (or, with `runningMayOwn`, the running account), and no other account
// may change anything in it: add, write or delete files, or change the folder's attributes, owner
// or rights.
std::string JudgeAdministratorsFolder(const FolderAccess& folder, bool runningMayOwn);

// The folder's owner and the entries that apply to it; nothing when it cannot be read, is not a
// folder, or is a link (never followed).
std::optional<FolderAccess> ReadFolderAccess(const std::u16string& path);

// What a look at one folder found, the folder itself opened, never what a link leads to.
struct FolderLook {
    enum class State { Folder, Missing, Link, Unreadable };
    State state = State::Missing;
    FolderAccess access; // with Folder
    bool empty = false;  // with Folder: nothing is inside it
};
FolderLook LookAtFolder(const std::u16string& path);

// Whether the account this program runs as owns the system's own folder. On Windows that folder
// belongs to TrustedInstaller, and an elevated program's new folders to Administrators: a folder
// that the running account owns was made by its unelevated programs, which keep an owner's right
// to change the folder's rights, so it is not safe. Where the running account owns even the
// system (Wine, whose one Unix user owns every file), an owner tells nothing about who made it.
bool RunningAccountOwnsTheSystem();

// The install chain's plan, from the looks at every folder from the drive's root down to the
// install folder (the last), decided before anything is changed.
struct ChainPlan {
    int refusal = 0;             // 0: go on; 2: a folder on the way is not safe; 3: the install folder
                                 // is another account's and not empty
    size_t at = 0;               // with a refusal: which folder of the chain it names
    std::string why;             // with a refusal: why
    size_t firstToMake = 0;      // the folders from here to the last are made new
    bool remakeInstall = false;  // the install folder is another account's, empty: removed, made anew
};
// Every folder above the install folder that exists must be a folder (a link or one that cannot
// be read is refused) safe by JudgeChainFolder; the deepest that exists must not let another
// account delete what it holds (the folder made, or kept, below it). An existing install folder
// not owned by Administrators, SYSTEM or TrustedInstaller (or, with `runningMayOwn`, the running
// account) is refused unless empty, and then removed and made anew.
ChainPlan PlanInstallChain(const std::vector<FolderLook>& chain, bool runningMayOwn);

// Gives the folder Administrators as its owner and the rights of a folder of administrators
// (full control for Administrators and SYSTEM, read and execute for Users; nothing inherited from
// above), owner and rights in one step. False when they cannot be set.
bool ProtectFolder(const std::u16string& path);

// Makes the folder `path` (whose parent exists) with the rights ProtectFolder gives, never the
// ones it would inherit. False when it cannot be made (or something is already there).
bool MakeProtectedFolder(const std::u16string& path);

// The first thing inside `path`, at any depth, that a walk must never go through: a link (a
// reparse point, or a name that leads elsewhere) or a file with more than one name. Each entry is
// opened on the entry itself. Empty when there is none; "?" and the path when one cannot be looked at.
std::u16string FindLinkInside(const std::u16string& path);

// Gives every entry inside `path`, at any depth, Administrators as its owner and the rights of an
// entry of a folder of administrators (full control for Administrators and SYSTEM, read and
// execute for Users, nothing inherited), through a handle opened on the entry itself and without
// passing anything on. False, with the entry in `failed`, when one cannot be set.
bool ProtectEntriesInside(const std::u16string& path, std::u16string& failed);

} // namespace fw
