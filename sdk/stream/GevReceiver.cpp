#include "GevReceiver.h"

#include "gev/gvcp.h"
#include "gvcpclient/exchange.h"
#include "ReceiverThread.h"
#include "tarn/BufferFill.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tarn {

namespace {

constexpr int kConnectMs = 1000;
// The longest a receive waits for the next datagram of a flowing stream:
// a stop, flush or abort asked meanwhile waits as long at most.
constexpr uint64_t kFlowWaitUs = 2000;
// The fewest slots a receive asks for.
constexpr size_t kLeastBatch = 8;
// The packet ring: blocks of 2 MiB, handed over full or a millisecond
// after their first datagram, so that a frame waits a millisecond at most.
// Each block handed over wakes the thread, and a wake costs as much as
// copying tens of datagrams: blocks of 1 MiB woke it twice as often at
// 2 GB/s. A stream of a few hundred MB/s hands a block over on the timer,
// nearly empty, so the ring holds as many milliseconds of it as it has
// blocks, whatever their size: a thread held off the processor longer than
// that (a loaded machine) loses datagrams, whole frames among them, that a
// socket's buffer would have kept. Sixteen hold 16 ms, where eight lost
// frames on a loaded machine, and measured no dearer than eight.
constexpr size_t kRingBlockBytes = size_t(2) << 20;
constexpr size_t kRingBlocks = 16;
constexpr unsigned kRingRetireMs = 1;

uint64_t NowUs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

ZuPayloadType PayloadTypeOf(uint16_t aType)
{
    if (aType == gvsp::PAYLOAD_COMPRESSED) return ZuPayloadTypeMorvekCompressed;
    switch (gvsp::BasePayloadType(aType)) {
    case gvsp::PAYLOAD_IMAGE: return gvsp::HasChunks(aType) ? ZuPayloadTypeExtendedChunkData : ZuPayloadTypeImage;
    case gvsp::PAYLOAD_RAW: return ZuPayloadTypeRawData;
    case gvsp::PAYLOAD_FILE: return ZuPayloadTypeFile;
    case gvsp::PAYLOAD_CHUNK: return ZuPayloadTypeChunkData;
    case gvsp::PAYLOAD_EXTENDED_CHUNK_OLD: return ZuPayloadTypeExtendedChunkData;
    case gvsp::PAYLOAD_JPEG: return ZuPayloadTypeJPEG;
    case gvsp::PAYLOAD_JPEG2000: return ZuPayloadTypeJPEG2000;
    case gvsp::PAYLOAD_H264: return ZuPayloadTypeH264;
    case gvsp::PAYLOAD_MULTIZONE: return ZuPayloadTypeMultiZoneImage;
    case gvsp::PAYLOAD_MULTIPART: return ZuPayloadTypeMultiPart;
    case gvsp::PAYLOAD_GENDC: return ZuPayloadTypeGenDC;
    }
    return ZuPayloadType(aType);
}

ZuResult ResultOf(const gvspreceive::BlockResult &aResult)
{
    switch (aResult.outcome) {
    case gvspreceive::Outcome::Complete: return ZuResult();
    case gvspreceive::Outcome::MissingPackets:
        return ZuResult(ZU_MISSING_PACKETS, ZuString("packets of the block were lost"));
    case gvspreceive::Outcome::TooManyResends:
        return ZuResult(ZU_TOO_MANY_RESENDS, ZuString("more packets were lost than may be asked for again"));
    case gvspreceive::Outcome::BufferTooSmall:
        return ZuResult(ZU_BUFFER_TOO_SMALL, ZuString("the block does not fit the buffer"));
    case gvspreceive::Outcome::Aborted: return ZuResult(ZU_ABORTED);
    }
    return ZuResult(ZU_GENERIC_ERROR);
}

} // namespace

GevReceiver::GevReceiver(ZuStream::Impl &aQueue, StreamParameters &aParameters)
    : mQueue(aQueue), mParameters(aParameters), mReassembler(*this)
{
}

GevReceiver::~GevReceiver() { Stop(); }

uint32_t GevReceiver::ReceiveBufferLimit()
{
    std::ifstream in("/proc/sys/net/core/rmem_max");
    uint64_t value = 0;
    if (!(in >> value)) return 0;
    return uint32_t(std::min<uint64_t>(value, INT32_MAX));
}

ZuResult GevReceiver::Start(const Setup &aSetup)
{
    Stop();
    mSetup = aSetup;
    net::SocketOptions options;
    // Blocking, for the receive that waits while a stream flows; every
    // other receive asks not to wait.
    options.nonBlocking = false;
    std::string error;
    mSocket = net::UdpSocket::BindReceiver({aSetup.localIp, aSetup.localPort}, aSetup.multicast, options, &error);
    if (!mSocket.Valid()) return ZuResult(ZU_NETWORK_ERROR, ZuString(error.c_str()));
    mLocal = mSocket.Local();
    if (mLocal.ip == 0 && !aSetup.multicast) mLocal.ip = net::LocalAddressToward(aSetup.deviceIp);
    mTcp = net::TcpConnection();
    if (aSetup.tcpPort && !aSetup.multicast) {
        // From the address and port of the UDP socket, which the device is
        // told as the stream's destination: that is how it knows which
        // connection is this stream's. Without it the device sends
        // datagrams as to anyone.
        mTcp = net::TcpConnection::Connect({aSetup.deviceIp, aSetup.tcpPort}, mLocal, kConnectMs);
        mFrames.Reset();
    }
    mOverTcp = mTcp.Valid();
    OpenRing();
    if (!mOnRing) {
        uint32_t limit = ReceiveBufferLimit();
        uint32_t request =
            aSetup.socketBuffer ? aSetup.socketBuffer : std::min<uint32_t>(limit ? limit : 0x400000, 0x4000000);
        if (limit) request = std::min(request, limit);
        mSocket.SetReceiveTimeout(std::chrono::microseconds(kFlowWaitUs));
        mSocketBuffer = mSocket.SetReceiveBuffer(int(request));
        if (mSocketBuffer < 0) mSocketBuffer = mSocket.ReceiveBuffer();
    } else {
        mSocketBuffer = 0;
    }
    mParameters.Set(StreamParameters::SocketRxBufferSize, mSocketBuffer);

    mSlots.Assign(net::UdpSocket::kMaxBatch, aSetup.packetBuffer);
    mReassembler.Reset();
    mReassembler.ResetCounters();
    mPublished = gvspreceive::StreamCounters();
    mSettingsVersion = UINT64_MAX;
    Configure();
    mAbort = false;
    mFlush = false;
    Watch();
    if (!mWorker.Start([this](Worker::Control &c) { Run(c); }, [this] { mLoop.Stop(); }, aSetup.priority).IsOK()) {
        mSocket = net::UdpSocket();
        mTcp = net::TcpConnection();
        return ZuResult(ZU_THREAD_ERROR, ZuString("the receiver thread could not start"));
    }
    return ZuResult();
}

void GevReceiver::OpenRing()
{
    mRing = net::PacketRing();
    mOnRing = false;
    mPublishedStray = 0;
    // Multicast a sender on this host loops back to its members, which no
    // packet socket sees; over TCP the datagrams are not the stream.
    const char *receiver = std::getenv("TARN_STREAM_RECEIVER");
    if (mSetup.multicast || mTcp.Valid() || (receiver && std::string(receiver) == "socket")) return;
    net::PacketRing::Setup setup;
    setup.match = net::RingMatch{mSetup.localIp, mLocal.port};
    setup.blockBytes = kRingBlockBytes;
    setup.blocks = kRingBlocks;
    setup.retireMs = kRingRetireMs;
    // One group for the process's streams: with eight of them the kernel
    // would otherwise run eight filters on every datagram.
    setup.shared = true;
    // Without the capability or the kernel's consent: the socket, silently.
    net::PacketRing ring = net::PacketRing::Open(setup);
    if (!ring.Valid() || !mSocket.StopReceiving()) return;
    mRing = std::move(ring);
    mOnRing = true;
}

GevReceiver::Offer GevReceiver::AskOffer(uint32_t aDeviceIp, uint16_t aChannel, int aWaitMs, int aAttempts)
{
    Offer offer;
    if (aAttempts < 1) return offer;
    gvcpclient::Exchange exchange;
    // Only the device's control port speaks for the device.
    if (!exchange.Add({{net::LocalAddressToward(aDeviceIp), 0}, {{aDeviceIp, gvcp::kPort}}})) return offer;
    gvcpclient::Exchange::Request request;
    request.packet = gvcp::ReadMemCmd{gev::tcpreg::Advertisement, uint16_t(gev::tcpreg::Size)}.Encode(0);
    request.answer = gvcp::READMEM_ACK;
    request.retries = uint32_t(aAttempts - 1);
    request.wait = std::chrono::milliseconds(aWaitMs);
    exchange.Ask(request, [&](const gvcpclient::Exchange::Answer &aAnswer) {
        // An error or anything but an offer still is an answer: the device
        // is there and streams over UDP.
        offer.answered = true;
        if (aAnswer.ack.header.status != gvcp::STATUS_SUCCESS) return true;
        auto memory = gvcp::ReadMemAck::Decode(aAnswer.ack);
        if (!memory || memory->address != gev::tcpreg::Advertisement) return true;
        auto advertised = gev::TcpAdvertisement::Decode(memory->data.data(), memory->data.size());
        if (advertised) offer.tcpPort = advertised->StreamPort(aChannel);
        return true;
    });
    return offer;
}

void GevReceiver::Stop()
{
    mWorker.Stop();
    mSocket = net::UdpSocket();
    mTcp = net::TcpConnection();
    mOverTcp = false;
    mRing = net::PacketRing();
    mOnRing = false;
    mLoop.Clear();
}

void GevReceiver::Watch()
{
    mLoop.Clear();
    mLoop.Watch(mOnRing ? mRing.GetFd() : mSocket.GetFd(), [](int) { return false; });
    if (mTcp.Valid()) mLoop.Watch(mTcp.GetFd(), [](int) { return false; });
}

void GevReceiver::AbortFilling()
{
    mAbort = true;
    mLoop.Stop();
}

void GevReceiver::Flush()
{
    // A run that ends clears the request too.
    if (!mWorker.Running()) return;
    std::unique_lock<std::mutex> guard(mFlushLock);
    mFlush = true;
    mLoop.Stop();
    mFlushed.wait(guard, [this] { return !mFlush.load() || !mWorker.Running(); });
}

ZuResult GevReceiver::SetPriority(uint32_t aPriority)
{
    ZuResult result = mWorker.SetPriority(aPriority);
    if (result.GetCode() != ZU_INVALID_PARAMETER) mSetup.priority = aPriority;
    return result;
}

void GevReceiver::Configure()
{
    uint64_t version = mParameters.SettingsVersion();
    if (version == mSettingsVersion) return;
    mSettingsVersion = version;
    gvspreceive::ReassemblerConfig c;
    c.resendEnabled = mParameters.Get(StreamParameters::RequestMissingPackets) != 0;
    c.waitForLeader = mParameters.Get(StreamParameters::StartStreamOnlyOnPacketIdZero) != 0;
    c.resendDelayUs = uint32_t(mParameters.Get(StreamParameters::ResendRequestDelay));
    c.resendTimeoutUs = uint32_t(mParameters.Get(StreamParameters::ResendRequestTimeout));
    c.maxResendsPerPacket = uint32_t(mParameters.Get(StreamParameters::MaximumResendRequestsPerPacket));
    c.maxResendPacketsPerBlock = uint32_t(mParameters.Get(StreamParameters::MaximumResendPacketsPerBlock));
    c.blockTimeoutUs = uint32_t(mParameters.Get(StreamParameters::BlockTimeout));
    mReassembler.Configure(c);
}

void GevReceiver::Run(const Worker::Control &aControl)
{
    // While datagrams keep coming, the thread waits for the next ones in
    // the receive itself: one system call a batch, where the poll first
    // would be two. Stop, flush and abort wake only the poll, so that wait
    // is short (kFlowWaitUs) and is made only while no deadline falls
    // within it; once it finds nothing, the stream went quiet and the poll
    // waits again, the processor idle.
    bool flowing = false;
    uint64_t now = NowUs();
    while (!aControl.Stopping()) {
        Configure();
        if (mAbort.load(std::memory_order_relaxed) && mAbort.exchange(false)) mReassembler.Abort();
        if (mFlush.load()) {
            now = NowUs();
            Drain(now, true);
            std::lock_guard<std::mutex> guard(mFlushLock);
            mFlush = false;
            mFlushed.notify_all();
        }
        const uint64_t deadline = mReassembler.NextDeadline();
        if (flowing && !mTcp.Valid() && !mOnRing && (deadline == UINT64_MAX || deadline >= now + kFlowWaitUs)) {
            flowing = Drain(now, false, true) > 0;
        } else {
            now = NowUs();
            int timeout = 100;
            if (deadline != UINT64_MAX)
                timeout = deadline <= now ? 0 : int(std::min<uint64_t>((deadline - now + 999) / 1000, 100));
            // Each run ends after one readable event, so that requests and
            // deadlines are looked at between batches.
            // Packets are not left to gather by sleeping: on a shared core a
            // thread that gives its core away gets it back when the scheduler
            // says, and the socket overflows first. Woken less often, it finds
            // more waiting anyway.
            net::PollLoop::Exit exit = mLoop.Run(timeout);
            now = NowUs();
            flowing = exit == net::PollLoop::Exit::Done && Drain(now, false) > 0;
        }
        mReassembler.OnTick(now);
        Publish();
    }
    mReassembler.Abort();
    Publish();
    std::lock_guard<std::mutex> guard(mFlushLock);
    mFlush = false;
    mFlushed.notify_all();
}

size_t GevReceiver::DrainTcp(uint64_t aNowUs, bool aDrop)
{
    size_t total = 0;
    // A bounded number of reads, as for datagrams.
    for (int reads = 0; reads < 64 && mTcp.Valid(); ++reads) {
        bool drained = false;  // a short read: the socket holds no more now
        const auto read = mFrames.FillFrom([&](uint8_t *aTo, size_t aRoom) {
            const long n = mTcp.Receive(aTo, aRoom);
            drained = n > 0 && size_t(n) < aRoom;
            return n;
        });
        if (read == gev::FrameReader::Fill::Nothing) break;
        const uint8_t *frame = nullptr;
        size_t size = 0;
        while (mFrames.NextFrame(frame, size) == gev::FrameReader::Next::Frame) {
            ++total;
            if (!aDrop) mReassembler.OnPacket(frame, size, aNowUs);
        }
        if (read == gev::FrameReader::Fill::Ended || mFrames.Bad()) {
            // The device went or broke the framing: what is missing of the
            // blocks under way ends them as lost packets would.
            if (mFrames.Bad()) mParameters.Add(StreamParameters::PacketsIgnored, 1);
            mTcp = net::TcpConnection();
            mOverTcp = false;
            Watch();
            break;
        }
        if (drained) break;
    }
    return total;
}

size_t GevReceiver::DrainRing(uint64_t aNowUs, bool aDrop)
{
    if (aDrop) {
        mRing.Discard();
        return 0;
    }
    size_t total = 0;
    net::RingDatagram *datagrams = mRingDatagrams;
    gvspreceive::Reassembler::Arrival *arrivals = mArrivals;
    // A bounded number of batches, as from the socket.
    for (int batch = 0; batch < 64; ++batch) {
        const size_t got = mRing.Take(datagrams, net::UdpSocket::kMaxBatch);
        if (got == 0) {
            // Take may have walked to the end of blocks that gave nothing
            // more (strays only, or the rest of one whose last datagrams
            // the batch before took): kept, the kernel would still see the
            // ring readable, and the thread would never sleep.
            mRing.Release();
            break;
        }
        total += got;
        size_t valid = 0;
        for (size_t k = 0; k < got; ++k) {
            if (!FromDevice(datagrams[k].from)) {
                mParameters.Add(StreamParameters::PacketsIgnored, 1);
                continue;
            }
            // Without a landing the reassembler only reads the datagram.
            arrivals[valid++] = {const_cast<uint8_t *>(datagrams[k].data), datagrams[k].size,
                                 gvspreceive::Reassembler::kNoLanding};
        }
        mReassembler.OnBatch(arrivals, valid, aNowUs);
        mRing.Release();
    }
    return total;
}

size_t GevReceiver::Drain(uint64_t &aNowUs, bool aDrop, bool aWait)
{
    size_t total = mTcp.Valid() ? DrainTcp(aNowUs, aDrop) : 0;
    if (mOnRing) return total + DrainRing(aNowUs, aDrop);
    // A bounded number of batches, so that a flood cannot starve requests.
    for (int batch = 0; batch < 64; ++batch) {
        // The payloads the reassembler expects go straight onto their
        // landings in the block's memory.
        gvspreceive::Reassembler::Expectation e;
        if (!aDrop) e = mReassembler.Expect(mLandings, std::min(mBatch, mSlots.Size()), mSlots[0].capacity);
        const size_t want = aDrop ? mSlots.Size() : e.batch;
        for (size_t k = 0; k < want; ++k) {
            net::Datagram &d = mSlots[k];
            d.landing = k < e.landings ? mLandings[k].at : nullptr;
            d.landingSize = k < e.landings ? mLandings[k].size : 0;
            d.head = e.headerSize;
        }
        const bool wait = aWait && batch == 0;
        int got = mSocket.ReceiveMany(mSlots.Data(), want, wait);
        if (wait) aNowUs = NowUs();
        if (got <= 0) return total;
        total += size_t(got);
        if (!aDrop) Place(size_t(got), e.landings, aNowUs);
        // Every slot asked for is set up, filled or not: a batch asks for
        // twice what the last found (at least kLeastBatch), and one that
        // comes back full for twice as many at once. With the core to itself
        // a wake-up finds one or two datagrams, and setting up all the slots
        // each time cost more than receiving them.
        if (size_t(got) == want) {
            mBatch = std::min(mSlots.Size(), std::max(mBatch, 2 * want));
        } else {
            mBatch = std::min(mSlots.Size(), std::max(kLeastBatch, 2 * size_t(got)));
            return total;
        }
    }
    return total;
}

void GevReceiver::Place(size_t aCount, size_t aLandings, uint64_t aNowUs)
{
    gvspreceive::Reassembler::Arrival *arrivals = mArrivals;
    size_t valid = 0;
    for (size_t k = 0; k < aCount; ++k) {
        const net::Datagram &d = mSlots[k];
        if (d.truncated || !FromDevice(d.from)) {
            mParameters.Add(StreamParameters::PacketsIgnored, 1);
            continue;
        }
        arrivals[valid++] = {d.data, d.size, k < aLandings ? k : gvspreceive::Reassembler::kNoLanding};
    }
    mReassembler.OnBatch(arrivals, valid, aNowUs);
}

void GevReceiver::Publish()
{
    // Called on every turn of the thread, which with the core to itself
    // finds a datagram or two each time: only what changed is published,
    // each an atomic addition that others' reads contend with.
    const gvspreceive::StreamCounters &c = mReassembler.Counters();
    const gvspreceive::StreamCounters &was = mPublished;
    auto add = [this](StreamParameters::Id aId, uint64_t aNow, uint64_t aBefore) {
        if (aNow != aBefore) mParameters.Add(aId, int64_t(aNow - aBefore));
    };
    add(StreamParameters::PacketCount, c.packets, was.packets);
    add(StreamParameters::ByteCount, c.bytes, was.bytes);
    add(StreamParameters::TestPacketCount, c.testPackets, was.testPackets);
    const bool onRing = mOnRing;
    add(StreamParameters::PacketsIgnored, c.malformed + c.ignored + (onRing ? mRing.Stray() : 0),
        was.malformed + was.ignored + (onRing ? mPublishedStray : 0));
    add(StreamParameters::ResendRequestCount, c.resendRequests, was.resendRequests);
    add(StreamParameters::ResendPacketCount, c.resendPackets, was.resendPackets);
    if (mParameters.Get(StreamParameters::PacketPayloadSize) != int64_t(mReassembler.Stride()))
        mParameters.Set(StreamParameters::PacketPayloadSize, mReassembler.Stride());
    mPublished = c;
    if (onRing) mPublishedStray = mRing.Stray();
}

bool GevReceiver::Acquire(uint64_t, gvspreceive::Destination &aDestination)
{
    ZuBuffer *buffer = mQueue.Take();
    if (!buffer) {
        mParameters.Add(StreamParameters::BlocksDropped, 1);
        return false;
    }
    aDestination.data = buffer->GetDataPointer();
    aDestination.capacity = aDestination.data ? buffer->GetSize() : 0;
    aDestination.cookie = buffer;
    return true;
}

void GevReceiver::RequestResend(uint64_t aBlockId, bool aExtendedId, uint32_t aFirst, uint32_t aLast)
{
    gvcp::PacketResendCmd cmd;
    cmd.streamChannel = mSetup.channel;
    cmd.extendedId = aExtendedId;
    cmd.blockId = aBlockId;
    cmd.firstPacketId = aFirst;
    cmd.lastPacketId = aLast;
    gvcp::Bytes packet = cmd.Encode(mRequestIds.Next());
    mSocket.SendTo(packet.data(), packet.size(), net::Endpoint{mSetup.deviceIp, gvcp::kPort});
}

void GevReceiver::Complete(const gvspreceive::BlockResult &aResult)
{
    ZuBuffer *buffer = static_cast<ZuBuffer *>(aResult.cookie);
    ZuResult result = ResultOf(aResult);
    BufferFill &fill = FillOf(*buffer);
    fill.Clear();
    fill.leader.valid = aResult.leaderValid;
    fill.leader.extendedID = aResult.extendedId;
    fill.leader.blockID = aResult.blockId;
    fill.leader.timestamp = aResult.leader.timestamp;
    fill.trailer.valid = aResult.trailerValid;
    fill.image.interlacedEven = aResult.leaderValid && (aResult.leader.fieldInfo >> 4) == 0 &&
                                (aResult.leader.fieldInfo & 0x0F) == 1;
    fill.image.interlacedOdd = aResult.leaderValid && (aResult.leader.fieldInfo >> 4) == 1 &&
                               (aResult.leader.fieldInfo & 0x0F) == 1;
    fill.image.dataOverrun = aResult.leaderStatus == gvsp::STATUS_DATA_OVERRUN;
    fill.operationResult = result;
    fill.acquiredSize = uint32_t(std::min<uint64_t>(aResult.bytesWritten, UINT32_MAX));
    if (aResult.outcome == gvspreceive::Outcome::BufferTooSmall) {
        fill.requiredSize = uint32_t(std::min<uint64_t>(aResult.requiredSize, UINT32_MAX));
        fill.reachedSize = uint32_t(std::min<uint64_t>(aResult.dataEnd, UINT32_MAX));
    }
    fill.receptionTime = receiver::WallNs();
    fill.duration = aResult.lastPacketUs - aResult.firstPacketUs;
    const PacketStatistics &s = aResult.statistics;
    fill.statistics = s;
    for (size_t k = 0; k < aResult.missingCount; ++k)
        fill.missing.push_back(MissingPacketRange{aResult.missing[k].low, aResult.missing[k].high});

    if (aResult.leaderValid) {
        ReceivedLayout layout;
        layout.payloadType = PayloadTypeOf(aResult.leader.payloadType);
        layout.image = aResult.leader.image;
        layout.dataLength = uint32_t(std::min<uint64_t>(aResult.leader.payloadSize, UINT32_MAX));
        if (aResult.trailerValid) {
            layout.chunkLength = aResult.trailer.chunkPayloadLength;
            layout.chunkLayoutID = aResult.trailer.chunkLayoutId;
        }
        mParts.clear();
        for (uint32_t i = 0; i < aResult.leader.partCount; ++i) {
            const gvsp::PartInfo &p = aResult.parts[i];
            ReceivedPart part;
            part.dataType = p.dataType;
            part.offset = aResult.partOffsets[i];
            part.length = p.length;
            part.image = p.Image();
            part.sourceID = p.sourceId;
            part.dataPurposeID = p.dataPurposeId;
            part.regionID = p.regionId;
            part.additionalZones = p.additionalZones;
            part.zoneDirectionMask = p.zoneDirections;
            mParts.push_back(part);
        }
        layout.parts = mParts.data();
        layout.partCount = mParts.size();
        // A block that ended early does not describe more than arrived.
        if (aResult.outcome != gvspreceive::Outcome::Aborted) DescribeReceived(*buffer, layout);
    }

    switch (aResult.outcome) {
    case gvspreceive::Outcome::Complete: mParameters.Add(StreamParameters::BlockCount, 1); break;
    case gvspreceive::Outcome::MissingPackets: mParameters.Add(StreamParameters::BlocksMissingPackets, 1); break;
    case gvspreceive::Outcome::TooManyResends: mParameters.Add(StreamParameters::BlocksTooManyResends, 1); break;
    case gvspreceive::Outcome::BufferTooSmall: mParameters.Add(StreamParameters::BlocksBufferTooSmall, 1); break;
    case gvspreceive::Outcome::Aborted: mParameters.Add(StreamParameters::BlocksAborted, 1); break;
    }
    mParameters.Add(StreamParameters::PacketsRecovered, s.recovered);
    mParameters.Add(StreamParameters::PacketsLost, s.lost);
    mParameters.Add(StreamParameters::PacketsRedundant, s.redundant);
    mParameters.Add(StreamParameters::PacketsOutOfOrder, s.outOfOrder);
    mQueue.Done(buffer, result);
}

} // namespace tarn
