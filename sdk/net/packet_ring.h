#ifndef TARN_NET_PACKET_RING_H
#define TARN_NET_PACKET_RING_H

// UDP datagrams to one local port taken by the kernel into memory this
// process maps (a TPACKET_V3 ring of a packet socket), before any socket
// sees them: the kernel copies each datagram once into the ring and hands
// over whole blocks of them, full or after retireMs, so that a receiver
// wakes once a block instead of once a few datagrams and makes no system
// call per datagram. A filter in the kernel keeps only the port's UDP
// datagrams (and the address's, where one is given). What a block holds is
// checked here as any untrusted bytes are: anything that is not a whole,
// valid IPv4 UDP datagram for the port is a stray, counted and skipped.
// Once a fragment of a datagram for the port shows up (a packet larger
// than the path allows), the kernel is told to join fragments before the
// filter sees them: the datagram that showed it is lost, and a network
// that does not fragment is spared what joining costs every datagram of
// the host (a look at each, for each ring).
//
// Rings opened shared (all of a process's streams) form one group, so that
// the kernel looks at each datagram once for all of them and hands it to
// the ring of its address and port, instead of every ring's filter looking
// at every datagram of every stream. The group joins fragments from the
// start, once for all its rings.
//
// A packet socket needs CAP_NET_RAW: without it Open() fails and the caller
// receives from its socket instead. The ring sees the datagrams before the
// host's firewall does, and only those that arrive at this host (locally
// looped multicast never reaches a packet socket).

#include "net/socket.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {
namespace net {

// Which datagrams a ring takes: those to this port, and to this address
// unless it is 0 (any of the host's).
struct RingMatch {
    uint32_t localIp = 0;
    uint16_t port = 0;
};

// One datagram in a block: its UDP payload and where it came from.
struct RingDatagram {
    const uint8_t *data = nullptr;
    size_t size = 0;
    Endpoint from;
};

// One frame of a block as the kernel wrote it: the packet from its IPv4
// header on, what of it was copied and how long it was.
struct RingFrame {
    const uint8_t *packet = nullptr;
    size_t captured = 0;
    size_t length = 0;
    uint32_t status = 0;       // TP_STATUS_* of the frame
    uint8_t packetType = 0;    // PACKET_HOST, PACKET_BROADCAST, ...
    uint64_t stampNs = 0;      // when it arrived, the system's real-time clock
};

// A block handed over by the kernel, walked frame by frame. Every offset
// is checked against the block, so that headers that are not what they
// should be end the walk instead of reading outside it.
class RingBlock
{
public:
    RingBlock() = default;
    RingBlock(const uint8_t *aBlock, size_t aSize);
    // The next frame; false once none is left or the headers are broken.
    bool Next(RingFrame &aFrame);

private:
    const uint8_t *mBlock = nullptr;
    size_t mSize = 0;
    size_t mAt = 0;
    uint32_t mLeft = 0;
};

// The datagram a frame holds when it is a whole, valid IPv4 UDP datagram
// for aMatch that arrived for this host: header checksums right, the UDP
// checksum too unless the kernel verified it, or it was sent from this
// host and never computed, or the sender left it out. False for anything
// else.
bool ParseRingFrame(const RingFrame &aFrame, const RingMatch &aMatch, RingDatagram &aDatagram);

// Whether a frame is the first fragment of a UDP datagram for aMatch.
bool FirstFragmentFor(const RingFrame &aFrame, const RingMatch &aMatch);

class RingGroup;

class PacketRing
{
public:
    struct Setup {
        RingMatch match;
        size_t blockBytes = size_t(1) << 20;
        size_t blocks = 16;
        // A block that is not full is handed over this long after its
        // first datagram.
        unsigned retireMs = 1;
        // Joins the process's group of shared rings (see RingGroup). The
        // ring stands alone where the kernel refuses the group.
        bool shared = false;
    };

    PacketRing() = default;
    ~PacketRing();
    PacketRing(PacketRing &&aOther) noexcept;
    PacketRing &operator=(PacketRing &&aOther) noexcept;
    PacketRing(const PacketRing &) = delete;
    PacketRing &operator=(const PacketRing &) = delete;

    // A ring receiving from now on; invalid when the process may not open
    // a packet socket or the kernel refuses the ring, with the reason in
    // aError.
    static PacketRing Open(const Setup &aSetup, std::string *aError = nullptr);

    bool Valid() const { return mMemory != nullptr; }
    // Readable when a block has been handed over.
    int GetFd() const { return mFd.Get(); }

    // Up to aMax datagrams of the blocks handed over, in the order they
    // arrived; 0 when none waits. They stay where they are until Release().
    size_t Take(RingDatagram *aOut, size_t aMax);
    // Gives the blocks taken from to their end back to the kernel.
    void Release();
    // Gives back every block handed over unread, and skips the datagrams
    // that had arrived by now when the block that holds them comes.
    void Discard();

    // Whether the ring is a member of the process's group.
    bool Shared() const { return mMember >= 0; }

    // Frames that were no datagram for the ring (see ParseRingFrame).
    uint64_t Stray() const { return mStray; }
    // Datagrams the kernel dropped since the last call, the ring being full.
    uint64_t TakeDrops();

private:
    friend class RingGroup;
    // Gives the socket and its memory back, or parks them in the group.
    void Close();
    const uint8_t *Block(size_t aIndex) const { return mMemory + aIndex * mBlockBytes; }
    // The block the kernel hands over next.
    size_t Next() const { return (mFirst + mHeld) % mBlocks; }
    bool Ready(size_t aIndex) const;
    // Has the kernel join fragments from now on.
    void JoinFragments();
    void GiveBack(size_t aIndex);

    Fd mFd;
    uint8_t *mMemory = nullptr;
    size_t mBlockBytes = 0;
    size_t mBlocks = 0;
    RingMatch mMatch;
    size_t mFirst = 0;         // the first block not given back
    size_t mHeld = 0;          // blocks read to their end, not given back
    bool mWalking = false;     // mWalk is block Next(), under way
    RingBlock mWalk;
    uint64_t mDiscardNs = 0;   // datagrams that arrived by then are dropped
    uint64_t mStray = 0;
    bool mJoining = false;     // fragments are joined
    int mMember = -1;          // its place in the group, -1 standing alone
};

} // namespace net
} // namespace tarn

#endif
