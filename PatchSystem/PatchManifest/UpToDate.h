// Whether a local copy of a manifest file can be left alone.
#pragma once

#include "ManifestEntry.h"

#include "../Framework/Signature.h"

#include <string>

// True when the file under the entry's name in `directory` exists and has exactly the entry's size
// and digest text (compared unit for unit), and, when `sha256` is given (a signed list's hash of
// the entry), that SHA-256 too, computed from the same single read. The entry's time is not used.
// False when the file is missing, differs or cannot be judged: a name that is not a plain
// relative name, a path of 260 units or more, a file that cannot be read whole, or one of 2 GiB
// or more.
bool IsFileUpToDate(const ManifestEntry& entry, const std::u16string& directory,
                    const fw::Sha256Digest* sha256 = nullptr);
