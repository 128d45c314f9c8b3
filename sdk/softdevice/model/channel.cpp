#include "softdevice/model/channel.h"

#include "softdevice/model/guard.h"
#include "gev/gvsp.h"
#include "ZuBuffer.h"
#include "ZuImage.h"
#include "tarn/BufferFill.h"

#include <chrono>
#include <map>

namespace tarn {
namespace softdevice {

// What one acquisition thread works with. When the thread stops itself (a
// source's up-call stopped or deleted the device), the channel may be gone
// by the time the up-call returns: the thread then sees it abandoned and
// leaves, touching nothing more.
struct Channel::Acquisition {
    std::shared_ptr<ChannelCounters> counters;
    BlockSender *sender = nullptr;
    std::function<void(ZuBuffer &)> stamp;
    std::function<std::chrono::nanoseconds()> period;
};

namespace {
// A source whose RetrieveBuffer took longer than this is not asked again at
// a stop for what it holds: it answers in slices of 10 to 50 ms when it
// keeps to its side, and a stop waits for no more slow up-calls than the
// one in progress.
constexpr std::chrono::milliseconds kSlowUpCall{500};
}

void EnterDeviceThread(const void *aModel)
{
    if (Worker::Control *c = Worker::Current()) c->SetOwner(aModel);
}

const void *CurrentDeviceThread()
{
    const Worker::Control *c = Worker::Current();
    return c ? c->Owner() : nullptr;
}

Channel::Channel(IZuSWStreamingChannelSource &aSource, uint16_t aIndex, const void *aOwner)
    : mSource(aSource), mIndex(aIndex), mOwner(aOwner)
{
}

Channel::~Channel()
{
    StopStreaming();
}

bool Channel::Owns(const ZuBuffer *aBuffer) const
{
    return aBuffer && mOwned.count(aBuffer) != 0;
}

bool Channel::Allocate(std::string &aError)
{
    mBuffers.clear();
    mOwned.clear();
    // Every answer counts towards the limit, so that a source handing out
    // one buffer again and again cannot keep Start asking for ever.
    for (size_t asked = 0; asked < kMaxBuffers; ++asked) {
        ZuBuffer *buffer = nullptr;
        try {
            buffer = mSource.AllocBuffer();
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
            FreeAll();
            aError = "stream " + std::to_string(mIndex) + ": the source's AllocBuffer failed";
            throw;
        }
        if (!buffer) break;
        if (!mOwned.insert(buffer).second) {
            // Handing out one buffer twice would have two frames share memory.
            ++mCounters->sourceFailures;
            continue;
        }
        mBuffers.push_back(buffer);
    }
    if (mBuffers.empty()) {
        aError = "stream " + std::to_string(mIndex) + ": the source allocated no buffer";
        return false;
    }
    return true;
}

void Channel::FreeAll()
{
    StopStreaming();
    std::vector<ZuBuffer *> buffers;
    buffers.swap(mBuffers);
    mOwned.clear();
    mWithSource.clear();
    for (ZuBuffer *buffer : buffers) Guarded(mCounters->sourceFailures, [&] { mSource.FreeBuffer(buffer); });
}

uint32_t Channel::BuffersToUse()
{
    const uint32_t all = uint32_t(mBuffers.size());
    uint32_t count = all;
    ZuResult result(ZU_NOT_IMPLEMENTED);
    if (!Guarded(mCounters->sourceFailures, [&] { result = mSource.GetTxNumBuffersToUse(count); })) return all;
    if (!result.IsOK()) return all;
    // The source's count is valid from 4 up to what it allocated.
    if (count > all) count = all;
    if (count < kMinBuffersToUse) count = std::min(all, kMinBuffersToUse);
    return count;
}

void Channel::StartStreaming(BlockSender &aSender, std::function<void(ZuBuffer &)> aStamp,
                             std::function<std::chrono::nanoseconds()> aPeriod)
{
    StopStreaming();
    mInUse = BuffersToUse();
    Guarded(mCounters->sourceFailures, [&] { mSource.OnStreamingStart(); });
    aSender.StreamStarted();
    auto acquisition = std::make_shared<Acquisition>();
    acquisition->counters = mCounters;
    acquisition->sender = &aSender;
    acquisition->stamp = std::move(aStamp);
    acquisition->period = std::move(aPeriod);
    mAcquisition = acquisition;
    const void *owner = mOwner;
    mThread.Start([this, acquisition, owner](Worker::Control &c) {
        EnterDeviceThread(owner);
        Run(*acquisition, c);
    });
}

void Channel::StopStreaming()
{
    // Taken before the worker is let go: once it is, another thread may
    // destroy this channel while a self-stop below is still running.
    IZuSWStreamingChannelSource &source = mSource;
    std::shared_ptr<Acquisition> acquisition;
    acquisition.swap(mAcquisition);
    if (!acquisition) return;
    if (mThread.OnThread()) {
        // Stopped from inside one of this thread's own up-calls: it is
        // abandoned, leaves as soon as the up-call returns and touches
        // nothing of the channel on its way out; neither does this.
        mThread.Stop();
        std::atomic<uint64_t> failures{0};
        Guarded(failures, [&] { source.AbortQueuedBuffers(); });
        Guarded(failures, [&] { source.OnStreamingStop(); });
        acquisition->sender->StreamStopped();
        return;
    }
    // The stop waits for the source's up-call in progress and for what it
    // hands back (a controller's write that stops the stream is kept alive
    // meanwhile by its GVCP server).
    mThread.RequestStop();
    while (mThread.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mThread.Stop();
    acquisition->sender->StreamStopped();
    Guarded(mCounters->sourceFailures, [&] { mSource.OnStreamingStop(); });
}

void Channel::SetGeometry(const ImageGeometry &aGeometry)
{
    std::lock_guard<std::mutex> lock(mGeometryLock);
    mGeometry = aGeometry;
    ++mGeometryVersion;
}

void Channel::Describe(ZuBuffer &aBuffer)
{
    if (aBuffer.GetPayloadType() != ZuPayloadTypeImage) return;
    ImageGeometry g;
    {
        std::lock_guard<std::mutex> lock(mGeometryLock);
        g = mGeometry;
    }
    ZuImage &image = *aBuffer.GetImage();
    // A buffer too small for it is left as its source made it.
    if (!RedescribeImage(image, g.width, g.height, g.pixelType).IsOK()) return;
    image.SetOffsetX(g.offsetX);
    image.SetOffsetY(g.offsetY);
}

// The block waits for its time, in slices short enough for a stop to be heard.
bool Channel::AwaitTurn(const Acquisition &w, const Worker::Control &aControl, std::chrono::steady_clock::time_point &aNext)
{
    const auto period = w.period ? w.period() : std::chrono::nanoseconds(0);
    if (!period.count()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (aNext < now - period) aNext = now;
    while (!aControl.Stopping() && std::chrono::steady_clock::now() < aNext)
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(aNext - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
    aNext += period;
    return !aControl.Stopping();
}

// Where the buffers of one acquisition run are: free to queue, queued with
// the source, or held by the sender for resends (the sender keeps count).
struct Channel::Cycle {
    std::deque<ZuBuffer *> free;
    std::set<ZuBuffer *> queued;
    // The geometry each buffer was last described with.
    std::map<const ZuBuffer *, uint64_t> described;
    // Sent buffers stay with the sender for resends while this many others
    // are queued.
    size_t keep = 1;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
    // The last block's id, sent or dropped.
    uint64_t blockId = 0;
    // Whether the source's last retrieval answered in good time.
    bool quick = true;

    // A buffer the source handed over is held from then on (its memory is
    // stamped, sent and resent from) until it is free again.
    void Requeue(ZuBuffer *aBuffer)
    {
        tarn::ReleaseMemory(aBuffer);
        free.push_back(aBuffer);
    }
};

void Channel::Run(const Acquisition &w, const Worker::Control &aControl)
{
    Cycle cycle;
    for (size_t k = 0; k < mInUse; ++k)
        if (!mWithSource.count(mBuffers[k])) cycle.free.push_back(mBuffers[k]);
    cycle.keep = std::max<size_t>(1, mInUse / 4);
    cycle.blockId = mBlockId;
    for (ZuBuffer *b : mBuffers) cycle.described[b] = 0;
    while (!aControl.Stopping()) {
        if (QueueFree(w, aControl, cycle) == Step::Abandoned) return;
        if (aControl.Stopping()) break;
        const Step sent = SendNext(w, aControl, cycle);
        if (sent == Step::Abandoned) return;
        if (sent == Step::Stopped) break;
    }
    if (aControl.Abandoned()) return;
    GiveBack(w, aControl, cycle);
}

// The free buffers go to the source while it takes them, each described
// first when the geometry changed since it last was.
Channel::Step Channel::QueueFree(const Acquisition &w, const Worker::Control &aControl, Cycle &aCycle)
{
    ChannelCounters &counters = *w.counters;
    while (!aCycle.free.empty() && !aControl.Stopping()) {
        bool proceed = true;
        if (!Guarded(counters.sourceFailures, [&] { proceed = mSource.PreQueueBufferProc(); })) break;
        if (aControl.Abandoned()) return Step::Abandoned;
        if (!proceed) break;
        ZuBuffer *buffer = aCycle.free.front();
        const uint64_t version = mGeometryVersion;
        if (version && aCycle.described[buffer] != version) {
            Describe(*buffer);
            aCycle.described[buffer] = version;
        }
        ZuResult result(ZU_GENERIC_ERROR);
        Guarded(counters.sourceFailures, [&] { result = mSource.QueueBuffer(buffer); });
        if (aControl.Abandoned()) return Step::Abandoned;
        if (!result.IsOK()) {
            ++counters.refusedQueues;
            break;
        }
        aCycle.free.pop_front();
        aCycle.queued.insert(buffer);
    }
    return Step::Going;
}

// One buffer back from the source, sent as the next block in its turn.
Channel::Step Channel::SendNext(const Acquisition &w, const Worker::Control &aControl, Cycle &aCycle)
{
    ChannelCounters &counters = *w.counters;
    const auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    ZuBuffer *out = nullptr;
    ZuResult result(ZU_GENERIC_ERROR);
    const auto asked = std::chrono::steady_clock::now();
    const bool ok = Guarded(counters.sourceFailures, [&] { result = mSource.RetrieveBuffer(&out); });
    aCycle.quick = std::chrono::steady_clock::now() - asked <= kSlowUpCall;
    if (aControl.Abandoned()) return Step::Abandoned;
    Guarded(counters.sourceFailures, [&] { mSource.PostRetrieveBufferProc(); });
    if (aControl.Abandoned()) return Step::Abandoned;
    if (!ok) ++counters.blocksDropped;
    if (!ok || !result.IsOK() || !out) {
        idle();
        return Step::Going;
    }
    auto it = aCycle.queued.find(out);
    if (it == aCycle.queued.end()) {
        // Kept by the source at the last stop: back, and not sent (its
        // frame is from before the stop).
        if (mWithSource.erase(out)) aCycle.free.push_back(out);
        // Not one this channel queued: never sent, never stored.
        else ++counters.foreignBuffers;
        return Step::Going;
    }
    aCycle.queued.erase(it);
    tarn::HoldMemory(*out);
    if (!AwaitTurn(w, aControl, aCycle.next)) {
        aCycle.Requeue(out);
        return Step::Stopped;
    }
    // The buffer says what a receiver sees: the block's id on the wire.
    const uint64_t blockId = aCycle.blockId = gvsp::NextBlockId(aCycle.blockId, mConfig.extendedIds);
    out->SetBlockID(blockId);
    if (w.stamp) w.stamp(*out);
    const auto requeue = [&aCycle](ZuBuffer *aBuffer) { aCycle.Requeue(aBuffer); };
    if (w.sender->Send(*out, blockId)) {
        ++counters.blocksSent;
        mBlockId = blockId;
        if (!w.sender->Held()) aCycle.Requeue(out);  // the sender is done with it
    } else {
        ++counters.blocksDropped;
        aCycle.Requeue(out);
    }
    // With no other buffer free or queued, the oldest held one goes now.
    const size_t held = w.sender->Held();
    const bool last = aCycle.free.empty() && aCycle.queued.empty() && held;
    w.sender->Release(last ? std::min(aCycle.keep, held - 1) : aCycle.keep, requeue);
    return Step::Going;
}

// Stream stop: the source gives back what it still holds, each buffer at
// once once its acquisition is aborted, whatever result it comes with. A
// stop waits for the up-call in progress, not for more slow ones: a source
// that hands nothing back when asked, or whose last retrieval was slow,
// keeps the rest, and those buffers are not queued again until it gives
// them back.
void Channel::GiveBack(const Acquisition &w, const Worker::Control &aControl, Cycle &aCycle)
{
    ChannelCounters &counters = *w.counters;
    Guarded(counters.sourceFailures, [&] { mSource.AbortQueuedBuffers(); });
    for (size_t attempts = aCycle.queued.size(); !aCycle.queued.empty() && attempts && aCycle.quick; --attempts) {
        ZuBuffer *out = nullptr;
        const auto asked = std::chrono::steady_clock::now();
        if (!Guarded(counters.sourceFailures, [&] { mSource.RetrieveBuffer(&out); })) break;
        if (aControl.Abandoned()) return;
        aCycle.quick = std::chrono::steady_clock::now() - asked <= kSlowUpCall;
        if (!out) break;
        if (!aCycle.queued.erase(out)) mWithSource.erase(out);
    }
    mWithSource.insert(aCycle.queued.begin(), aCycle.queued.end());
    w.sender->Release(0, [](ZuBuffer *aBuffer) { tarn::ReleaseMemory(aBuffer); });
}

} // namespace softdevice
} // namespace tarn
