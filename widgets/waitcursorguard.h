#pragma once

// Shows the wait cursor for the lifetime of the guard, so every return path
// of a blocking step restores the cursor.
class WaitCursorGuard
{
public:
    WaitCursorGuard();
    ~WaitCursorGuard();
    WaitCursorGuard(const WaitCursorGuard &) = delete;
    WaitCursorGuard &operator=(const WaitCursorGuard &) = delete;
};

// Sets a flag for the lifetime of the guard. A command that sees the flag
// already set is being re-entered from inside its own blocking step (a
// double-click processed while the step waits) and must not run again.
class ReentryGuard
{
public:
    explicit ReentryGuard(bool &flag);
    ~ReentryGuard();
    ReentryGuard(const ReentryGuard &) = delete;
    ReentryGuard &operator=(const ReentryGuard &) = delete;
    // False when the flag was already set on entry.
    bool entered() const { return owner; }

private:
    bool &flag;
    bool owner;
};
