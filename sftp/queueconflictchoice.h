#pragma once

// The answer to the question asked before a queue transfer replaces an
// existing target.
enum class QueueConflictChoice {
    Overwrite = 0,
    Skip = 1,
    OverwriteAll = 2, // this and every later conflict of the same direction in this run
    SkipAll = 3,
    CancelQueue = 4, // also Escape and closing the box
};
