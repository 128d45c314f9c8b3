#ifndef TARN_WORKER_POOL_H
#define TARN_WORKER_POOL_H

#include "tarn/Worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tarn {

// Threads kept by a converter or a filter from one job to the next. A job
// is a count of tasks; the calling thread works on them too, so a pool of
// n threads runs a job on n + 1 threads. Jobs on one pool run one after
// another.
//
// A job of a small image lasts tens of microseconds, about what waking a
// sleeping thread takes: so a thread that finished its part looks for the
// next job for a while (kLookingUs) before it sleeps, and takes part in one
// that comes meanwhile at once. Tasks are claimed one at a time from one
// counter, so that a thread that comes late, or whose core another process
// took, holds up no more than the task it claimed.
class WorkerPool
{
public:
    // A task: aIndex is the task's number, aWorker the thread's (0 for the
    // caller, 1 to n for the pool's threads), for per-thread scratch memory.
    typedef void (*Task)(void *aContext, unsigned aIndex, unsigned aWorker);

    // How long a thread looks for the next job before it sleeps.
    static constexpr unsigned kLookingUs = 200;
    // The most tasks a job has.
    static constexpr unsigned kMaxTasks = (1u << 20) - 1;

    WorkerPool() = default;
    ~WorkerPool();

    // Starts threads until the pool has aCount of them. Returns false when
    // the system refuses a thread (the pool keeps those it has).
    bool Grow(unsigned aCount);
    // Stops threads until the pool has aCount of them.
    void Shrink(unsigned aCount);
    unsigned Size() const;

    // Runs aTasks tasks (kMaxTasks at most) on the caller and at most
    // aHelpers of the pool's threads; returns when all are done. Threads
    // still looking for a job take part at once; sleeping ones are woken
    // with aWake, for a job long enough to pay for their waking, or when
    // the last job ended just before (jobs come one after another, and
    // the threads woken keep looking between them).
    void Run(unsigned aTasks, unsigned aHelpers, Task aTask, void *aContext, bool aWake = true);

    // Scheduling of the pool's threads, now and for those started later:
    // 0 the normal scheduler, 1 to 99 FIFO real-time priorities. Without
    // the right to real-time scheduling the threads stay on the normal one.
    // Returns 0, or the error number the system gave.
    int SetPriority(uint32_t aPriority);

private:
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void Loop(const Worker::Control &aControl, unsigned aWorker, uint32_t aSeen);
    // Waits for a job after aSeen; false once the thread is to stop.
    bool Next(const Worker::Control &aControl, uint32_t aSeen, uint32_t &aJob);
    // Runs the tasks of job aJob this thread can claim.
    void Work(uint32_t aJob, unsigned aWorker);
    int Apply(Worker &aThread) const;

    // The job under way as one word, so that a thread claims a task of the
    // job it looked at or none: its number (24 bits), its tasks and the
    // next task to claim (20 bits each).
    std::atomic<uint64_t> mJob{0};
    std::atomic<unsigned> mDone{0};
    std::atomic<unsigned> mSleepers{0};
    std::atomic<bool> mCallerWaits{false};
    // What the job runs: set before it is published.
    std::atomic<Task> mTask{nullptr};
    std::atomic<void *> mContext{nullptr};
    std::atomic<unsigned> mHelpers{0};

    mutable std::mutex mMutex;
    std::condition_variable mWake, mDoneWake;
    std::vector<std::unique_ptr<Worker>> mThreads;
    uint32_t mPriority = 0;
    std::mutex mRunMutex;
    std::chrono::steady_clock::time_point mLastEnd;   // of the last job, under mRunMutex
};

}

#endif
