#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// For its lifetime, standard input is a pipe that stays open and is never
// written: a read from it blocks, as on a terminal nobody types into. After
// releaseAfterMs the pipe closes, so code that wrongly reads ends with end of
// input instead of hanging the test. The old standard input comes back at
// destruction.
class UnansweredStandardInput
{
public:
    explicit UnansweredStandardInput(int releaseAfterMs = 5000);
    ~UnansweredStandardInput();
    UnansweredStandardInput(const UnansweredStandardInput &) = delete;
    UnansweredStandardInput &operator=(const UnansweredStandardInput &) = delete;

    bool isValid() const { return m_valid; }

private:
    bool m_valid = false;
    int m_savedInput = -1; // -1: standard input was closed
    int m_writeEnd = -1;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_releaser;
};
