/*
 * Receives an RTP stream over UDP, reading datagrams in batches, or over a TCP connection whose
 * byte stream the framer cuts into packets. Each parsed packet goes to the video or the H.264
 * depacketizer, chosen by the payload. The depacketizer calls back Begin to take a queued buffer
 * for a frame and End to return it with its result. One worker thread waits in the poll loop and
 * drains the socket. mFilling carries the buffer from Begin to End, and mAborting, set only inside
 * Flush, makes End mark frames aborted.
 */
#include "RtpReceiver.h"

#include "ReceiverThread.h"
#include "tarn/BufferFill.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tarn {

namespace {

// Room for any UDP datagram; a TCP read takes as much at once.
constexpr size_t kSlotSize = 65536;
// How long Start waits for the TCP server to accept the connection, in milliseconds.
constexpr int kConnectTimeoutMs = 3000;


} // namespace

RtpReceiver::RtpReceiver(ZuStream::Impl &aQueue, StreamParameters &aParameters)
    : mQueue(aQueue), mParameters(aParameters)
{
}

RtpReceiver::~RtpReceiver() { Stop(); }

ZuResult RtpReceiver::Start(const Setup &aSetup)
{
    // Stopping first joins the previous thread and closes its sockets before the members are
    // reused, so Start also serves as a restart.
    Stop();
    mSetup = aSetup;
    if (aSetup.format.payload == Payload::Video &&
        !mVideo.Configure(aSetup.format.width, aSetup.format.height, aSetup.format.sampling, aSetup.format.paddingX))
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("the prepared image cannot travel as RTP video"));
    // Ends any frame left from a previous run; a buffer still held returns through End before the
    // new stream starts.
    mVideo.Flush(*this);
    mH264.Flush(*this);
    // A fresh framer, so that bytes left from an earlier TCP connection do not join the first
    // packet of this one.
    mFramer = rtp::StreamFramer();
    std::string error;
    int fd = -1;
    if (aSetup.tcp) {
        mTcp = net::TcpConnection::Connect(net::Endpoint{aSetup.serverIp, aSetup.serverPort}, aSetup.localIp,
                                           kConnectTimeoutMs, &error);
        if (!mTcp.Valid()) return ZuResult(ZU_NETWORK_ERROR, ZuString(error.c_str()));
        mLocal = mTcp.Local();
        fd = mTcp.GetFd();
        // One slot is enough for TCP, since each Receive reads at most kSlotSize bytes; UDP gets
        // kMaxBatch slots for ReceiveMany.
        mSlots.Assign(1, kSlotSize);
    } else {
        net::SocketOptions options;
        options.nonBlocking = true;
        mSocket = net::UdpSocket::BindReceiver({aSetup.localIp, aSetup.localPort}, aSetup.multicast, options, &error);
        if (!mSocket.Valid()) return ZuResult(ZU_NETWORK_ERROR, ZuString(error.c_str()));
        // Asks for a 4 MiB receive buffer so that bursts of datagrams wait in the kernel while a
        // frame is handed over.
        mSocket.SetReceiveBuffer(0x400000);
        mLocal = mSocket.Local();
        // A socket bound to any address reports ip 0; for unicast the requested local address is
        // reported instead.
        if (!mLocal.ip && !aSetup.multicast) mLocal.ip = aSetup.localIp;
        fd = mSocket.GetFd();
        mSlots.Assign(net::UdpSocket::kMaxBatch, kSlotSize);
    }
    mAbort = false;
    mLoop.Clear();
    // The callback reads nothing: Run drains the socket itself once the loop exits with Done.
    mLoop.Watch(fd, [](int) { return false; });
    // The stop callback ends the loop, so that a thread blocked in Run(-1) can see Stopping.
    if (!mWorker.Start([this](Worker::Control &c) { Run(c); }, [this] { mLoop.Stop(); }, aSetup.priority).IsOK()) {
        mSocket = net::UdpSocket();
        mTcp = net::TcpConnection();
        return ZuResult(ZU_THREAD_ERROR, ZuString("the receiver thread could not start"));
    }
    return ZuResult();
}

void RtpReceiver::Stop()
{
    mWorker.Stop();
    mSocket = net::UdpSocket();
    mTcp = net::TcpConnection();
    mLoop.Clear();
}

void RtpReceiver::AbortFilling()
{
    // Setting the flag before stopping the loop ensures that the thread, once woken, finds it and
    // flushes at the top of Run.
    mAbort = true;
    mLoop.Stop();
}

ZuResult RtpReceiver::SetPriority(uint32_t aPriority)
{
    ZuResult result = mWorker.SetPriority(aPriority);
    // The priority is kept for the next Start unless it was rejected as invalid.
    if (result.GetCode() != ZU_INVALID_PARAMETER) mSetup.priority = aPriority;
    return result;
}

void RtpReceiver::Run(const Worker::Control &aControl)
{
    while (!aControl.Stopping()) {
        if (mAbort.exchange(false)) Flush(true);
        const net::PollLoop::Exit exit = mLoop.Run(-1);
        if (exit == net::PollLoop::Exit::Done) Drain();
        else if (exit == net::PollLoop::Exit::Failed) break;
    }
    // What is being filled ends before the stream says it stopped.
    Flush(true);
}

void RtpReceiver::Drain()
{
    if (mSetup.tcp) {
        // A negative return with EAGAIN or EINTR only means there is nothing to read yet; 0 or any
        // other error means the connection is gone.
        const long n = mTcp.Receive(mSlots[0].data, kSlotSize);
        if (n > 0) {
            mFramer.Feed(mSlots[0].data, size_t(n), [this](const uint8_t *p, size_t size) { Feed(p, size); });
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The server went: what was under way ends, the stream stays
            // open without a connection until it is closed.
            Flush(false);
            // No longer watching the closed descriptor, the loop cannot keep waking on it.
            mLoop.Clear();
        }
        return;
    }
    const int count = mSocket.ReceiveMany(mSlots.Data(), mSlots.Size());
    for (int k = 0; k < count; ++k)
        if (!mSlots[k].truncated) Feed(mSlots[k].data, mSlots[k].size);
}

void RtpReceiver::Feed(const uint8_t *aData, size_t aSize)
{
    // Counted before parsing, so PacketCount includes the packets later counted as ignored.
    mParameters.Add(StreamParameters::PacketCount, 1);
    mParameters.Add(StreamParameters::ByteCount, int64_t(aSize));
    rtp::Packet packet;
    if (!rtp::Parse(aData, aSize, packet)) {
        mParameters.Add(StreamParameters::PacketsIgnored, 1);
        return;
    }
    if (mSetup.format.payload == Payload::Video) mVideo.Feed(packet, *this);
    else mH264.Feed(packet, *this);
}

void RtpReceiver::Flush(bool aAborted)
{
    mAborting = aAborted;
    mVideo.Flush(*this);
    mH264.Flush(*this);
    mAborting = false;
}

rtp::FrameSink::Memory RtpReceiver::Begin(uint32_t)
{
    mFilling = mQueue.Take();
    // Without a queued buffer, the frame is counted as dropped and the depacketizer gets empty
    // memory.
    if (!mFilling) {
        mParameters.Add(StreamParameters::BlocksDropped, 1);
        return Memory();
    }
    Memory m{mFilling->GetDataPointer(), mFilling->GetSize()};
    if (!m.data) m.size = 0;
    if (!m.size) {
        // A buffer without memory: it comes back at once, too small.
        BufferFill &fill = FillOf(*mFilling);
        fill.Clear();
        // The H.264 frame size is not known in advance, so 1 only marks that some memory is
        // needed.
        fill.requiredSize = mSetup.format.payload == Payload::Video ? uint32_t(mVideo.FrameSize()) : 1;
        ZuResult result(ZU_BUFFER_TOO_SMALL, ZuString("the frame does not fit the buffer"));
        fill.operationResult = result;
        mParameters.Add(StreamParameters::BlocksBufferTooSmall, 1);
        mQueue.Done(mFilling, result);
        mFilling = nullptr;
    }
    return m;
}

void RtpReceiver::End(const Memory &aMemory, size_t aBytes, bool aComplete, uint32_t aTimestamp)
{
    ZuBuffer *buffer = mFilling;
    mFilling = nullptr;
    if (!buffer) return;
    const bool video = mSetup.format.payload == Payload::Video;
    const bool tooSmall = video ? aMemory.size < mVideo.FrameSize() : mH264.Cut();
    ZuResult result;
    StreamParameters::Id counter = StreamParameters::BlockCount;
    // Abort takes precedence over too small, which takes precedence over incomplete; only one
    // counter is added per frame.
    if (mAborting) {
        result = ZuResult(ZU_ABORTED);
        counter = StreamParameters::BlocksAborted;
    } else if (tooSmall) {
        result = ZuResult(ZU_BUFFER_TOO_SMALL, ZuString("the frame does not fit the buffer"));
        counter = StreamParameters::BlocksBufferTooSmall;
    } else if (!aComplete) {
        result = ZuResult(ZU_MISSING_PACKETS, ZuString("packets of the frame were lost or damaged"));
        counter = StreamParameters::BlocksMissingPackets;
    }
    BufferFill &fill = FillOf(*buffer);
    fill.Clear();
    fill.leader.valid = true;
    fill.leader.blockID = ++mBlockId;
    fill.leader.timestamp = aTimestamp;
    fill.trailer.valid = aComplete;
    fill.operationResult = result;
    // Clamped to the memory and to 32 bits: 5000 bytes received into a 4096-byte buffer reports
    // 4096.
    fill.acquiredSize = uint32_t(std::min<size_t>(std::min(aBytes, aMemory.size), UINT32_MAX));
    if (tooSmall && video) fill.requiredSize = uint32_t(std::min<size_t>(mVideo.FrameSize(), UINT32_MAX));
    fill.receptionTime = receiver::WallNs();
    // A buffer that was too small gets no layout, only its required size.
    if (!tooSmall) {
        ReceivedLayout layout;
        if (video) {
            layout.payloadType = ZuPayloadTypeImage;
            layout.image.pixelFormat = uint32_t(mSetup.format.pixelType);
            layout.image.sizeX = mSetup.format.width;
            layout.image.sizeY = mSetup.format.height;
            layout.image.paddingX = mSetup.format.paddingX;
            layout.dataLength = uint32_t(mVideo.FrameSize());
        } else {
            layout.payloadType = ZuPayloadTypeRawData;
            layout.dataLength = fill.acquiredSize;
        }
        DescribeReceived(*buffer, layout);
    }
    mParameters.Add(counter, 1);
    mQueue.Done(buffer, result);
}

} // namespace tarn
