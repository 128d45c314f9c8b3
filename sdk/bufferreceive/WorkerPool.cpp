/*
 * Runs a job of numbered tasks on the calling thread and on pool threads, which claim tasks one at
 * a time from one atomic word. Run stores the task and context, publishes a new job word, works as
 * worker 0 and then spins or sleeps until mDone reaches the task count. Each pool thread's Loop
 * waits in Next for a job number other than the last it saw, then Work claims tasks by
 * compare-exchange until none are left. mRunMutex keeps Run, Grow and Shrink from overlapping;
 * mMutex guards the thread list and both condition variables.
 */
#include "WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tarn {

namespace {

constexpr unsigned kTaskBits = 20;
constexpr uint64_t kTaskMask = (uint64_t(1) << kTaskBits) - 1;

// The word (3 << 40) | (10 << 20) | 4 holds job 3 with 10 tasks, task 4 being the next to claim.
uint32_t JobOf(uint64_t aWord) { return uint32_t(aWord >> (2 * kTaskBits)); }
unsigned TasksOf(uint64_t aWord) { return unsigned((aWord >> kTaskBits) & kTaskMask); }
unsigned NextOf(uint64_t aWord) { return unsigned(aWord & kTaskMask); }

void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Calls aDone() until it answers true or kLookingUs passed; its answer.
template <class F>
bool LookFor(F aDone)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(WorkerPool::kLookingUs);
    for (unsigned k = 1;; ++k) {
        if (aDone()) return true;
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
        Pause();
    }
}

}

WorkerPool::~WorkerPool() { Shrink(0); }

unsigned WorkerPool::Size() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return unsigned(mThreads.size());
}

bool WorkerPool::Grow(unsigned aCount)
{
    // Locks are taken as mRunMutex then mMutex, the same order Run follows, and no job runs while
    // the thread list changes.
    std::lock_guard<std::mutex> run(mRunMutex);
    std::unique_lock<std::mutex> lock(mMutex);
    while (mThreads.size() < aCount) {
        auto t = std::make_unique<Worker>();
        unsigned worker = unsigned(mThreads.size()) + 1;
        // The thread counts jobs from now on: one started before it runs
        // its loop is still one it takes part in.
        const uint32_t seen = JobOf(mJob.load());
        // Notifying under mMutex means a thread between its check and its wait in Next cannot miss
        // the wake-up.
        auto wake = [this] {
            std::lock_guard<std::mutex> again(mMutex);
            mWake.notify_all();
        };
        if (!t->Start([this, worker, seen](Worker::Control &c) { Loop(c, worker, seen); }, wake).IsOK()) return false;
        Apply(*t);
        mThreads.push_back(std::move(t));
    }
    return true;
}

void WorkerPool::Shrink(unsigned aCount)
{
    std::lock_guard<std::mutex> run(mRunMutex);
    // Threads are stopped after mMutex is released, since their wake callback and their wait in
    // Next both lock it.
    std::vector<std::unique_ptr<Worker>> gone;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        while (mThreads.size() > aCount) {
            gone.push_back(std::move(mThreads.back()));
            mThreads.pop_back();
        }
    }
    for (auto &t : gone) t->Stop();
}

bool WorkerPool::Next(const Worker::Control &aControl, uint32_t aSeen, uint32_t &aJob)
{
    auto published = [&] {
        aJob = JobOf(mJob.load());
        return aJob != aSeen;
    };
    if (LookFor([&] { return aControl.Stopping() || published(); })) return !aControl.Stopping();
    std::unique_lock<std::mutex> lock(mMutex);
    // Counted before the job is looked at again: a caller that publishes a
    // job after that look sees the sleeper and wakes it.
    mSleepers.fetch_add(1);
    mWake.wait(lock, [&] { return aControl.Stopping() || published(); });
    mSleepers.fetch_sub(1);
    return !aControl.Stopping();
}

void WorkerPool::Loop(const Worker::Control &aControl, unsigned aWorker, uint32_t aSeen)
{
    uint32_t job = aSeen;
    // Next overwrites job with the number it found, so a thread left out of a job (its number
    // above mHelpers) still counts it as seen and waits for the one after.
    while (Next(aControl, job, job))
        if (aWorker <= mHelpers.load(std::memory_order_relaxed)) Work(job, aWorker);
}

void WorkerPool::Work(uint32_t aJob, unsigned aWorker)
{
    uint64_t word = mJob.load(std::memory_order_acquire);
    for (;;) {
        if (JobOf(word) != aJob || NextOf(word) >= TasksOf(word)) return;
        // Adding 1 raises only the next-task field, which stays below the task count and so never
        // carries into it; a failed exchange reloads word and tries again.
        if (!mJob.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel)) continue;
        // The job cannot end before this task is done, so what it runs
        // stays as published.
        mTask.load(std::memory_order_relaxed)(mContext.load(std::memory_order_relaxed), NextOf(word), aWorker);
        // Whoever finishes the last task wakes the caller only if it sleeps; the caller sets
        // mCallerWaits under mMutex before its last check of mDone.
        if (mDone.fetch_add(1) + 1 == TasksOf(word) && mCallerWaits.load()) {
            std::lock_guard<std::mutex> lock(mMutex);
            mDoneWake.notify_all();
        }
        word = mJob.load(std::memory_order_acquire);
    }
}

void WorkerPool::Run(unsigned aTasks, unsigned aHelpers, Task aTask, void *aContext, bool aWake)
{
    std::lock_guard<std::mutex> run(mRunMutex);
    struct Ended {
        std::chrono::steady_clock::time_point &at;
        ~Ended() { at = std::chrono::steady_clock::now(); }
    } ended{mLastEnd};
    aTasks = std::min(aTasks, kMaxTasks);
    // The caller takes one task itself: for 4 tasks, 8 helpers asked and 6 threads, 3 helpers take
    // part; 0 tasks give 0 helpers and no call.
    const unsigned helpers = std::min<unsigned>({aHelpers, Size(), aTasks ? aTasks - 1 : 0});
    if (helpers == 0) {
        for (unsigned k = 0; k < aTasks; ++k) aTask(aContext, k, 0);
        return;
    }
    aWake = aWake || std::chrono::steady_clock::now() - mLastEnd < std::chrono::microseconds(2 * kLookingUs);
    // These relaxed stores are seen by any thread that loads the new word, published by the
    // sequentially consistent store below.
    mTask.store(aTask, std::memory_order_relaxed);
    mContext.store(aContext, std::memory_order_relaxed);
    mHelpers.store(helpers, std::memory_order_relaxed);
    mDone.store(0, std::memory_order_relaxed);
    // Job numbers wrap within their 24 bits; the new word's next-task field is 0.
    const uint32_t job = (JobOf(mJob.load()) + 1) & 0xFFFFFF;
    mJob.store(uint64_t(job) << (2 * kTaskBits) | uint64_t(aTasks) << kTaskBits);
    if (aWake && mSleepers.load()) {
        std::lock_guard<std::mutex> lock(mMutex);
        mWake.notify_all();
    }
    Work(job, 0);
    // What is left is under way on other threads: a task's time at most.
    auto done = [&] { return mDone.load() == aTasks; };
    if (LookFor(done)) return;
    std::unique_lock<std::mutex> lock(mMutex);
    mCallerWaits.store(true);
    mDoneWake.wait(lock, done);
    mCallerWaits.store(false);
}

int WorkerPool::Apply(Worker &aThread) const
{
    // When both attempts fail the answer is EPERM, whatever the second failure was.
    if (aThread.SetPriority(mPriority).IsOK()) return 0;
    // Real-time scheduling needs a privilege the process lacks: the thread
    // stays on the normal scheduler, as documented.
    return aThread.SetPriority(0).IsOK() ? 0 : EPERM;
}

int WorkerPool::SetPriority(uint32_t aPriority)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPriority = aPriority;
    int error = 0;
    for (auto &t : mThreads) {
        int e = Apply(*t);
        if (e && !error)
            error = e;
    }
    return error;
}

}
