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
    m_savedInput = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_savedInput < 0 || ::dup2(ends[0], STDIN_FILENO) < 0) {
        if (m_savedInput >= 0)
            ::close(m_savedInput);
        m_savedInput = -1;
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::close(ends[0]);
    m_writeEnd = ends[1];
    // stdio keeps an end of input it has seen; the new pipe starts afresh.
    std::clearerr(stdin);
    m_releaser = std::thread([this, releaseAfterMs] {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait_for(lock, std::chrono::milliseconds(releaseAfterMs), [this] { return m_finished; });
        closeWriteEnd();
    });
}

UnansweredStandardInput::~UnansweredStandardInput()
{
    if (m_releaser.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_releaser.join();
    }
    if (m_savedInput >= 0) {
        ::dup2(m_savedInput, STDIN_FILENO);
        ::close(m_savedInput);
        std::clearerr(stdin);
    }
}

void UnansweredStandardInput::closeWriteEnd()
{
    if (m_writeEnd >= 0)
        ::close(m_writeEnd);
    m_writeEnd = -1;
}
