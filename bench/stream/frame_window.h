// The measuring window both receivers of the stream benchmark keep, so that
// ours and the peer count alike: it opens once every stream has had each of
// its buffers filled once (the first touch of a buffer's pages is a cost of
// starting, not of receiving), and runs to the last frame. The frame that
// opens it is not counted; the whole ones after it are.
#ifndef TARN_BENCH_FRAME_WINDOW_H
#define TARN_BENCH_FRAME_WINDOW_H

#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>

namespace bench {

inline double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class FrameWindow
{
public:
    FrameWindow(size_t aStreams, unsigned aBuffers) : mStreams(aStreams), mBuffers(aBuffers) {}

    // One frame of a stream, its aGot-th, whole or not, of aBytes.
    void Frame(unsigned aGot, bool aWhole, double aBytes)
    {
        const double now = Now();
        std::lock_guard<std::mutex> guard(mLock);
        if (aGot == mBuffers && ++mWarm == mStreams) {
            mOpen = true;
            mFirstCpu = CpuSeconds();
            mFirstWall = now;
        } else if (mOpen && aWhole) {
            mBytes += aBytes;
        }
        if (aWhole) ++mOk;
        else ++mFailed;
        mLastCpu = CpuSeconds();
        mLastWall = now;
    }

    // The JSON line's first fields, without the closing brace.
    void PrintOpen() const
    {
        std::printf("{\"ok\": %u, \"failed\": %u, \"bytes\": %.0f, \"cpu\": %.6f, \"wall\": %.6f", mOk, mFailed, mBytes,
                    mLastCpu - mFirstCpu, mLastWall - mFirstWall);
    }

private:
    std::mutex mLock;
    size_t mStreams;
    unsigned mBuffers;
    size_t mWarm = 0;
    bool mOpen = false;
    double mFirstCpu = 0, mFirstWall = 0, mLastCpu = 0, mLastWall = 0, mBytes = 0;
    unsigned mOk = 0, mFailed = 0;
};

} // namespace bench

#endif
