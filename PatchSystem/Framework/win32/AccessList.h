// A folder's owner and access list, as the system gives them, in the terms of the folder rules.
// Win32 code only: for the folder rules' own body and its tests, which build access lists in code.
#pragma once

#include "Windows.h"

#include "../FolderAccess.h"

#include <optional>

namespace fw {

// The accounts of `owner` and of every entry of `dacl` (nothing: no access list at all) that
// allows something on the folder itself: plain, callback and object-type entries alike, an entry
// whose account cannot be read counting as another account's full control. Nothing when the list
// cannot be read.
std::optional<FolderAccess> AccessOf(PSID owner, PACL dacl);

} // namespace fw
