#ifndef TARN_FORK_LOCK_H
#define TARN_FORK_LOCK_H

// A process-wide table's lock that a child of fork finds free and its
// table whole: the forking thread holds it across the fork. One object of
// ForkLock<TheLock> at namespace scope registers it.

#include <pthread.h>

#include <mutex>

namespace tarn {

template <std::mutex &(*TheLock)()> struct ForkLock {
    ForkLock()
    {
        pthread_atfork([] { TheLock().lock(); }, [] { TheLock().unlock(); }, [] { TheLock().unlock(); });
    }
};

} // namespace tarn

#endif
