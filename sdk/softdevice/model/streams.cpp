/*
 * Manages a software device's streaming channels. Sources registered with Add become Channel
 * objects in Open, numbered by their order. Learn then asks each source for its pixel types,
 * chunks, geometry limits and packet size limit and stores them in mFacts, and Allocate sets up
 * GenDC managers before any buffers. Controller writes reach the channels through Changed, which
 * updates packet size, delay, configuration bits and destination, opening or closing the source's
 * stream to match. StartAcquisition starts each channel that has a sender and a destination.
 * StopAcquisition, EndSession and Close wind the channels down again. The frame rate is stored as
 * raw double bits and turned into a pacing period.
 */
#include "softdevice/model/streams.h"

#include "softdevice/model/guard.h"
#include "IZuSWStreamingChannelSourceGenDC.h"
#include "ZuBuffer.h"
#include "ZuGenDCManager.h"
#include "ZuPixelTypeInfo.h"
#include "gev/bootstrap.h"
#include "gev/gvsp.h"

#include <algorithm>
#include <cstring>

namespace tarn {
namespace softdevice {

namespace {

// A source answering OK forever must not hang Start.
constexpr int kMaxListed = 256;
// This value is used when a source gives no packet limit or one outside 576..65535.
constexpr uint32_t kDefaultPacketSizeMax = 9000;

// Without large leaders and trailers a multi-part block has at most this
// many parts: what a leader of 576 bytes describes.
constexpr uint32_t kPartsInSmallLeader = 10;

// The parts a leader as large as the channel's packets describes.
uint32_t PartsPerLeader(uint32_t aPacketSize, bool aExtendedId)
{
    // The leader is sized for a multi-part payload. The fixed overhead of the IP/UDP headers, the
    // GVSP header and the leader body is taken from the packet size, and what remains is divided,
    // rounded down, into part entries. A packet no larger than the overhead gives 0 parts.
    gvsp::Leader leader;
    leader.payloadType = gvsp::PAYLOAD_MULTIPART;
    const size_t fixed = gvsp::kIpUdpOverhead + gvsp::HeaderSizeOf(aExtendedId) + gvsp::LeaderBodySize(leader);
    // Only the size field of the packet-size register value counts.
    const size_t size = aPacketSize & gvcp::SCPS_SIZE_MASK;
    return size > fixed ? uint32_t((size - fixed) / gvsp::kPartLeaderSize) : 0;
}

} // namespace

Streams::Streams(const void *aOwner, std::function<uint64_t()> aClock) : mOwner(aOwner), mClock(std::move(aClock)) {}

Streams::~Streams()
{
    // Destroying the object runs Close, which stops streaming and closes each open stream's
    // source.
    Close();
}

ZuResult Streams::Add(IZuSWStreamingChannelSource *aSource)
{
    // A null source is refused, and once kMaxStreams sources are registered every further one is
    // refused.
    if (!aSource) return ZuResult(ZU_INVALID_PARAMETER);
    if (mSources.size() >= kMaxStreams) return ZuResult(ZU_NOT_SUPPORTED);
    mSources.push_back(aSource);
    return ZuResult(ZU_OK);
}

// ---- Start and stop

void Streams::Open()
{
    // Open rebuilds the channels from every added source. Both sender lists are reset to null, so
    // SetSender and SetRtpSender only take effect after Open.
    mChannels.clear();
    mGenDCInUse.clear();
    for (size_t i = 0; i < mSources.size(); ++i)
        mChannels.push_back(std::make_unique<Channel>(*mSources[i], uint16_t(i), mOwner));
    mSenders.assign(mChannels.size(), nullptr);
    mRtpSenders.assign(mChannels.size(), nullptr);
}

bool Streams::Learn(std::string &aError)
{
    // Each channel's facts are there even when an up-call throws on the way.
    mFacts.assign(mChannels.size(), SourceFacts());
    bool usable = true;
    for (size_t i = 0; i < mChannels.size(); ++i) {
        IZuSWStreamingChannelSource &src = mChannels[i]->Source();
        SourceFacts &facts = mFacts[i];
        // Listing ends at the first index the source does not answer with OK, and in any case
        // after kMaxListed entries.
        for (int k = 0; k < kMaxListed; ++k) {
            ZuPixelType type = ZuPixelUndefined;
            if (!src.GetSupportedPixelType(k, type).IsOK()) break;
            facts.pixelTypes.push_back(type);
        }
        for (int k = 0; k < kMaxListed; ++k) {
            uint32_t id = 0;
            ZuString name;
            if (!src.GetSupportedChunk(k, id, name).IsOK()) break;
            facts.chunks.emplace_back(name.Narrow(), id);
        }
        uint32_t lo = 0, hi = 0, inc = 0;
        src.GetWidthInfo(lo, hi, inc);
        uint32_t hlo = 0, hhi = 0, hinc = 0;
        src.GetHeightInfo(hlo, hhi, hinc);
        // No zero-sized frames: a channel must be able to carry a pixel.
        if (usable && (hi == 0 || hhi == 0 || src.GetWidth() == 0 || src.GetHeight() == 0)) {
            aError = "stream " + std::to_string(i) + ": the source's width and height must be at least 1";
            usable = false;
        }
        if (usable && facts.pixelTypes.empty()) {
            aError = "stream " + std::to_string(i) + ": the source supports no pixel type";
            usable = false;
        }
        uint32_t packetMax = kDefaultPacketSizeMax;
        // For example, a reported 9001 becomes 9000 and 65535 becomes 65532. The starting packet
        // size is then min(1500, limit): 1500 for a limit of 9000, and 1000 for a limit of 1000.
        if (!src.GetGevSCPSPacketSizeInfo(packetMax).IsOK() || packetMax < 576 || packetMax > 65535)
            packetMax = kDefaultPacketSizeMax;
        // Sizes go in steps of 4 from 576.
        packetMax &= ~3u;
        mChannels[i]->Config().packetSize = std::min<uint32_t>(1500, packetMax);
        facts.widthMin = lo;
        facts.widthMax = hi;
        // An increment of 0 is stored as 1.
        facts.widthInc = inc ? inc : 1;
        facts.heightMin = hlo;
        facts.heightMax = hhi;
        facts.heightInc = hinc ? hinc : 1;
        facts.packetMax = packetMax;
        facts.multiPart = src.IsPayloadTypeSupported(ZuPayloadTypeMultiPart);
    }
    return usable;
}

// Allocate stops at the first channel that fails, and aError carries that channel's message.
bool Streams::Allocate(std::string &aError)
{
    // The container is complete before the first buffer is asked for:
    // attaching a buffer to the manager sizes it from the container.
    AssignGenDCManagers();
    for (auto &c : mChannels)
        if (!c->Allocate(aError)) return false;
    return true;
}

void Streams::Close()
{
    // Streaming stops before any stream is closed or any buffer freed, and then every per-channel
    // list is emptied.
    StopAcquisition();
    for (auto &c : mChannels) {
        CloseStream(*c);
        c->FreeAll();
    }
    mChannels.clear();
    mSenders.clear();
    mRtpSenders.clear();
    mFacts.clear();
    mGenDCInUse.clear();
}

void Streams::AssignGenDCManagers()
{
    // Every channel starts with no manager in use. With GenDC off, none is assigned at all.
    mGenDCInUse.assign(mChannels.size(), nullptr);
    if (!mGenDC) return;
    for (size_t i = 0; i < mChannels.size(); ++i) {
        auto *source = dynamic_cast<IZuSWStreamingChannelSourceGenDC *>(&mChannels[i]->Source());
        if (!source) continue;
        // Managers persist across calls and are reset rather than rebuilt. Only sources that are
        // GenDC sources get one, at the same index as their channel.
        if (mGenDCManagers.size() <= i) mGenDCManagers.resize(i + 1);
        if (!mGenDCManagers[i]) mGenDCManagers[i] = std::make_unique<ZuGenDCManager>();
        else mGenDCManagers[i]->ResetContainer();
        mGenDCInUse[i] = mGenDCManagers[i].get();
        // The manager is assigned before SetupGenDCContainer is called.
        source->AssignGenDCManager(mGenDCManagers[i].get());
        source->SetupGenDCContainer();
    }
}

bool Streams::GenDCStreaming(size_t aChannel)
{
    Channel &c = *mChannels[aChannel];
    auto *source = dynamic_cast<IZuSWStreamingChannelSourceGenDC *>(&c.Source());
    bool on = false;
    // on stays false unless the source is a GenDC source and the guarded call reaches the
    // assignment.
    if (source) Guarded(c.Counters().sourceFailures, [&] { on = source->GetGenDCStreamingMode(); });
    return on;
}

uint32_t Streams::PayloadSize(size_t aChannel)
{
    Channel &c = *mChannels[aChannel];
    IZuSWStreamingChannelSource &src = c.Source();
    uint64_t size = 0;
    ZuGenDCManager *manager = GenDCManager(aChannel);
    // A GenDC payload takes its size from the manager, capped at 32 bits.
    if (manager && GenDCStreaming(aChannel))
        return uint32_t(std::min<uint64_t>(manager->GetTotalPayloadSize(), 0xFFFFFFFFu));
    Guarded(c.Counters().sourceFailures, [&] {
        size = src.GetPayloadSize();
        // A nonzero size reported by the source wins. Otherwise the size is computed: 640×480 at
        // 12 bits per pixel is 3,686,400 bits, or 460,800 bytes, and 3×3 at 12 bits is (108+7)/8 =
        // 14 bytes. The chunk size is added only while chunk mode is active.
        if (size) return;
        const uint64_t bits = uint64_t(src.GetWidth()) * src.GetHeight() * ZuPixelTypeGetBitsPerPixel(src.GetPixelType());
        size = (bits + 7) / 8;
        if (src.GetChunkModeActive()) size += src.GetChunksSize();
    });
    // Sizes above 32 bits are cut to 0xFFFFFFFF.
    return uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
}

void Streams::RefreshGeometry(size_t aChannel)
{
    Channel &c = *mChannels[aChannel];
    ImageGeometry g;
    // The channel's geometry is updated only when Guarded returns true, so a partly read geometry
    // never reaches the channel.
    if (Guarded(c.Counters().sourceFailures, [&] {
            IZuSWStreamingChannelSource &s = c.Source();
            g.width = s.GetWidth();
            g.height = s.GetHeight();
            g.offsetX = s.GetOffsetX();
            g.offsetY = s.GetOffsetY();
            g.pixelType = s.GetPixelType();
        }))
        c.SetGeometry(g);
}

// ---- Control

void Streams::SetSender(size_t aChannel, BlockSender *aSender)
{
    // An index at or beyond the channel count is ignored.
    if (aChannel < mSenders.size()) mSenders[aChannel] = aSender;
}

void Streams::SetRtpSender(size_t aChannel, BlockSender *aSender)
{
    if (aChannel < mRtpSenders.size()) mRtpSenders[aChannel] = aSender;
}

void Streams::Changed(size_t aChannel, uint32_t aIp, uint16_t aPort, uint32_t aPacketSize, uint32_t aDelay,
                      uint32_t aConfiguration)
{
    if (aChannel >= mChannels.size()) return;
    Channel &c = *mChannels[aChannel];
    StreamConfig &cfg = c.Config();
    const uint16_t old = uint16_t(cfg.port & 0xFFFF);
    // exchange both stores the new packet size and reveals whether it changed, which Configure
    // needs in order to recount the parts a large leader holds.
    const bool resized = cfg.packetSize.exchange(aPacketSize) != aPacketSize;
    Configure(c, aConfiguration, resized);
    cfg.delay = aDelay;
    // A channel is open towards one destination, its address and port both
    // set (in whichever order the controller writes them): another one
    // closes it and opens it anew.
    if (!aPort || !aIp || aIp != cfg.destination || aPort != old) CloseStream(c);
    cfg.destination = aIp;
    cfg.port = aPort;
    if (aPort && aIp) OpenStream(c);
}

std::vector<uint32_t> Streams::Capabilities() const
{
    std::vector<uint32_t> out;
    for (const SourceFacts &f : mFacts)
        out.push_back(f.multiPart ? gvcp::SCC_MULTI_PART | gvcp::SCC_LARGE_LEADER_TRAILER : 0);
    return out;
}

// The configuration bits the channel offers, as the controller set them:
// the source hears of each change, and of the parts a large leader holds
// whenever the packet size changes them. GigE Vision carries multi-part
// blocks with extended ids only: while they are allowed, the channel's
// blocks all go so.
void Streams::Configure(Channel &aChannel, uint32_t aConfiguration, bool aPacketSizeChanged)
{
    if (aChannel.Index() >= mFacts.size() || !mFacts[aChannel.Index()].multiPart) return;
    StreamConfig &cfg = aChannel.Config();
    const uint32_t now = aConfiguration & (gvcp::SCC_MULTI_PART | gvcp::SCC_LARGE_LEADER_TRAILER);
    const uint32_t changed = cfg.configuration.exchange(now) ^ now;
    cfg.extendedIds = (now & gvcp::SCC_MULTI_PART) != 0;
    IZuSWStreamingChannelSource &source = aChannel.Source();
    std::atomic<uint64_t> &failures = aChannel.Counters().sourceFailures;
    if (changed & gvcp::SCC_MULTI_PART)
        Guarded(failures, [&] { source.SetMultiPartAllowed((now & gvcp::SCC_MULTI_PART) != 0); });
    const bool large = (now & gvcp::SCC_LARGE_LEADER_TRAILER) != 0;
    if ((changed & gvcp::SCC_LARGE_LEADER_TRAILER) || (large && aPacketSizeChanged)) {
        const uint32_t parts = large ? PartsPerLeader(cfg.packetSize, cfg.extendedIds) : kPartsInSmallLeader;
        Guarded(failures, [&] { source.SetLargeLeaderTrailerEnabled(large, parts); });
    }
}

void Streams::OpenStream(Channel &aChannel)
{
    // When MarkOpen(true) returns true, OnOpen is not called again.
    if (aChannel.MarkOpen(true)) return;
    // The source gets the destination as text, with the port taken from the low 16 bits.
    const ZuString ip(gvcp::FormatIPv4(aChannel.Config().destination).c_str());
    const uint16_t port = uint16_t(aChannel.Config().port & 0xFFFF);
    Guarded(aChannel.Counters().sourceFailures, [&] { aChannel.Source().OnOpen(ip, port); });
}

void Streams::CloseStream(Channel &aChannel)
{
    // A streaming channel stops before it closes. OnClose is called only when MarkOpen(false)
    // returns true.
    if (aChannel.Streaming()) aChannel.StopStreaming();
    if (!aChannel.MarkOpen(false)) return;
    Guarded(aChannel.Counters().sourceFailures, [&] { aChannel.Source().OnClose(); });
}

void Streams::StartAcquisition()
{
    for (size_t i = 0; i < mChannels.size(); ++i) {
        Channel &c = *mChannels[i];
        // The channel's protocol decides which sender it uses. Channels already streaming, or
        // lacking a sender, a port or an address, are skipped.
        BlockSender *sender = c.Config().protocol == StreamConfig::kProtocolRtp ? mRtpSenders[i] : mSenders[i];
        if (c.Streaming() || !sender || !(c.Config().port & 0xFFFF) || !c.Config().destination) continue;
        std::function<void(ZuBuffer &)> stamp;
        // Timestamps are stamped only while mStamping is set, using the clock given to the
        // constructor.
        if (mStamping) stamp = [this](ZuBuffer &b) { b.SetTimestamp(mClock()); };
        // The period is handed over as a function and not as a value.
        c.StartStreaming(*sender, stamp, [this] { return FramePeriod(); });
    }
}

void Streams::StopAcquisition()
{
    for (auto &c : mChannels)
        if (c->Streaming()) c->StopStreaming();
}

void Streams::EndSession()
{
    StopAcquisition();
    for (auto &c : mChannels) {
        CloseStream(*c);
        // Configuring with 0 clears the multi-part bits and tells the source of the change. The
        // destination and protocol then go back to their start values for the next session.
        Configure(*c, 0, false);
        c->Config().port = 0;
        c->Config().destination = 0;
        c->Config().protocol = StreamConfig::kProtocolGvsp;
    }
}

// ---- Frame rate

double Streams::FrameRate() const
{
    // The rate is held as its 64-bit pattern, and memcpy turns it back into a double.
    const uint64_t bits = mFrameRateBits;
    double rate = 0;
    std::memcpy(&rate, &bits, sizeof rate);
    return rate;
}

void Streams::SetFrameRate(double aRate)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &aRate, sizeof bits);
    mFrameRateBits = bits;
}

std::chrono::nanoseconds Streams::FramePeriod() const
{
    // The register takes only rates within the feature's limits.
    if (!mFrameRateEnable) return std::chrono::nanoseconds(0);
    // For example, 25 Hz gives 40,000,000 ns. Within the feature's limits of 0.1 to 100000 Hz the
    // period lies between 10 s and 10,000 ns.
    return std::chrono::nanoseconds(int64_t(1e9 / FrameRate()));
}

} // namespace softdevice
} // namespace tarn
