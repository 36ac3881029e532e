// The single-instance marker: a named presence mark between launchers. Held until closed or the
// process ends; never waited on.
// Portable interface; bodies in win32/Instance.cpp (a named mutex) and posix/Instance.cpp (flock).
#pragma once

#include <cstdint>
#include <string>

namespace fw {

class CInstanceMarker {
public:
    // Takes the name. `alreadyExists` tells whether another holder had it; the marker is kept
    // open either way (and may hold nothing when it could not be made at all).
    CInstanceMarker(const std::u16string& name, bool& alreadyExists);
    ~CInstanceMarker();
    CInstanceMarker(const CInstanceMarker&) = delete;
    CInstanceMarker& operator=(const CInstanceMarker&) = delete;

    // Gives up this process's hold on the name.
    void Close();

private:
    intptr_t handle_;
};

} // namespace fw
