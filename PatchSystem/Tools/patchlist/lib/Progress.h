// Progress of work over many files or many bytes, on standard error. A large piece of work (64 MiB
// or more) says what it does in one line when it starts; on a terminal, once it has taken a while,
// a line that is rewritten shows how far it got.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <string>

class Progress {
public:
    // `what` names the work: "hashing", "checking the staged files".
    Progress(std::string what, size_t files, uintmax_t bytes);
    ~Progress() { Finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void BytesHashed(uintmax_t bytes);
    void FileDone(uintmax_t bytes = 0); // `bytes`: the file's, when BytesHashed did not count them
    void Finish();

    static constexpr uintmax_t LARGE_BYTES = uintmax_t{64} << 20;

private:
    void Show();

    using Clock = std::chrono::steady_clock;
    std::string what_;
    bool enabled_;
    bool shown_ = false;
    size_t files_;
    size_t filesDone_ = 0;
    uintmax_t bytes_;
    uintmax_t bytesDone_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastShown_{};
};
