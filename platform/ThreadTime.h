#pragma once
// Processor time of the calling thread, for the readers' work budgets.

#include <QtGlobal>

#include <time.h>

// Milliseconds of processor time the calling thread has used since some fixed point. A busy
// machine does not cut pictures short at random: only this thread's own work counts.
inline qint64 ThreadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
