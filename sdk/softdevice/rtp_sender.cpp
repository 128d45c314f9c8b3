/*
 * Sends stream frames as RTP datagrams and announces each stream over SAP multicast. SapAnnouncer
 * keeps one announcement and one deletion packet per channel. Its worker thread resends every
 * active announcement each kInterval under mLock, and Close sends the deletions. RtpSender::Send
 * packetises an image with mRaw, or H.264 data with mH264, into a batch of fixed-size slots. Flush
 * hands the batch to the mOut datagram sink. After a frame, the sender re-announces through the
 * SapAnnouncer whenever the format, size or destination differs from the last announcement.
 * StreamStarted and StreamStopped frame the announcing.
 */
#include "softdevice/rtp_sender.h"

#include "gev/gvsp.h"
#include "ZuBuffer.h"
#include "ZuImage.h"

#include <cstring>
#include <random>

namespace tarn {
namespace softdevice {

// ---- SAP

bool SapAnnouncer::Open(uint32_t aDeviceIp, size_t aChannels, std::string &aError)
{
    // Close first withdraws any announcements from an earlier Open and stops its thread.
    Close();
    net::SocketOptions options;
    // TTL 1 out of the interface of the device's own address; members on
    // this host (a receiver beside the camera) hear it too.
    options.multicast = true;
    options.multicastLoop = true;
    // Port 0 lets the system choose the source port.
    mSocket = net::UdpSocket::Bind({aDeviceIp, 0}, options, &aError);
    if (!mSocket.Valid()) return false;
    std::lock_guard<std::mutex> lock(mLock);
    mOrigin = aDeviceIp;
    mEntries.assign(aChannels, Entry());
    // Every announcement again each interval, until closed.
    if (!mThread.Start([this](Worker::Control &c) {
            // The loop ends when Sleep returns false, which lets Stop end the thread between
            // rounds.
            while (c.Sleep(kInterval)) {
                std::lock_guard<std::mutex> again(mLock);
                for (const Entry &e : mEntries)
                    if (e.active) Transmit(e.announcement);
            }
        }).IsOK()) {
        aError = "no thread for the announcements";
        return false;
    }
    return true;
}

void SapAnnouncer::Close()
{
    {
        // Deletions go out while the socket is still valid, and the lock is released before Stop.
        // The worker takes mLock each round, so joining it while holding the lock could block.
        std::lock_guard<std::mutex> lock(mLock);
        for (Entry &e : mEntries)
            if (e.active) Transmit(e.deletion);
        mEntries.clear();
    }
    mThread.Stop();
    mSocket = net::UdpSocket();
}

void SapAnnouncer::Transmit(const std::vector<uint8_t> &aPacket)
{
    // Called with mLock held; mSent counts only datagrams the socket accepted.
    if (mSocket.Valid() && mSocket.SendTo(aPacket.data(), aPacket.size(), {rtp::kSapGroup, rtp::kSapPort})) ++mSent;
}

void SapAnnouncer::Announce(size_t aChannel, const rtp::VideoSession &aSession)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (aChannel >= mEntries.size()) return;
    Entry &e = mEntries[aChannel];
    // A changed description is a new announcement: the old one goes first.
    if (e.active) Transmit(e.deletion);
    rtp::VideoSession session = aSession;
    session.origin = mOrigin;
    const std::string sdp = rtp::FormatSdp(session);
    // The 16-bit hash is odd and so never zero, and it changes with each version. Example:
    // sessionId 10 and version 4 give 314, which becomes 315.
    const uint16_t hash = uint16_t(aSession.sessionId * 31 + aSession.version) | 1;
    rtp::FormatSap(false, hash, mOrigin, sdp, e.announcement);
    // The deletion is built together with the announcement, so Withdraw and Close can send it
    // later without the session.
    rtp::FormatSap(true, hash, mOrigin, sdp, e.deletion);
    e.active = true;
    Transmit(e.announcement);
}

void SapAnnouncer::Withdraw(size_t aChannel)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (aChannel >= mEntries.size() || !mEntries[aChannel].active) return;
    mEntries[aChannel].active = false;
    Transmit(mEntries[aChannel].deletion);
}

// ---- RTP

namespace {
uint64_t RandomBits()
{
    std::random_device seed;
    // Two 32-bit draws fill 64 bits. The session id is shifted right by one to keep it within 63
    // bits, and each packetiser gets its own random 32-bit SSRC.
    return uint64_t(seed()) << 32 | seed();
}
} // namespace

RtpSender::RtpSender(StreamConfig &aConfig, size_t aChannel, Datagrams aOut, SapAnnouncer *aAnnouncer)
    : mConfig(aConfig), mChannel(aChannel), mOut(std::move(aOut)), mAnnouncer(aAnnouncer),
      mRaw(kPayloadType, uint32_t(RandomBits())), mH264(kPayloadType, uint32_t(RandomBits())),
      mSessionId(RandomBits() >> 1), mEpoch(std::chrono::steady_clock::now()), mTimestampBase(uint32_t(RandomBits()))
{
}

void RtpSender::StreamStarted()
{
    std::lock_guard<std::mutex> lock(mLock);
    mStreaming = true;
    // Clearing mAnnounced makes the first frame after a start announce again.
    mAnnounced = false;
}

void RtpSender::StreamStopped()
{
    std::lock_guard<std::mutex> lock(mLock);
    mStreaming = false;
    if (mAnnounced && mAnnouncer) mAnnouncer->Withdraw(mChannel);
    mAnnounced = false;
}

uint32_t RtpSender::NextTimestamp()
{
    // 90 kHz from a monotonic clock; two frames never share a timestamp.
    const auto elapsed = std::chrono::steady_clock::now() - mEpoch;
    // Microseconds * 9 / 100 gives 90 kHz ticks; one second = 1000000 µs = 90000 ticks, added to a
    // random base.
    uint32_t ts = mTimestampBase + uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * 9 / 100);
    // The signed difference handles 32-bit wraparound. Two frames within one tick (about 11 µs)
    // get consecutive values. A last value of 0 counts as no earlier frame.
    if (mLastTimestamp && int32_t(ts - mLastTimestamp) <= 0) ts = mLastTimestamp + 1;
    return mLastTimestamp = ts;
}

void RtpSender::Queue(const uint8_t *aData, size_t aSize, net::Endpoint aTo)
{
    // A full batch is sent before the next packet is added. Each slot holds mSlot bytes, which
    // Send keeps at least maxPacket, the limit passed to the packetisers.
    if (mCount == kBatch) Flush(aTo);
    uint8_t *slot = mBatch.data() + mCount * mSlot;
    std::memcpy(slot, aData, aSize);
    mDatas[mCount] = slot;
    mSizes[mCount] = aSize;
    ++mCount;
}

void RtpSender::Flush(net::Endpoint aTo)
{
    // What a full socket buffer left behind goes in the next call.
    size_t done = 0;
    // mOut returns how many datagrams it took, so the loop retries the remainder until it takes
    // none or reports an error.
    while (done < mCount && mOut) {
        const int sent = mOut(mDatas + done, mSizes + done, mCount - done, aTo);
        if (sent <= 0) break;
        done += size_t(sent);
    }
    // Datagrams not taken are dropped, not kept: the frame is marked failed, mPackets counts only
    // those sent and the batch is emptied.
    if (done != mCount) mFailed = true;
    mPackets += done;
    mCount = 0;
}

bool RtpSender::SendImage(ZuBuffer &aBuffer, uint32_t aTimestamp, size_t aMaxPacket, net::Endpoint aTo,
                          rtp::VideoSession &aSession)
{
    const ZuImage *image = aBuffer.GetImage();
    rtp::Sampling sampling;
    // A pixel type with no sampling for RTP raw video is refused.
    if (!image || !rtp::SamplingOf(int32_t(image->GetPixelType()), sampling)) return false;
    const uint32_t width = image->GetWidth(), height = image->GetHeight();
    const uint8_t *data = image->GetDataPointer();
    // The width must be a whole number of sampling groups.
    if (!data || !width || !height || width % sampling.pixels) return false;
    // The image counts a line's padding in pixels, the packetiser in bytes;
    // every line it reads lies inside the image's memory.
    const uint64_t line = uint64_t(width / sampling.pixels) * sampling.bytes;
    // Converts padding from pixels to bytes. Example: width 1920, groups of 2 pixels in 4 bytes
    // give a line of 3840 bytes; PaddingX 8 gives 8 * 3840 / 1920 = 16 bytes.
    const uint64_t padding = uint64_t(image->GetPaddingX()) * line / width;
    // The last line needs no padding after it, so the check is (line + padding) * (height - 1) +
    // line against the buffer size.
    if ((line + padding) * (height - 1) + line > image->GetImageSize()) return false;
    const bool sent = mRaw.Send(data, width, height, sampling, uint32_t(padding), aTimestamp, aMaxPacket,
                                [&](const uint8_t *p, size_t n) { Queue(p, n, aTo); });
    aSession.format = rtp::VideoSession::Format::RawVideo;
    aSession.sampling = rtp::SamplingName(int32_t(image->GetPixelType()));
    aSession.width = width;
    aSession.height = height;
    return sent;
}

bool RtpSender::SendH264(ZuBuffer &aBuffer, uint32_t aTimestamp, size_t aMaxPacket, net::Endpoint aTo)
{
    const uint8_t *data = aBuffer.GetDataPointer();
    if (!data || !aBuffer.GetSize()) return false;
    return mH264.Send(data, aBuffer.GetSize(), aTimestamp, aMaxPacket,
                      [&](const uint8_t *p, size_t n) { Queue(p, n, aTo); });
}

bool RtpSender::Send(ZuBuffer &aBuffer, uint64_t)
{
    std::lock_guard<std::mutex> lock(mLock);
    // The port and packet size are taken in their low 16 bits. The packet size includes IP and UDP
    // headers, so the payload must still exceed the RTP header.
    const net::Endpoint to{mConfig.destination, uint16_t(mConfig.port & 0xFFFF)};
    const size_t packetSize = mConfig.packetSize & 0xFFFF;
    if (!to.ip || !to.port || packetSize <= gvsp::kIpUdpOverhead + rtp::kHeaderSize) return false;
    const size_t maxPacket = packetSize - gvsp::kIpUdpOverhead;
    // Slots only grow, so the batch is reallocated only when a larger packet size is configured.
    if (mSlot < maxPacket) {
        mSlot = maxPacket;
        mBatch.resize(kBatch * mSlot);
    }
    mCount = 0;
    mFailed = false;
    rtp::VideoSession session;
    session.destination = to.ip;
    session.port = to.port;
    session.payloadType = kPayloadType;
    bool sent = false;
    switch (aBuffer.GetPayloadType()) {
    case ZuPayloadTypeImage:
    case ZuPayloadTypeExtendedChunkData:
        // The image alone: RTP has no place for its chunks.
        sent = SendImage(aBuffer, NextTimestamp(), maxPacket, to, session);
        break;
    case ZuPayloadTypeH264:
        session.format = rtp::VideoSession::Format::H264;
        sent = SendH264(aBuffer, NextTimestamp(), maxPacket, to);
        break;
    default:
        break;
    }
    if (!sent) {
        // A refused frame discards whatever is still queued and counts in mRefused.
        mCount = 0;
        ++mRefused;
        return false;
    }
    Flush(to);
    const bool changed = !mAnnounced || session.format != mSession.format || session.sampling != mSession.sampling ||
                         session.width != mSession.width || session.height != mSession.height ||
                         session.destination != mSession.destination || session.port != mSession.port;
    // Announcing happens only while streaming and after a frame went to the sink, with the version
    // incremented so the SAP hash changes.
    if (mStreaming && changed && mAnnouncer) {
        session.sessionId = mSessionId;
        session.version = ++mVersion;
        session.name = "Software camera stream " + std::to_string(mChannel);
        mAnnouncer->Announce(mChannel, session);
        mSession = session;
        mAnnounced = true;
    }
    // The frame was packetised, but false here means some of its datagrams were not taken by mOut.
    return !mFailed;
}

} // namespace softdevice
} // namespace tarn
