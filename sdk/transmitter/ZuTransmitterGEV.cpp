/*
 * Sends buffers as GigE Vision stream blocks from one worker thread, keeping sent blocks for
 * resends until they expire. Open checks its arguments, opens the SendChannel and starts Run.
 * QueueBuffer holds a buffer's memory and appends it to the queue; Run sends it with SendBlock,
 * and Expire later moves it from the channel's history to the free list that RetrieveFreeBuffer
 * hands back. All state lives in Impl under one mutex with one condition variable, changed,
 * signalled on each change. The thread drops the lock around each send or resend and marks
 * historyBusy, and AbortQueuedBuffers and SetDropFilter raise aborting and wait for that flag to
 * clear before touching the channel.
 */
#include "ZuTransmitterGEV.h"

#include "ZuBuffer.h"
#include "ZuResultCodes.h"
#include "gev/gvcp.h"
#include "gvspsend/send_channel.h"
#include "tarn/BufferFill.h"
#include "tarn/Interrupts.h"
#include "tarn/Transmitter.h"
#include "tarn/Uses.h"
#include "tarn/Worker.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

using tarn::gvspsend::SendClock;

namespace {

// The smallest packet size SetPacketSize accepts. Sizes count the IP and UDP headers, which
// SendBlock subtracts to get the datagram size.
constexpr uint32_t kMinPacketSize = 576;
// The upper bound on the resend history count that Open accepts.
constexpr uint32_t kMaxResendHistory = 1024;
// Resend requests waiting for the thread; older ones give way to newer.
constexpr size_t kMaxPendingResends = 1024;

// A receiver's resend request: the block id and an inclusive range of packet ids.
// QueuePacketResend drops requests whose last id is below the first.
struct Resend {
    uint64_t block;
    uint32_t first, last;
};

bool IsMulticast(uint32_t aIp) { return (aIp >> 28) == 0xE; }

} // namespace

struct ZuTransmitterGEV::Impl {
    // Told when the transmitter goes.
    std::shared_ptr<tarn::transmitter::Users> users = std::make_shared<tarn::transmitter::Users>(false);
    // Mutable so that the const getters can lock it.
    mutable std::mutex lock;
    std::condition_variable changed;

    // Configuration, under the lock.
    std::string destinationText, sourceText;
    tarn::net::Endpoint destination;
    // Full packet size including IP and UDP headers. SendBlock reads it for each block, so a
    // change applies from the next block.
    uint32_t packetSize = 1500;
    // Payload limit in Mbit/s. Open and Run turn it into bytes per second for the pacer, so 100
    // gives 12,500,000.
    float maxThroughput = 0;
    // Sent blocks older than this many milliseconds leave the history. With zero, Expire passes
    // the latest time point as its cutoff.
    uint32_t sentTimeoutMs = 50;
    // The most blocks the history keeps. Open sets it from the resend history count.
    uint32_t historyLimit = 32;
    bool extendedIds = false;
    uint32_t senderPriority = 0, poolPriority = 0;
    std::function<void(ZuBuffer *)> releaseHook;

    // quit makes Run return. open is what callers see; Close clears both in the same step, and
    // RetrieveFreeBuffer wakes on it.
    bool open = false;
    bool quit = false;
    tarn::Worker thread;
    // The thread's, and Open/Close's while it is not running; Abort and
    // Close take its history over while the thread waits.
    tarn::gvspsend::SendChannel channel;
    // queue holds buffers waiting to be sent; free holds buffers ready for RetrieveFreeBuffer, in
    // the order they became free.
    std::deque<ZuBuffer *> queue;
    std::deque<ZuBuffer *> free;
    std::deque<Resend> resends;
    // The block being sent right now. GetQueuedBufferCount and IsTransmitting count it alongside
    // the queue.
    ZuBuffer *sending = nullptr;
    bool historyBusy = false;      // the thread works on the history without the lock
    int aborting = 0;              // callers waiting for the thread to leave the history alone
    bool rateChanged = false;
    // Id for the next block. Open and SetExtendedIDs reset it to 1, and it advances only after a
    // successful send.
    uint64_t nextBlock = 1;

    // Statistics.
    std::atomic<uint64_t> blocks{0}, payload{0}, resendRequests{0}, resent{0}, unavailable{0};
    SendClock::time_point sampleStart = SendClock::now();
    // The last second's window, and the one before it for the instantaneous figures.
    SendClock::time_point windowStart = SendClock::now();
    uint64_t windowBlocks = 0, windowBytes = 0;
    float instantThroughput = 0, instantRate = 0;

    // Adds a block to the totals and to the current window. Once a second or more has passed, the
    // window turns into the instantaneous figures and starts over. For example, 25 blocks and
    // 2,500,000 bytes over 1.25 s give 16 Mbit/s and 20 blocks/s.
    void Account(uint64_t aBytes, SendClock::time_point aNow)
    {
        blocks.fetch_add(1);
        payload.fetch_add(aBytes);
        ++windowBlocks;
        windowBytes += aBytes;
        const double span = std::chrono::duration<double>(aNow - windowStart).count();
        if (span >= 1.0) {
            instantThroughput = float(double(windowBytes) * 8 / 1e6 / span);
            instantRate = float(double(windowBlocks) / span);
            windowStart = aNow;
            windowBlocks = windowBytes = 0;
        }
    }

    // Blocks out of the history become free; with the lock held.
    void Expire(SendClock::time_point aNow)
    {
        const auto before = aNow - std::chrono::milliseconds(sentTimeoutMs);
        channel.Expire(historyLimit, sentTimeoutMs ? before : SendClock::time_point::max(),
                       [this](const void *aTag) { Freed(static_cast<ZuBuffer *>(const_cast<void *>(aTag))); });
    }

    // A queued buffer nothing will send or resend from any more: its
    // memory is its owner's to change again. With the lock held.
    void Freed(ZuBuffer *aBuffer)
    {
        // Drops the hold QueueBuffer took with HoldMemory before the buffer goes back on the free
        // list.
        tarn::ReleaseMemory(aBuffer);
        free.push_back(aBuffer);
    }

    void Serve(const Resend &aResend, std::unique_lock<std::mutex> &aLock);
    void SendBlock(ZuBuffer *aBuffer, std::unique_lock<std::mutex> &aLock);
    void Run();
    // Everything still held becomes free, in the order it was queued.
    void FreeAll(bool *aAborted);
};

// Reads the destination and id mode under the lock, then resends without it. Meanwhile historyBusy
// keeps AbortQueuedBuffers and SetDropFilter off the channel, and the counters gain the packets
// resent and refused.
void ZuTransmitterGEV::Impl::Serve(const Resend &aResend, std::unique_lock<std::mutex> &aLock)
{
    const tarn::net::Endpoint to = destination;
    const bool extended = extendedIds;
    historyBusy = true;
    aLock.unlock();
    const tarn::gvspsend::ResendAnswer answer = channel.Resend(aResend.block, aResend.first, aResend.last, extended, to);
    resent.fetch_add(answer.resent);
    unavailable.fetch_add(answer.refused);
    aLock.lock();
    historyBusy = false;
    changed.notify_all();
}

void ZuTransmitterGEV::Impl::SendBlock(ZuBuffer *aBuffer, std::unique_lock<std::mutex> &aLock)
{
    // sending marks the block as in flight for the counting getters while the lock is released.
    sending = aBuffer;
    const uint64_t id = nextBlock;
    tarn::gvspsend::BlockRoute route;
    route.to = destination;
    // The datagram is the packet size minus the IP and UDP overhead, read under the lock just
    // before the send.
    route.datagram = packetSize - tarn::gvsp::kIpUdpOverhead;
    route.extendedId = extendedIds;
    historyBusy = true;
    aLock.unlock();
    uint64_t bytes = 0;
    const bool ok = channel.Send(*aBuffer, aBuffer, id, route, &bytes);
    const auto now = SendClock::now();
    aLock.lock();
    historyBusy = false;
    sending = nullptr;
    // After a successful send the block stays in the channel history for resends and the id moves
    // on. After a failure the buffer returns straight to the free list, and the next block reuses
    // the id.
    if (ok) {
        Account(bytes, now);
        nextBlock = tarn::gvsp::NextBlockId(id, route.extendedId);
    } else {
        Freed(aBuffer);
    }
    // Expiring after each send keeps the history within historyLimit as soon as a block is added.
    Expire(now);
    changed.notify_all();
}

void ZuTransmitterGEV::Impl::Run()
{
    // Run holds the lock at all times except while waiting on changed or inside Serve and
    // SendBlock.
    std::unique_lock<std::mutex> lock(this->lock);
    bool idle = true;
    while (!quit) {
        const auto now = SendClock::now();
        // Expiring on every turn lets blocks age out even when nothing new is sent. The
        // notification then wakes callers waiting for a free buffer.
        Expire(now);
        changed.notify_all();
        // The pacer belongs to this thread, so a rate set by SetMaxPayloadThroughput is applied
        // here, before the next block.
        if (rateChanged) {
            channel.GetPacer().SetRate(double(maxThroughput) * 1e6 / 8);
            rateChanged = false;
        }
        // While a caller waits for historyBusy to clear, the thread takes no work and sleeps until
        // aborting drops back to zero.
        if (aborting) {
            changed.wait(lock);
        } else if (!resends.empty()) {
            Resend r = resends.front();
            resends.pop_front();
            Serve(r, lock);
        } else if (!queue.empty()) {
            ZuBuffer *buffer = queue.front();
            queue.pop_front();
            if (idle) channel.GetPacer().Restart();
            idle = false;
            SendBlock(buffer, lock);
        } else {
            // Nothing to send: the pause is not made up for later.
            idle = true;
            // While blocks are still held, the wait is bounded by the timeout so they expire on
            // time. Otherwise only a signal wakes the thread.
            if (channel.Held() && sentTimeoutMs)
                changed.wait_for(lock, std::chrono::milliseconds(sentTimeoutMs));
            else
                changed.wait(lock);
        }
    }
}

// Frees the channel history first and the unsent queue after it, then drops pending resends, whose
// blocks are gone. *aAborted tells whether any queued buffer was never sent.
void ZuTransmitterGEV::Impl::FreeAll(bool *aAborted)
{
    channel.Clear([this](const void *aTag) { Freed(static_cast<ZuBuffer *>(const_cast<void *>(aTag))); });
    if (aAborted) *aAborted = !queue.empty();
    for (ZuBuffer *buffer : queue) Freed(buffer);
    queue.clear();
    resends.clear();
}

ZuTransmitterGEV::ZuTransmitterGEV() : mImpl(new Impl) {}

// Close runs before the buffers go out, so the free list then holds every buffer. The release hook
// is called outside the lock, so a hook that takes the transmitter's lock does not deadlock.
ZuTransmitterGEV::~ZuTransmitterGEV()
{
    // A responder still serving it lets go of it first.
    mImpl->users->ForEach([this](tarn::transmitter::User *aUser) { aUser->TransmitterGoes(this); });
    Close();
    std::vector<ZuBuffer *> held;
    std::function<void(ZuBuffer *)> hook;
    {
        std::lock_guard<std::mutex> lock(mImpl->lock);
        held.assign(mImpl->free.begin(), mImpl->free.end());
        hook = mImpl->releaseHook;
    }
    if (hook)
        for (ZuBuffer *buffer : held) hook(buffer);
    delete mImpl;
}

ZuResult ZuTransmitterGEV::Open(ZuString aDestinationIPAddress, uint16_t aDestinationPort, ZuString aSourceIPAddress,
                                uint16_t aSourcePort, bool aDoNotFragment, bool aExtendedIDs, uint32_t aPacketsPerCall,
                                bool aMulticastLoopback, uint32_t aResendHistory, uint32_t aSendBufferSize)
{
    Impl &d = *mImpl;
    std::unique_lock<std::mutex> lock(d.lock);
    // A second Open is refused without touching the existing socket or thread.
    if (d.open) return ZuResult(ZU_STATE_ERROR, ZuString("the transmitter is already open"));
    uint32_t destination = 0, source = 0;
    const std::string sourceText = aSourceIPAddress.Narrow();
    // The destination must parse, be nonzero and have a nonzero port. An empty source text leaves
    // the source address at 0.
    if (!tarn::gvcp::ParseIPv4(aDestinationIPAddress.Narrow(), destination) || !destination || !aDestinationPort)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("the destination is not an IPv4 address and port"));
    if (!sourceText.empty() && !tarn::gvcp::ParseIPv4(sourceText, source))
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("the source is not an IPv4 address"));
    // Packets per call must be 1 to 64 and the resend history 1 to kMaxResendHistory. The send
    // buffer size must fit in an int.
    if (aPacketsPerCall < 1 || aPacketsPerCall > 64 || aResendHistory < 1 || aResendHistory > kMaxResendHistory ||
        aSendBufferSize > 0x7FFFFFFF)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("a count is out of range"));
    const bool multicast = IsMulticast(destination);
    // For a multicast destination without a source, a local address is chosen for the socket
    // before it opens.
    if (!source && multicast) source = tarn::net::LocalAddressToward(0x7F000001);
    tarn::gvspsend::SenderOptions options;
    options.source = {source, aSourcePort};
    options.dontFragment = aDoNotFragment;
    options.multicast = multicast;
    options.multicastLoop = aMulticastLoopback;
    options.sendBuffer = int(aSendBufferSize);
    options.batch = aPacketsPerCall;
    std::string error;
    if (!d.channel.Open(options, error)) return ZuResult(ZU_NETWORK_ERROR, ZuString(error));
    d.destination = {destination, aDestinationPort};
    d.destinationText = tarn::gvcp::FormatIPv4(destination);
    tarn::net::Endpoint local = d.channel.Local();
    // When the socket reports address 0, the source shown is the local address that routes toward
    // the destination. Multicast keeps the bound value.
    if (!local.ip && !multicast) local.ip = tarn::net::LocalAddressToward(destination);
    d.sourceText = tarn::gvcp::FormatIPv4(local.ip);
    d.extendedIds = aExtendedIDs;
    d.historyLimit = aResendHistory;
    d.nextBlock = 1;
    d.quit = false;
    d.channel.GetPacer().SetRate(double(d.maxThroughput) * 1e6 / 8);
    // The flag open is set only after the thread has started. If the thread fails to start, the
    // channel is closed and the transmitter stays closed.
    if (!d.thread.Start([&d](tarn::Worker::Control &) { d.Run(); }, nullptr, d.senderPriority).IsOK()) {
        d.channel.Close();
        return ZuResult(ZU_THREAD_ERROR);
    }
    d.open = true;
    // The statistics windows start when the transmitter opens.
    d.sampleStart = d.windowStart = SendClock::now();
    return ZuResult(ZU_OK);
}

// Closing the transmitter wakes every RetrieveFreeBuffer waiter, since their wait ends when open
// turns false.
void tarn::EndWaits(ZuTransmitterGEV *aTransmitter)
{
    if (aTransmitter) aTransmitter->Close();
}

ZuResult ZuTransmitterGEV::Close()
{
    Impl &d = *mImpl;
    {
        std::lock_guard<std::mutex> lock(d.lock);
        // Closing an already closed transmitter returns a state error and changes nothing.
        if (!d.open) return ZuResult(ZU_STATE_ERROR, ZuString("the transmitter is not open"));
        d.quit = true;
        d.open = false;
        d.changed.notify_all();
    }
    // Run needs the lock to see quit, so the lock is released before Stop, and the thread is gone
    // before anything it used is freed.
    d.thread.Stop();
    std::lock_guard<std::mutex> lock(d.lock);
    // With the thread gone, every held buffer becomes free and the socket closes. The notification
    // wakes waiters, who find the transmitter closed.
    d.FreeAll(nullptr);
    d.channel.Close();
    d.changed.notify_all();
    return ZuResult(ZU_OK);
}

ZuResult ZuTransmitterGEV::LoadBufferPool(ZuBuffer **aBuffers, uint32_t aCount)
{
    // If any pointer is null the whole call fails, and no buffer is added.
    if (!aBuffers || !aCount) return ZuResult(ZU_INVALID_PARAMETER);
    for (uint32_t i = 0; i < aCount; ++i)
        if (!aBuffers[i]) return ZuResult(ZU_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mImpl->lock);
    // Ahead of buffers freed later, in the order given.
    for (uint32_t i = 0; i < aCount; ++i) mImpl->free.push_back(aBuffers[i]);
    mImpl->changed.notify_all();
    return ZuResult(ZU_OK);
}

ZuResult ZuTransmitterGEV::QueueBuffer(ZuBuffer *aBuffer)
{
    if (!aBuffer) return ZuResult(ZU_INVALID_PARAMETER, ZuString("no buffer"));
    tarn::gvsp::BlockSource source;
    tarn::gvspsend::PartStore parts;
    // The buffer is described outside the lock. A buffer with nothing to send is refused even when
    // the transmitter is closed.
    if (!tarn::gvspsend::DescribeBlock(*aBuffer, source, parts))
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("the buffer holds nothing to send"));
    std::lock_guard<std::mutex> lock(mImpl->lock);
    if (!mImpl->open) return ZuResult(ZU_STATE_ERROR, ZuString("the transmitter is not open"));
    // Until it is free again: the memory sent and resent from stays. Not
    // while another holds it (queued here or on a stream already).
    if (tarn::HoldMemory(*aBuffer) > 1) {
        // A count above one means another hold already existed, so this call's own hold is
        // released again before refusing.
        tarn::ReleaseMemory(aBuffer);
        return tarn::HeldElsewhere();
    }
    mImpl->queue.push_back(aBuffer);
    mImpl->changed.notify_all();
    return ZuResult(ZU_OK);
}

namespace {
} // namespace

ZuResult ZuTransmitterGEV::RetrieveFreeBuffer(ZuBuffer **aBuffer, uint32_t aTimeout)
{
    Impl &d = *mImpl;
    ZuBuffer *buffer = nullptr;
    std::function<void(ZuBuffer *)> hook;
    {
        std::unique_lock<std::mutex> lock(d.lock);
        // A closed transmitter frees everything at once: nothing more can
        // become free while it stays closed.
        const bool wasOpen = d.open;
        switch (tarn::Interrupts::WaitFor(d.changed, lock, aTimeout, [&] { return !d.free.empty() || !d.open; })) {
        case tarn::Interrupts::Wait::Interrupted: return tarn::Interrupts::Result();
        case tarn::Interrupts::Wait::TimedOut: return ZuResult(ZU_TIMEOUT);
        case tarn::Interrupts::Wait::Done: break;
        }
        // Waking with no free buffer means the transmitter is closed. A close during the wait
        // reports ZU_ABORTED; a transmitter already closed beforehand reports a state error.
        if (d.free.empty())
            return wasOpen ? ZuResult(ZU_ABORTED, ZuString("the transmitter closed"))
                           : ZuResult(ZU_STATE_ERROR, ZuString("the transmitter is not open"));
        buffer = d.free.front();
        d.free.pop_front();
        hook = d.releaseHook;
    }
    // A null aBuffer still takes the buffer off the list and runs the hook. The hook runs outside
    // the lock.
    if (aBuffer) *aBuffer = buffer;
    if (hook) hook(buffer);
    return ZuResult(ZU_OK);
}

ZuResult ZuTransmitterGEV::AbortQueuedBuffers(uint32_t aTimeout, bool *aAborted)
{
    Impl &d = *mImpl;
    std::unique_lock<std::mutex> lock(d.lock);
    if (aAborted) *aAborted = false;
    // The thread takes nothing new meanwhile; the block in flight ends first.
    ++d.aborting;
    // On a timeout or interrupt nothing is freed and *aAborted stays false. aborting drops either
    // way, so the thread resumes.
    const auto waited = tarn::Interrupts::WaitFor(d.changed, lock, aTimeout, [&] { return !d.historyBusy; });
    if (waited == tarn::Interrupts::Wait::Done) d.FreeAll(aAborted);
    --d.aborting;
    d.changed.notify_all();
    if (waited == tarn::Interrupts::Wait::Interrupted) return tarn::Interrupts::Result();
    return ZuResult(waited == tarn::Interrupts::Wait::Done ? ZU_OK : ZU_TIMEOUT);
}

ZuResult ZuTransmitterGEV::FireTestPacket()
{
    Impl &d = *mImpl;
    std::unique_lock<std::mutex> lock(d.lock);
    if (!d.open) return ZuResult(ZU_STATE_ERROR, ZuString("the transmitter is not open"));
    // The socket is shared with the thread only for sending, which the
    // system serialises.
    if (!d.channel.SendTestPacket(d.packetSize - tarn::gvsp::kIpUdpOverhead, d.destination))
        return ZuResult(ZU_NETWORK_ERROR);
    return ZuResult(ZU_OK);
}

uint32_t ZuTransmitterGEV::GetQueuedBufferCount()
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    // The block in flight counts as queued, so the count is 1 while the last block is still
    // sending.
    return uint32_t(mImpl->queue.size() + (mImpl->sending ? 1 : 0));
}

uint32_t ZuTransmitterGEV::GetPacketSize()
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->packetSize;
}

ZuResult ZuTransmitterGEV::SetPacketSize(uint32_t aPacketSize)
{
    // Accepts 576 to 65535 bytes. The new size applies from the next block SendBlock starts.
    if (aPacketSize < kMinPacketSize || aPacketSize > 65535) return ZuResult(ZU_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mImpl->lock);
    mImpl->packetSize = aPacketSize;
    return ZuResult(ZU_OK);
}

float ZuTransmitterGEV::GetMaxPayloadThroughput()
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->maxThroughput;
}

ZuResult ZuTransmitterGEV::SetMaxPayloadThroughput(float aMaxPayloadThroughput)
{
    // NaN and negative limits are refused. Infinity is stored as 0, the same value the transmitter
    // starts with.
    if (std::isnan(aMaxPayloadThroughput) || aMaxPayloadThroughput < 0) return ZuResult(ZU_INVALID_PARAMETER);
    if (std::isinf(aMaxPayloadThroughput)) aMaxPayloadThroughput = 0;
    std::lock_guard<std::mutex> lock(mImpl->lock);
    mImpl->maxThroughput = aMaxPayloadThroughput;
    // The pacer is the thread's: a new rate applies from the next block.
    mImpl->rateChanged = true;
    return ZuResult(ZU_OK);
}

uint16_t ZuTransmitterGEV::GetSourcePort()
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->open ? mImpl->channel.Local().port : 0;
}

uint16_t ZuTransmitterGEV::GetDestinationPort()
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->destination.port;
}

ZuString ZuTransmitterGEV::GetSourceIPAddress()
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return ZuString(mImpl->sourceText);
}

ZuString ZuTransmitterGEV::GetDestinationIPAddress()
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return ZuString(mImpl->destinationText);
}

void ZuTransmitterGEV::ResetStats()
{
    Impl &d = *mImpl;
    std::lock_guard<std::mutex> lock(d.lock);
    d.blocks = 0;
    d.payload = 0;
    d.resendRequests = 0;
    // Both the average and the instantaneous windows restart from now.
    d.sampleStart = d.windowStart = SendClock::now();
    d.windowBlocks = d.windowBytes = 0;
    d.instantThroughput = d.instantRate = 0;
}

uint64_t ZuTransmitterGEV::GetBlocksTransmitted() const { return mImpl->blocks; }
uint64_t ZuTransmitterGEV::GetPayloadBytesTransmitted() const { return mImpl->payload; }
uint64_t ZuTransmitterGEV::GetNumberOfResendRequests() const { return mImpl->resendRequests; }

uint64_t ZuTransmitterGEV::GetSamplingTime() const
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(SendClock::now() - mImpl->sampleStart).count());
}

float ZuTransmitterGEV::GetInstantaneousPayloadThroughput() const
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->instantThroughput;
}

float ZuTransmitterGEV::GetAveragePayloadThroughput() const
{
    const uint64_t us = GetSamplingTime();
    // Bytes times 8 over microseconds gives Mbit/s: 10,000,000 bytes over 2,000,000 µs give 40.
    // Zero elapsed time gives 0.
    return us ? float(double(mImpl->payload) * 8 / double(us)) : 0.0f;
}

float ZuTransmitterGEV::GetInstantaneousTransmissionRate() const
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->instantRate;
}

float ZuTransmitterGEV::GetAverageTransmissionRate() const
{
    const uint64_t us = GetSamplingTime();
    // Blocks times 1e6 over microseconds gives blocks per second: 50 blocks over 2,000,000 µs give
    // 25.
    return us ? float(double(mImpl->blocks) * 1e6 / double(us)) : 0.0f;
}

ZuResult ZuTransmitterGEV::SetSentBuffersTimeout(uint32_t aTimeout)
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    mImpl->sentTimeoutMs = aTimeout;
    // Wakes Run so its bounded wait picks up the new timeout.
    mImpl->changed.notify_all();
    return ZuResult(ZU_OK);
}

uint32_t ZuTransmitterGEV::GetSentBuffersTimeout() const
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->sentTimeoutMs;
}

bool ZuTransmitterGEV::IsOpen() const
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->open;
}

bool ZuTransmitterGEV::IsTransmitting() const
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->open && (mImpl->sending || !mImpl->queue.empty());
}

bool ZuTransmitterGEV::GetExtendedIDs() const
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->extendedIds;
}

ZuResult ZuTransmitterGEV::SetExtendedIDs(bool aExtendedID)
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    // Asking for the current mode is a no-op and does not restart the ids.
    if (mImpl->extendedIds == aExtendedID) return ZuResult(ZU_OK);
    // A receiver follows one id mode per stream: not in the middle of one.
    if (mImpl->open && (mImpl->sending || !mImpl->queue.empty()))
        return ZuResult(ZU_BUSY, ZuString("the transmitter is transmitting"));
    mImpl->extendedIds = aExtendedID;
    // The ids start again: a standard id after an extended one means nothing.
    mImpl->nextBlock = 1;
    // The channel's own ids start again as well, keeping them in step with nextBlock.
    mImpl->channel.RestartIds();
    return ZuResult(ZU_OK);
}

void ZuTransmitterGEV::QueuePacketResend(uint64_t aBlockID, uint32_t aFirstPacketID, uint32_t aLastPacketID)
{
    Impl &d = *mImpl;
    std::lock_guard<std::mutex> lock(d.lock);
    // Every request is counted, even one refused because the transmitter is closed or the range is
    // reversed.
    d.resendRequests.fetch_add(1);
    if (!d.open || aLastPacketID < aFirstPacketID) return;
    if (d.resends.size() >= kMaxPendingResends) d.resends.pop_front();
    d.resends.push_back(Resend{aBlockID, aFirstPacketID, aLastPacketID});
    d.changed.notify_all();
}

uint32_t ZuTransmitterGEV::GetUserModeTransmitterThreadPriority() const
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->senderPriority;
}

ZuResult ZuTransmitterGEV::SetUserModeTransmitterThreadPriority(uint32_t aPriority)
{
    // Priorities range from 0 to 99.
    if (aPriority > 99) return ZuResult(ZU_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(mImpl->lock);
    // The worker gets the value first; if it refuses, the stored setting is left unchanged.
    if (!mImpl->thread.SetPriority(aPriority).IsOK()) return ZuResult(ZU_THREAD_ERROR);
    // Without a thread yet, a real-time priority is tried on this one first.
    if (!mImpl->thread.Running() && aPriority) {
        // Checks that real-time scheduling is allowed by switching the calling thread to
        // SCHED_FIFO at that priority, then back to its saved policy and parameters. A refusal
        // fails the call.
        sched_param probe{};
        int policy = 0;
        pthread_getschedparam(pthread_self(), &policy, &probe);
        sched_param param{};
        param.sched_priority = int(aPriority);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) return ZuResult(ZU_THREAD_ERROR);
        pthread_setschedparam(pthread_self(), policy, &probe);
    }
    mImpl->senderPriority = aPriority;
    return ZuResult(ZU_OK);
}

uint32_t ZuTransmitterGEV::GetBufferPoolThreadPriority() const
{
    std::lock_guard<std::mutex> lock(mImpl->lock);
    return mImpl->poolPriority;
}

ZuResult ZuTransmitterGEV::SetBufferPoolThreadPriority(uint32_t aPriority)
{
    if (aPriority > 99) return ZuResult(ZU_INVALID_PARAMETER);
    // Buffers go back to the pool on the sending thread: its priority holds.
    std::lock_guard<std::mutex> lock(mImpl->lock);
    // Only stored; no thread's scheduling changes here.
    mImpl->poolPriority = aPriority;
    return ZuResult(ZU_OK);
}

namespace tarn {
namespace transmitter {

void SetBufferReleaseHook(ZuTransmitterGEV &aTransmitter, std::function<void(ZuBuffer *)> aHook)
{
    std::lock_guard<std::mutex> lock(aTransmitter.GetImpl().lock);
    // Set under the lock. RetrieveFreeBuffer and the destructor copy the hook under the lock and
    // call it outside it.
    aTransmitter.GetImpl().releaseHook = std::move(aHook);
}

void SetDropFilter(ZuTransmitterGEV &aTransmitter, std::function<bool(uint64_t, uint32_t, bool)> aDrop)
{
    // The sender is the thread's: set while no block is on its way.
    ZuTransmitterGEV::Impl &d = aTransmitter.GetImpl();
    std::unique_lock<std::mutex> lock(d.lock);
    ++d.aborting;
    // Uses the same handshake as AbortQueuedBuffers but waits with no timeout until the thread
    // leaves the channel alone.
    d.changed.wait(lock, [&] { return !d.historyBusy; });
    d.channel.GetSender().SetDropFilter(std::move(aDrop));
    --d.aborting;
    d.changed.notify_all();
}

// The shared pointer keeps the users list alive for a holder even after the transmitter is gone.
std::shared_ptr<Users> UsersOf(ZuTransmitterGEV &aTransmitter) { return aTransmitter.GetImpl().users; }

// The counters are atomic and read without the lock.
uint64_t PacketsResent(const ZuTransmitterGEV &aTransmitter) { return aTransmitter.GetImpl().resent; }
uint64_t PacketsUnavailable(const ZuTransmitterGEV &aTransmitter) { return aTransmitter.GetImpl().unavailable; }

} // namespace transmitter
} // namespace tarn
