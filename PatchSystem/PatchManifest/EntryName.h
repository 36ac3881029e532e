// Manifest names come from the network: only a plain relative name may reach the file system.
// Where a name is put under a directory, "\" joins them.
#pragma once

#include <string>

// True for a relative name below the program directory. Refused: an empty name, an absolute
// one (leading "/" or "\", which covers UNC and device paths), any colon (a drive or a stream),
// a ".." component, and a component that is a reserved device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, also with an extension or trailing dots and blanks, in any case).
bool IsSafeEntryName(const std::u16string& name);

// The patcher's local file name, and the name of its entries in a list.
inline constexpr char16_t PATCHER_FILE_NAME[] = u"Patch.exe";

// True when `name` is the patcher's file name, "A"-"Z" counting as equal to "a"-"z" and every
// other unit compared exactly.
bool IsPatcherName(const std::u16string& name);

// `directory`, "\" and `name` unchanged. Nothing is normalised or limited.
std::u16string JoinPath(const std::u16string& directory, const std::u16string& name);
