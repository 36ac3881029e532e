// Where a download's body goes. The one fetch (CPatchServer::Fetch) owns the session, the request,
// the status check, the read loop and the report of a failure; a sink only decides what becomes of
// the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class BodySink {
public:
    virtual ~BodySink() = default;

    // The answer is 200 and its body is about to be read. False: the body is not wanted after all
    // (the sink has told the player why) and nothing is read.
    virtual bool Begin() = 0;
    // Room for the next piece of the body; the fetch reads at most 1,023 bytes into it.
    virtual std::span<uint8_t> Space() = 0;
    // `count` bytes arrived at the start of Space(). False: stop reading here.
    virtual bool Commit(size_t count) = 0;
    // The body ended, or Commit stopped it.
    virtual void End() = 0;
    // A failure was caught: drop whatever is held, before the failure is shown.
    virtual void Abandon() {}
};
