/*
 * Stands in for a GigE Vision stream transmitter in tests. Send packetizes a block, drops a random
 * share of first transmissions and keeps the last keepBlocks blocks so that resend requests can be
 * answered. A thread started by the constructor polls the control socket, counts PACKETRESEND
 * commands and replays the requested packets, or status packets when refuseStatus is set, from the
 * kept blocks. mLock guards the kept blocks between Send and that thread, and mRecordLock guards
 * the recorded datagrams.
 */
#include "gvsp_sender.h"

#include "gev/gvcp.h"
#include "net/poll_loop.h"

#include <poll.h>

namespace tarn {
namespace test {

std::vector<uint8_t> FrameBytes(size_t aSize, uint64_t aBlock)
{
    // Each byte is a pattern of its position and the block number, so a receiver can recompute
    // every byte; for example i=1 in block 2 gives 31+14+0=45.
    std::vector<uint8_t> v(aSize);
    for (size_t i = 0; i < aSize; ++i) v[i] = uint8_t(i * 31 + aBlock * 7 + (i >> 8));
    return v;
}

GvspSender::GvspSender(const Options &aOptions)
    : mOptions(aOptions), mRandom(aOptions.seed), mLoss(aOptions.loss), mServe(aOptions.serveResends)
{
    // The stream socket takes any free port, while the control socket binds the fixed control port
    // so that resend commands can reach it.
    mStream = net::UdpSocket::Bind(net::Endpoint{aOptions.deviceIp, 0}, net::SocketOptions());
    mControl = net::UdpSocket::Bind(net::Endpoint{aOptions.deviceIp, aOptions.controlPort}, net::SocketOptions());
    if (Valid()) mThread = std::thread([this] { Serve(); });
}

GvspSender::~GvspSender()
{
    // Serve checks mStop after each poll of at most 20 ms, so the join waits at most about that
    // long.
    mStop = true;
    if (mThread.joinable()) mThread.join();
}

bool GvspSender::Transmit(const Sent &aSent, uint32_t aId, bool aResend)
{
    uint8_t out[65536];
    size_t n = aSent.packetizer.Write(aId, out, sizeof out, aResend);
    // Zero bytes means the packetizer could not write this id, and nothing is sent.
    if (!n) return false;
    if (!aResend) {
        std::uniform_real_distribution<double> u(0, 1);
        // Only first transmissions can be dropped, and a drop still returns true; the leader (id
        // 0) gets a second chance to drop at leaderLoss.
        if (u(mRandom) < mLoss.load() || (aId == 0 && u(mRandom) < mOptions.leaderLoss)) return true;
    }
    // Loopback drops what the receiver's socket cannot hold: pace a little
    // when the kernel refuses.
    for (int tries = 0; tries < 1000 && !mStream.SendTo(out, n, aSent.to); ++tries) ::poll(nullptr, 0, 1);
    // The datagram is recorded after the retries, whether or not the last SendTo succeeded.
    Keep(mStream.Local(), aSent.to, out, n);
    return true;
}

void GvspSender::Keep(net::Endpoint aFrom, net::Endpoint aTo, const uint8_t *aData, size_t aSize)
{
    if (!mRecording) return;
    std::lock_guard<std::mutex> guard(mRecordLock);
    mRecords.push_back(Record{aFrom, aTo, std::vector<uint8_t>(aData, aData + aSize)});
}

std::vector<GvspSender::Record> GvspSender::Recorded()
{
    std::lock_guard<std::mutex> guard(mRecordLock);
    return mRecords;
}

bool GvspSender::Send(const gvsp::BlockSource &aSource, uint64_t aBlockId, net::Endpoint aTo,
                      std::shared_ptr<const std::vector<uint8_t>> aKeep,
                      const std::vector<std::vector<uint8_t>> &aSlipIn, uint32_t aSlipAfter)
{
    std::lock_guard<std::mutex> guard(mLock);
    std::unique_ptr<Sent> sent(new Sent());
    sent->bytes = std::move(aKeep);
    sent->to = aTo;
    gvsp::BlockSource source = aSource;
    if (sent->bytes) {
        // With aKeep, the source points into bytes that Sent owns, so later resends still read
        // valid data.
        source.data = sent->bytes->data();
        source.size = sent->bytes->size();
    }
    if (!sent->packetizer.Start(source, aBlockId, mOptions.datagram, mOptions.extendedId)) return false;
    for (uint32_t id = 0; id < sent->packetizer.PacketCount(); ++id) {
        if (id == aSlipAfter)
            for (const auto &d : aSlipIn) mStream.SendTo(d.data(), d.size(), aTo);
        Transmit(*sent, id, false);
    }
    mSent.push_back(std::move(sent));
    while (mSent.size() > mOptions.keepBlocks) mSent.pop_front();
    return true;
}

bool GvspSender::SendImage(uint32_t aWidth, uint32_t aHeight, uint64_t aBlockId, net::Endpoint aTo, bool aReuse)
{
    gvsp::BlockSource s;
    s.leader.payloadType = gvsp::PAYLOAD_IMAGE;
    s.leader.timestamp = aBlockId * 1000;
    s.leader.image.pixelFormat = 0x01080001;
    s.leader.image.sizeX = aWidth;
    s.leader.image.sizeY = aHeight;
    s.trailer.sizeY = aHeight;
    size_t size = size_t(aWidth) * aHeight;
    if (!aReuse) return Send(s, aBlockId, aTo, std::make_shared<const std::vector<uint8_t>>(FrameBytes(size, aBlockId)));
    // The shared frame is rebuilt only when the size changes, using block 0, so every reused frame
    // carries the same bytes.
    if (!mReused || mReused->size() != size) mReused = std::make_shared<const std::vector<uint8_t>>(FrameBytes(size, 0));
    return Send(s, aBlockId, aTo, mReused);
}

bool GvspSender::SendTest(size_t aSize, net::Endpoint aTo)
{
    std::vector<uint8_t> out(aSize);
    return gvsp::EncodeTestPacket(out.data(), out.size()) && mStream.SendTo(out.data(), out.size(), aTo);
}

void GvspSender::Serve()
{
    uint8_t in[1024];
    while (!mStop) {
        pollfd p{mControl.GetFd(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        net::Arrival arrival;
        long n = mControl.Receive(in, sizeof in, &arrival);
        if (n <= 0) continue;
        Keep(arrival.from, mControl.Local(), in, size_t(n));
        auto cmd = gvcp::DecodeCommand(in, size_t(n));
        // Other commands are ignored but have already been recorded.
        if (!cmd || cmd->header.command != gvcp::PACKETRESEND_CMD) continue;
        auto resend = gvcp::PacketResendCmd::Decode(*cmd);
        if (!resend) continue;
        // Requests are counted even when serving is turned off.
        ++mRequests;
        if (!mServe) continue;
        std::lock_guard<std::mutex> guard(mLock);
        for (auto &sent : mSent) {
            if (sent->packetizer.BlockId() != resend->blockId) continue;
            // The requested range is clipped to the block's packet count.
            for (uint64_t id = resend->firstPacketId; id <= resend->lastPacketId && id < sent->packetizer.PacketCount(); ++id) {
                if (mOptions.refuseStatus) {
                    uint8_t out[64];
                    size_t m = sent->packetizer.WriteStatus(uint32_t(id), mOptions.refuseStatus, out, sizeof out);
                    mStream.SendTo(out, m, sent->to);
                } else {
                    Transmit(*sent, uint32_t(id), true);
                }
            }
        }
        // After each request, storm extra packets go to random kept blocks: about a third are
        // leaders, and half are marked as resends.
        for (uint32_t k = 0; k < mOptions.storm && !mSent.empty(); ++k) {
            const Sent &other = *mSent[mRandom() % mSent.size()];
            const uint32_t id = mRandom() % 3 == 0 ? 0 : uint32_t(mRandom() % other.packetizer.PacketCount());
            Transmit(other, id, mRandom() % 2 == 0);
        }
    }
}

} // namespace test
} // namespace tarn
