// Whether the local copy of a manifest file can be left alone.
#pragma once

#include "../manifest/ManifestEntry.h"

#include <string>

// True when the file under the entry's name in the program directory exists and has exactly the
// entry's size and digest text (compared unit for unit). The entry's time is not used. False
// when the file is missing, differs or cannot be judged: a name that is not a plain relative
// name, a path of 260 units or more, a file that cannot be read whole, or one of 2 GiB or more.
bool IsFileUpToDate(const ManifestEntry& entry);

// The same check for the entry's file under `directory` instead of the program directory.
bool IsFileUpToDate(const ManifestEntry& entry, const std::u16string& directory);
