// Whether the program directory's copy of a manifest file can be left alone.
#pragma once

#include "../../PatchManifest/UpToDate.h"

// The up-to-date check for the entry's file in the program directory; with `sha256`, a signed
// list's hash of the entry, which the file must match too.
bool IsFileUpToDate(const ManifestEntry& entry, const fw::Sha256Digest* sha256 = nullptr);
