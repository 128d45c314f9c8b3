#ifndef TARN_SOFTDEVICE_GUARD_H
#define TARN_SOFTDEVICE_GUARD_H

// Calls into application code (sources, sinks) from the device's threads.
// Whatever such a call throws (a Python override's failure arrives as a C++
// exception) stops at the device: it is counted and the device goes on.
// A thread being cancelled is let through.

#include <atomic>
#include <cxxabi.h>
#include <utility>

namespace tarn {
namespace softdevice {

// Marks the calling thread, a worker (tarn::Worker::Current), as one of a
// device's own (its model), so that a Stop or a deletion made from inside
// an up-call on it is recognised; any other thread is no device's.
void EnterDeviceThread(const void *aModel);
const void *CurrentDeviceThread();

template <typename Call>
bool Guarded(std::atomic<uint64_t> &aFailures, Call &&aCall)
{
    try {
        std::forward<Call>(aCall)();
        return true;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        aFailures.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
}

} // namespace softdevice
} // namespace tarn

#endif
