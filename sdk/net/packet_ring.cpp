#include "net/packet_ring.h"

#include "tarn/ForkLock.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarn {
namespace net {

namespace {

constexpr size_t kIpHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr uint8_t kUdp = 17;
// A datagram's frame header, then its link-layer address.
constexpr size_t kFrameHeader = TPACKET_ALIGN(sizeof(tpacket3_hdr));

uint16_t Read16(const uint8_t *aAt) { return uint16_t(aAt[0] << 8 | aAt[1]); }

uint32_t Read32(const uint8_t *aAt) { return uint32_t(Read16(aAt)) << 16 | Read16(aAt + 2); }

// The ones' complement sum of aSize bytes as big-endian 16-bit words, not
// yet folded: eight bytes at a time into a 64-bit sum, whose carries the
// fold adds back.
uint64_t Sum(const uint8_t *aData, size_t aSize, uint64_t aSum = 0)
{
    size_t i = 0;
    for (; i + 8 <= aSize; i += 8) {
        uint64_t v;
        std::memcpy(&v, aData + i, 8);
        // Two 32-bit halves each, so that no carry is lost.
        aSum += (v & 0xFFFFFFFFu) + (v >> 32);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, aData + i, aSize - i);
    aSum += (tail & 0xFFFFFFFFu) + (tail >> 32);
    return aSum;
}

// The 16-bit ones' complement of a sum of words read in memory order,
// given back in network order.
uint16_t Fold(uint64_t aSum)
{
    while (aSum >> 16) aSum = (aSum & 0xFFFF) + (aSum >> 16);
    const uint16_t native = uint16_t(aSum);
    return ntohs(native);
}

bool ChecksumRight(const uint8_t *aIp, const uint8_t *aUdp, size_t aUdpSize)
{
    // The pseudo-header: both addresses, the protocol and the UDP length.
    uint8_t pseudo[12];
    std::memcpy(pseudo, aIp + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = kUdp;
    pseudo[10] = uint8_t(aUdpSize >> 8);
    pseudo[11] = uint8_t(aUdpSize);
    return Fold(Sum(aUdp, aUdpSize, Sum(pseudo, sizeof pseudo))) == 0xFFFF;
}

uint64_t RealtimeNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// The kernel's part of the choice, run on each packet before it is copied:
// an IPv4 packet for this host carrying UDP to the port (and address), not
// a later fragment. Offsets count from the IPv4 header (a datagram socket
// of the packet family); ParseRingFrame checks the rest.
std::vector<sock_filter> Program(const RingMatch &aMatch)
{
    std::vector<sock_filter> p;
    auto jumpUnless = [&](uint32_t aValue) { p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, aValue, 0, 0xFF)); };
    p.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE)));
    jumpUnless(PACKET_HOST);
    p.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9));
    jumpUnless(kUdp);
    if (aMatch.localIp) {
        p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16));
        jumpUnless(aMatch.localIp);
    }
    p.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6));
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 0xFF, 0));
    p.push_back(BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0));
    p.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2));
    jumpUnless(aMatch.port);
    p.push_back(BPF_STMT(BPF_RET | BPF_K, 0x40000));
    p.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    // Every jump marked 0xFF goes to the refusal, the last instruction.
    const size_t refuse = p.size() - 1;
    for (size_t k = 0; k < refuse; ++k) {
        if (p[k].jf == 0xFF) p[k].jf = uint8_t(refuse - k - 1);
        if (p[k].jt == 0xFF) p[k].jt = uint8_t(refuse - k - 1);
    }
    return p;
}

bool Attach(int aFd, int aOption, std::vector<sock_filter> &aProgram)
{
    sock_fprog program{uint16_t(aProgram.size()), aProgram.data()};
    const int level = aOption == SO_ATTACH_FILTER ? SOL_SOCKET : SOL_PACKET;
    return ::setsockopt(aFd, level, aOption, &program, sizeof program) == 0;
}

} // namespace

// The process's shared rings: one fanout group of the kernel, whose
// program gives each datagram the place of the member ring of its address
// and port; that ring's own filter still has the last word. A ring that
// closes is parked instead of leaving the group: on a leave the kernel
// moves the last member into the place left, and that member's datagrams
// would go to another ring until the program followed. A parked ring takes
// nothing (its filter refuses all) and is the next one opened; the group
// goes with its last open ring. The fanout joins fragments before the
// program sees them, once for the whole group.
class RingGroup
{
public:
    static RingGroup &Instance()
    {
        // Never destroyed: rings may close while the process exits.
        static RingGroup *group = new RingGroup;
        return *group;
    }

    // The group's lock, which a forked child finds free (ForkLock below):
    // a child may open streams of its own whatever the parent's threads
    // were doing as it forked.
    static std::mutex &Lock() { return Instance().mLock; }

    // Reopens a parked ring of aBlockBytes by aBlocks for aMatch.
    bool Reuse(PacketRing &aRing, const RingMatch &aMatch, size_t aBlockBytes, size_t aBlocks);
    // Makes a ring just opened a member.
    void Join(PacketRing &aRing);
    // Parks a member; false where it is to close as a ring standing alone.
    bool Park(PacketRing &aRing);

private:
    struct Member {
        RingMatch match;
        int fd = -1;
        bool open = false;
        PacketRing parked;   // a parked member's socket and memory
    };
    // Forgets a group a forked child inherited: its sockets are the parent's.
    void Adopt();
    bool Route();

    std::mutex mLock;
    // A forked child's rings are its parent's sockets: it only closes its
    // copies, without the lock another of the parent's threads may have held.
    std::atomic<pid_t> mOwner{0};
    int mId = -1;
    std::vector<Member> mMembers;
};

namespace {
ForkLock<RingGroup::Lock> gRingGroupForkLock;
} // namespace

void RingGroup::Adopt()
{
    if (mOwner == ::getpid()) return;
    for (Member &m : mMembers) m.parked.mMember = -1;   // only this process's copies close
    mMembers.clear();
    mId = -1;
    mOwner = ::getpid();
}

bool RingGroup::Route()
{
    // An IPv4 UDP datagram's destination port (and address, for a member
    // bound to one) chooses the place; anything else goes to the first
    // member, whose filter drops it.
    std::vector<sock_filter> p;
    p.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9));
    p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUdp, 1, 0));
    p.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    p.push_back(BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0));
    for (size_t k = 0; k < mMembers.size(); ++k) {
        const RingMatch &m = mMembers[k].match;
        if (!mMembers[k].open) continue;
        p.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2));
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, m.port, 0, uint8_t(m.localIp ? 3 : 1)));
        if (m.localIp) {
            p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16));
            p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, m.localIp, 0, 1));
        }
        p.push_back(BPF_STMT(BPF_RET | BPF_K, uint32_t(k)));
    }
    p.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    return p.size() <= BPF_MAXINSNS && !mMembers.empty() && Attach(mMembers[0].fd, PACKET_FANOUT_DATA, p);
}

bool RingGroup::Reuse(PacketRing &aRing, const RingMatch &aMatch, size_t aBlockBytes, size_t aBlocks)
{
    std::lock_guard<std::mutex> guard(mLock);
    Adopt();
    for (size_t k = 0; k < mMembers.size(); ++k) {
        Member &m = mMembers[k];
        if (m.open || m.parked.mBlockBytes != aBlockBytes || m.parked.mBlocks != aBlocks) continue;
        std::vector<sock_filter> filter = Program(aMatch);
        if (!Attach(m.fd, SO_ATTACH_FILTER, filter)) return false;
        m.match = aMatch;
        m.open = true;
        if (!Route()) {
            m.open = false;
            return false;
        }
        aRing = std::move(m.parked);
        aRing.mMatch = aMatch;
        aRing.mMember = int(k);
        aRing.mStray = 0;
        // Neither what the ring held of its last port nor its drops count.
        aRing.Discard();
        aRing.TakeDrops();
        return true;
    }
    return false;
}

void RingGroup::Join(PacketRing &aRing)
{
    std::lock_guard<std::mutex> guard(mLock);
    Adopt();
    const int fd = aRing.mFd.Get();
    constexpr int kFlags = PACKET_FANOUT_CBPF | PACKET_FANOUT_FLAG_DEFRAG;
    int fanout = mId < 0 ? (kFlags | PACKET_FANOUT_FLAG_UNIQUEID) << 16 : mId | kFlags << 16;
    // Refused (an old kernel, or the group is full): the ring stands alone.
    if (::setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &fanout, sizeof fanout) != 0) return;
    if (mId < 0) {
        socklen_t size = sizeof fanout;
        if (::getsockopt(fd, SOL_PACKET, PACKET_FANOUT, &fanout, &size) != 0) return;
        mId = fanout & 0xFFFF;
    }
    Member m;
    m.match = aRing.mMatch;
    m.fd = fd;
    m.open = true;
    mMembers.push_back(std::move(m));
    aRing.mMember = int(mMembers.size() - 1);
    aRing.mJoining = true;
    Route();
}

bool RingGroup::Park(PacketRing &aRing)
{
    if (mOwner != ::getpid()) return false;
    std::lock_guard<std::mutex> guard(mLock);
    if (size_t(aRing.mMember) >= mMembers.size()) return false;
    Member &m = mMembers[size_t(aRing.mMember)];
    std::vector<sock_filter> refuse{BPF_STMT(BPF_RET | BPF_K, 0)};
    if (m.fd != aRing.mFd.Get() || !Attach(m.fd, SO_ATTACH_FILTER, refuse)) return false;
    m.open = false;
    m.parked = std::move(aRing);
    m.parked.Release();
    Route();
    for (const Member &other : mMembers)
        if (other.open) return true;
    // The last open ring closed: the group goes, the parked rings with it.
    std::vector<Member> members = std::move(mMembers);
    mMembers.clear();
    mId = -1;
    for (Member &gone : members) gone.parked.mMember = -1;
    return true;
}

RingBlock::RingBlock(const uint8_t *aBlock, size_t aSize) : mBlock(aBlock), mSize(aSize)
{
    if (aSize < sizeof(tpacket_block_desc)) return;
    tpacket_block_desc desc;
    std::memcpy(&desc, aBlock, sizeof desc);
    mLeft = desc.hdr.bh1.num_pkts;
    mAt = desc.hdr.bh1.offset_to_first_pkt;
}

bool RingBlock::Next(RingFrame &aFrame)
{
    if (mLeft == 0 || mAt < sizeof(tpacket_block_desc) || mAt > mSize || mSize - mAt < kFrameHeader + sizeof(sockaddr_ll)) {
        mLeft = 0;
        return false;
    }
    tpacket3_hdr h;
    std::memcpy(&h, mBlock + mAt, sizeof h);
    sockaddr_ll link;
    std::memcpy(&link, mBlock + mAt + kFrameHeader, sizeof link);
    const size_t room = mSize - mAt;
    if (h.tp_net > room || h.tp_snaplen > room - h.tp_net) {
        mLeft = 0;
        return false;
    }
    aFrame.packet = mBlock + mAt + h.tp_net;
    aFrame.captured = h.tp_snaplen;
    aFrame.length = h.tp_len;
    aFrame.status = h.tp_status;
    aFrame.packetType = link.sll_pkttype;
    aFrame.stampNs = uint64_t(h.tp_sec) * 1000000000u + h.tp_nsec;
    // The frame after the next, guessed a stride on: the kernel wrote the
    // frames on another processor, and each header read waits for its line
    // to come over, one after the other, unless asked for ahead.
    const size_t ahead = mAt + 2 * size_t(h.tp_next_offset);
    if (h.tp_next_offset && ahead < mSize - h.tp_net) {
        __builtin_prefetch(mBlock + ahead);
        __builtin_prefetch(mBlock + ahead + h.tp_net);
    }
    // The last frame's next offset is 0; a next frame must lie further on.
    --mLeft;
    if (mLeft && (h.tp_next_offset == 0 || h.tp_next_offset > mSize - mAt)) mLeft = 0;
    mAt += h.tp_next_offset;
    return true;
}

bool ParseRingFrame(const RingFrame &aFrame, const RingMatch &aMatch, RingDatagram &aDatagram)
{
    const uint8_t *ip = aFrame.packet;
    // Cut short by the ring, or padded by the link past the packet's end.
    if (aFrame.captured != aFrame.length || aFrame.captured < kIpHeader) return false;
    if (aFrame.packetType != PACKET_HOST) return false;
    const size_t header = size_t(ip[0] & 0x0F) * 4;
    const size_t total = Read16(ip + 2);
    if ((ip[0] >> 4) != 4 || header < kIpHeader || total < header + kUdpHeader || total > aFrame.captured) return false;
    if ((Read16(ip + 6) & 0x3FFF) != 0 || ip[9] != kUdp) return false;   // a fragment, or not UDP
    if (Fold(Sum(ip, header)) != 0xFFFF) return false;
    if (aMatch.localIp && Read32(ip + 16) != aMatch.localIp) return false;
    const uint8_t *udp = ip + header;
    const size_t length = Read16(udp + 4);
    if (Read16(udp + 2) != aMatch.port || length < kUdpHeader || length > total - header) return false;
    const bool trusted = aFrame.status & (TP_STATUS_CSUM_VALID | TP_STATUS_CSUMNOTREADY);
    if (!trusted && Read16(udp + 6) != 0 && !ChecksumRight(ip, udp, length)) return false;
    aDatagram.data = udp + kUdpHeader;
    aDatagram.size = length - kUdpHeader;
    aDatagram.from = Endpoint{Read32(ip + 12), Read16(udp)};
    return true;
}

bool FirstFragmentFor(const RingFrame &aFrame, const RingMatch &aMatch)
{
    const uint8_t *ip = aFrame.packet;
    if (aFrame.captured < kIpHeader || (ip[0] >> 4) != 4 || ip[9] != kUdp) return false;
    const size_t header = size_t(ip[0] & 0x0F) * 4;
    if (header < kIpHeader || aFrame.captured < header + kUdpHeader) return false;
    // More fragments follow, and this one starts the datagram.
    if ((Read16(ip + 6) & 0x3FFF) != 0x2000) return false;
    return (!aMatch.localIp || Read32(ip + 16) == aMatch.localIp) && Read16(ip + header + 2) == aMatch.port;
}

PacketRing::~PacketRing() { Close(); }

void PacketRing::Close()
{
    if (mMember >= 0 && RingGroup::Instance().Park(*this)) return;
    mMember = -1;
    if (mMemory) ::munmap(mMemory, mBlockBytes * mBlocks);
    mMemory = nullptr;
    mFd.Reset();
}

PacketRing::PacketRing(PacketRing &&aOther) noexcept { *this = std::move(aOther); }

PacketRing &PacketRing::operator=(PacketRing &&aOther) noexcept
{
    if (this == &aOther) return *this;
    Close();
    mFd = std::move(aOther.mFd);
    mMemory = aOther.mMemory;
    mBlockBytes = aOther.mBlockBytes;
    mBlocks = aOther.mBlocks;
    mMatch = aOther.mMatch;
    mFirst = aOther.mFirst;
    mHeld = aOther.mHeld;
    mWalking = aOther.mWalking;
    mWalk = aOther.mWalk;
    mDiscardNs = aOther.mDiscardNs;
    mJoining = aOther.mJoining;
    mStray = aOther.mStray;
    mMember = aOther.mMember;
    aOther.mMemory = nullptr;
    aOther.mWalking = false;
    aOther.mMember = -1;
    return *this;
}

PacketRing PacketRing::Open(const Setup &aSetup, std::string *aError)
{
    PacketRing ring;
    auto fail = [&](const char *aWhat) {
        if (aError) *aError = std::string(aWhat) + ": " + std::strerror(errno);
        return PacketRing();
    };
    if (aSetup.match.port == 0 || aSetup.blocks == 0) {
        errno = EINVAL;
        return fail("packet ring");
    }
    const size_t blockBytes = (aSetup.blockBytes + 4095) & ~size_t(4095);
    if (aSetup.shared && RingGroup::Instance().Reuse(ring, aSetup.match, blockBytes, aSetup.blocks)) return ring;
    // Protocol 0 receives nothing until the ring and the filter are in
    // place and the socket is bound to IPv4.
    ring.mFd.Reset(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!ring.mFd) return fail("packet socket");
    const int fd = ring.mFd.Get();
    int version = TPACKET_V3;
    if (::setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return fail("TPACKET_V3");
    const size_t frame = TPACKET_ALIGNMENT << 7;
    tpacket_req3 request{};
    request.tp_block_size = unsigned(blockBytes);
    request.tp_block_nr = unsigned(aSetup.blocks);
    request.tp_frame_size = unsigned(frame);
    request.tp_frame_nr = unsigned(request.tp_block_size / frame * request.tp_block_nr);
    request.tp_retire_blk_tov = aSetup.retireMs;
    if (::setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) return fail("packet ring");
    const size_t bytes = size_t(request.tp_block_size) * request.tp_block_nr;
    // Mapped whole at once, so that no page faults in while datagrams come.
    void *memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (memory == MAP_FAILED) return fail("packet ring mapping");
    ring.mMemory = static_cast<uint8_t *>(memory);
    ring.mBlockBytes = request.tp_block_size;
    ring.mBlocks = request.tp_block_nr;
    ring.mMatch = aSetup.match;
    std::vector<sock_filter> program = Program(aSetup.match);
    if (!Attach(fd, SO_ATTACH_FILTER, program)) return fail("packet filter");
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = 0;   // every interface: a datagram sent from this host comes over the loopback
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) return fail("packet socket bind");
    if (aSetup.shared) RingGroup::Instance().Join(ring);
    return ring;
}

void PacketRing::JoinFragments()
{
    mJoining = true;
    // A group of its own whose only use is that the kernel joins fragments
    // before the filter sees them; spread by processor, so that no hash of
    // each datagram is worked out for the group's one member. Without it
    // (an old kernel) fragmented datagrams stay strays.
    int fanout = (PACKET_FANOUT_CPU | PACKET_FANOUT_FLAG_DEFRAG | PACKET_FANOUT_FLAG_UNIQUEID) << 16;
    ::setsockopt(mFd.Get(), SOL_PACKET, PACKET_FANOUT, &fanout, sizeof fanout);
}

bool PacketRing::Ready(size_t aIndex) const
{
    const auto *desc = reinterpret_cast<const tpacket_block_desc *>(Block(aIndex));
    return __atomic_load_n(&desc->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER;
}

void PacketRing::GiveBack(size_t aIndex)
{
    auto *desc = reinterpret_cast<tpacket_block_desc *>(mMemory + aIndex * mBlockBytes);
    __atomic_store_n(&desc->hdr.bh1.block_status, uint32_t(TP_STATUS_KERNEL), __ATOMIC_RELEASE);
}

size_t PacketRing::Take(RingDatagram *aOut, size_t aMax)
{
    size_t count = 0;
    while (count < aMax) {
        if (!mWalking) {
            // Every block is still the caller's: the kernel waits for one.
            if (mHeld == mBlocks || !Ready(Next())) break;
            mWalk = RingBlock(Block(Next()), mBlockBytes);
            mWalking = true;
        }
        RingFrame frame;
        while (count < aMax && mWalk.Next(frame)) {
            if (mDiscardNs) {
                if (frame.stampNs <= mDiscardNs) continue;
                mDiscardNs = 0;
            }
            if (ParseRingFrame(frame, mMatch, aOut[count])) {
                ++count;
            } else {
                ++mStray;
                if (!mJoining && FirstFragmentFor(frame, mMatch)) JoinFragments();
            }
        }
        if (count == aMax) break;
        mWalking = false;
        ++mHeld;
    }
    return count;
}

void PacketRing::Release()
{
    for (; mHeld; --mHeld) {
        GiveBack(mFirst);
        mFirst = (mFirst + 1) % mBlocks;
    }
}

void PacketRing::Discard()
{
    if (mWalking) {
        mWalking = false;
        ++mHeld;
    }
    Release();
    for (size_t k = 0; k < mBlocks && Ready(mFirst); ++k) {
        GiveBack(mFirst);
        mFirst = (mFirst + 1) % mBlocks;
    }
    mDiscardNs = RealtimeNs();
}

uint64_t PacketRing::TakeDrops()
{
    tpacket_stats_v3 stats{};
    socklen_t size = sizeof stats;
    if (::getsockopt(mFd.Get(), SOL_PACKET, PACKET_STATISTICS, &stats, &size) != 0) return 0;
    return stats.tp_drops;
}

} // namespace net
} // namespace tarn
