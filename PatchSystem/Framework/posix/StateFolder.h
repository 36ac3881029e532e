// The player's state folder, where the program keeps what outlives its own folder (its memory,
// its run log). POSIX code only.
#pragma once

#include <string>

namespace fw {

// "<state>/<product>": $XDG_STATE_HOME when it is an absolute path, else ~/.local/state; empty when
// neither is known or the product's name cannot stand in a path. With `make`, the folder and the
// ones above it that are missing are made for the player alone, and empty is returned when that
// fails. Empty too, with which folder and why in `untrusted`, when the state folder or the
// product's folder is there but is not the player's, or another account can write it (the state
// folder may be a shared one with the sticky bit; a group of the player's own may write).
std::string ProductStateFolder(const std::u16string& product, bool make, std::string* untrusted = nullptr);

} // namespace fw
