/*
 * Removes event sinks, and keeps and calls the handler of action commands; the handler pointer is
 * read under mLock and then called outside it, with what it throws caught and counted by Guarded.
 */
#include "softdevice/model/event_sinks.h"

namespace tarn {
namespace softdevice {

ZuResult EventSinks::Remove(IZuVirtualDeviceGEVEventSink *aSink)
{
    if (!aSink) return ZuResult(ZU_INVALID_PARAMETER);
    // One that is not registered is gone already.
    mSinks.Remove(aSink);
    return ZuResult(ZU_OK);
}

ZuResult EventSinks::SetActionHandler(ZuVirtualDeviceLib::IActionHandler *aHandler)
{
    std::lock_guard<std::mutex> lock(mLock);
    mActionHandler = aHandler;
    return ZuResult(ZU_OK);
}

void EventSinks::Action(uint32_t aSignal, uint64_t aTime)
{
    ZuVirtualDeviceLib::IActionHandler *handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        handler = mActionHandler;
    }
    // Because the lock is already released, OnAction can call SetActionHandler without blocking on
    // mLock.
    if (handler) Guarded(mFailures, [&] { handler->OnAction(aSignal, aTime); });
}

} // namespace softdevice
} // namespace tarn
