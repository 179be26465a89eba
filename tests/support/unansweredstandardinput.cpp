#include "unansweredstandardinput.h"

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

UnansweredStandardInput::UnansweredStandardInput(int releaseAfterMs)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    // Standard input may have been closed; then the pipe itself may have got descriptor 0.
    m_savedInput = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (ends[0] != STDIN_FILENO) {
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
    }
    m_writeEnd = ends[1];
    m_valid = true;
    // stdio keeps an end of input it has seen; the new pipe starts afresh.
    std::clearerr(stdin);
    m_releaser = std::thread([this, releaseAfterMs] {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait_for(lock, std::chrono::milliseconds(releaseAfterMs), [this] { return m_finished; });
        if (m_writeEnd >= 0)
            ::close(m_writeEnd);
        m_writeEnd = -1;
    });
}

UnansweredStandardInput::~UnansweredStandardInput()
{
    if (!m_valid)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    m_releaser.join();
    if (m_savedInput >= 0) {
        ::dup2(m_savedInput, STDIN_FILENO);
        ::close(m_savedInput);
    } else {
        ::close(STDIN_FILENO);
    }
    std::clearerr(stdin);
}
