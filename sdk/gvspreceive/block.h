#ifndef TARN_GVSPRECEIVE_BLOCK_H
#define TARN_GVSPRECEIVE_BLOCK_H

// One block being received: where it goes, what its leader and packets
// said of its layout, what of it is missing, and when it is next looked
// at. The reassembler keeps a slot of these for every block in flight and
// reuses them.

#include "gev/gvsp.h"
#include "gvspreceive/gaps.h"
#include "tarn/PacketStatistics.h"

#include <cstdint>
#include <vector>

namespace tarn {
namespace gvspreceive {

constexpr uint32_t kNoTrailer = UINT32_MAX;
constexpr uint64_t kOpenEnded = UINT64_MAX;

// Where a block goes: memory of aCapacity bytes and the caller's tag.
struct Destination {
    uint8_t *data = nullptr;
    uint64_t capacity = 0;
    void *cookie = nullptr;
};

// What became of a block's packets: the record its buffer reports.
using BlockStatistics = PacketStatistics;

inline bool IsUnavailable(uint16_t aStatus)
{
    return aStatus == gvsp::STATUS_PACKET_UNAVAILABLE || aStatus == gvsp::STATUS_PACKET_REMOVED_FROM_MEMORY ||
           aStatus == gvsp::STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY;
}

// Only a status, no packet: says nothing of a sequence going on.
inline bool IsStatusOnly(uint16_t aStatus)
{
    return IsUnavailable(aStatus) || aStatus == gvsp::STATUS_PACKET_NOT_YET_AVAILABLE;
}

inline bool IsResent(const gvsp::Header &aHeader)
{
    return aHeader.extendedId ? (aHeader.flags & gvsp::FLAG_PACKET_RESEND) != 0
                              : aHeader.status == gvsp::STATUS_PACKET_RESEND;
}

// What a leader says of its block's data: at least `least` bytes, and, when
// `most` is not open-ended, no data starting at or beyond it.
struct Extent {
    uint64_t least = 0;
    uint64_t most = kOpenEnded;
};

struct Block {
    explicit Block(std::pmr::memory_resource *aMemory) : gaps(aMemory) {}
    Block(Block &&) = default;
    Block(const Block &) = delete;

    bool active = false;
    uint64_t id = 0;
    bool extendedId = false;
    uint64_t ordinal = 0;          // blocks begun before it, for their order
    bool late = false;             // begun behind the newest
    uint32_t sequence = 0;         // the sequence of ids it began in (admission.h)
    uint64_t generation = 0;
    Destination destination;
    Gaps gaps;
    uint32_t delayUs = 0;          // the configuration's when it began
    uint32_t timeoutUs = 0;
    uint32_t packets = 0;          // that reached it
    uint32_t asked = 0;            // distinct packets asked for
    uint32_t trailerId = kNoTrailer;
    bool leaderSeen = false;
    bool trailerSeen = false;
    bool tooManyResends = false;
    bool superseded = false;       // a later block showed itself
    bool broken = false;           // a packet contradicted the layout
    bool askless = false;          // asks for nothing again
    uint8_t format = 0;            // of its data packets, once known
    // Generic payload: every data packet but the last carries `stride`
    // bytes; `full` of them are placed, and at most one shorter one.
    uint32_t stride = 0;
    uint32_t full = 0;
    uint32_t shortId = 0;
    uint32_t shortSize = 0;
    uint32_t lastData = 0;         // the highest data packet id placed
    uint64_t furthestStart = 0;    // where the furthest data placed starts
    gvsp::Leader leader;
    std::vector<gvsp::PartInfo> parts;
    std::vector<uint64_t> partOffsets;
    Extent extent;                 // the leader's
    gvsp::Trailer trailer;
    uint16_t leaderStatus = gvsp::STATUS_SUCCESS;
    uint64_t written = 0;          // end of the furthest data placed
    uint64_t beyond = 0;           // end of the furthest data the memory could not take
    uint64_t firstUs = 0;
    uint64_t lastUs = 0;
    uint64_t nextDue = kNever;
    BlockStatistics statistics;

    // Empty, for block aId of the given kind into aDestination, from aNowUs.
    void Open(uint64_t aId, bool aExtendedId, const Destination &aDestination, uint64_t aNowUs);
    // The packet after the last one seen was asked for as the possible
    // trailer and will not come: where the block ends cannot be learned.
    bool EndGivenUp() const { return !trailerSeen && gaps.LostAtEnd(); }
    // What the leader says the block needs in memory.
    uint64_t Declared() const { return extent.most != kOpenEnded ? extent.most : extent.least; }
    bool Overflowing() const { return beyond || (leaderSeen && Declared() > destination.capacity); }
};

} // namespace gvspreceive
} // namespace tarn

#endif
