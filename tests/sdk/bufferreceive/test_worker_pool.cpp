// The converter's and the filters' thread pool: whatever the jobs, their
// sizes and the pauses between them (threads still looking for work, or
// asleep), each task of a job runs exactly once, on the caller or on one of
// the helpers the job may use, and none after its job returned.
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using tarn::WorkerPool;

namespace {

struct Job {
    explicit Job(unsigned aTasks, unsigned aHelpers) : runs(aTasks), helpers(aHelpers) {}
    std::vector<std::atomic<int>> runs;
    unsigned helpers;
    std::atomic<bool> returned{false};
    std::atomic<int> late{0};           // tasks that ran after Run returned
    std::atomic<int> strangers{0};      // tasks on a thread the job may not use
};

void Count(void *aContext, unsigned aIndex, unsigned aWorker)
{
    Job &job = *static_cast<Job *>(aContext);
    if (job.returned) ++job.late;
    if (aWorker > job.helpers) ++job.strangers;
    // Some tasks last long enough for the others to be claimed meanwhile.
    if (aIndex % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(aIndex % 3 * 20));
    ++job.runs[aIndex];
}

void Check(const Job &aJob, const char *aWhat)
{
    for (size_t k = 0; k < aJob.runs.size(); ++k) ASSERT_EQ(aJob.runs[k].load(), 1) << aWhat << ": task " << k;
    EXPECT_EQ(aJob.late.load(), 0) << aWhat;
    EXPECT_EQ(aJob.strangers.load(), 0) << aWhat;
}

} // namespace

TEST(WorkerPool, EachTaskRunsOnceWhateverTheJobsAndThePausesBetween)
{
    WorkerPool pool;
    ASSERT_TRUE(pool.Grow(5));
    std::mt19937 random(7);
    // Every job is kept, so that a task of it run later is seen.
    std::vector<std::unique_ptr<Job>> jobs;
    // Pauses: none (threads still looking), past their looking (asleep).
    const unsigned pausesUs[] = {0, 0, 5, WorkerPool::kLookingUs * 3};
    for (int k = 0; k < 400; ++k) {
        const unsigned tasks = random() % 40, helpers = random() % 7;
        jobs.emplace_back(new Job(tasks, helpers));
        Job &job = *jobs.back();
        pool.Run(tasks, helpers, Count, &job, random() % 2);
        job.returned = true;
        Check(job, ("job " + std::to_string(k)).c_str());
        if (const unsigned pause = pausesUs[random() % 4]) std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (size_t k = 0; k < jobs.size(); ++k) Check(*jobs[k], ("afterwards, job " + std::to_string(k)).c_str());
    // Fewer threads, then more: the jobs still run whole.
    pool.Shrink(1);
    Job small(9, 6);
    pool.Run(9, 6, Count, &small);
    Check(small, "shrunk");
    ASSERT_TRUE(pool.Grow(3));
    Job grown(30, 3);
    pool.Run(30, 3, Count, &grown);
    Check(grown, "grown");
}

TEST(WorkerPool, JobsFromSeveralThreadsEachRunWhole)
{
    WorkerPool pool;
    ASSERT_TRUE(pool.Grow(3));
    std::vector<std::thread> callers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int k = 0; k < 100; ++k) {
                Job job(unsigned(8 + t), 3);
                pool.Run(unsigned(8 + t), 3, Count, &job);
                job.returned = true;
                for (auto &r : job.runs) bad += r.load() != 1;
                bad += job.late.load() + job.strangers.load();
            }
        });
    for (auto &c : callers) c.join();
    EXPECT_EQ(bad.load(), 0);
}
