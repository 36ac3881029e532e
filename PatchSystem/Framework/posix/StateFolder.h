// The player's state folder, where the program keeps what outlives its own folder (its memory,
// its run log). POSIX code only.
#pragma once

#include <string>

namespace fw {

// "<state>/<product>": $XDG_STATE_HOME when it is an absolute path, else ~/.local/state; empty when
// neither is known or the product's name cannot stand in a path. With `make`, the folder and the
// ones above it that are missing are made for the player alone, and empty is returned when that
// fails.
std::string ProductStateFolder(const std::u16string& product, bool make);

} // namespace fw
