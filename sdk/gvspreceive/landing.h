#ifndef TARN_GVSPRECEIVE_LANDING_H
#define TARN_GVSPRECEIVE_LANDING_H

// Where a packet's bytes go in its block's memory, and receiving them there
// in place.
//
// A block's layout follows from that block alone: its leader, and the sizes
// of its own data packets (every one but the last as large as the first
// full one). Nothing learned from an earlier block places a packet, so a
// packet size changed between acquisitions, a camera restarted into an
// open stream or a stray packet costs at most the block it names. A packet
// that contradicts its block's layout is dropped and the block can then
// only fail: a block reported complete holds exactly what was sent.
//
// Receiving payloads straight into their blocks' memory: Expect() tells
// where the data packets that come next in the block arriving now would
// go: landing k for the k-th packet after the last one seen, each a range
// no packet of the block has filled, none overlapping another. A receiver
// has the kernel put each datagram's header into memory of its own and the
// bytes after it onto the landing of its slot. A datagram that is the
// packet its landing was for is then placed without a copy; any other is
// made whole again, before anything is placed, and placed as ever:
// landings are guesses, the layout alone decides where bytes belong.

#include "gev/gvsp.h"
#include "gvspreceive/block.h"

#include <cstddef>
#include <cstdint>

namespace tarn {
namespace gvspreceive {

// What a leader says its block needs; false when no buffer could hold
// what it announces.
bool ExtentOf(const gvsp::Leader &aLeader, const std::vector<gvsp::PartInfo> &aParts, Extent &aExtent);

// Each places one packet by its block's layout; false (Misfit) when it
// contradicts it.
bool PlaceLeader(Block &aBlock, const gvsp::Packet &aPacket);
bool PlaceTrailer(Block &aBlock, const gvsp::Packet &aPacket);
enum class Fit { Placed, NotYet, Misfit };
// aFixedStride: data bytes in every full generic packet, 0 to learn it
// from the block.
Fit PlaceData(Block &aBlock, const gvsp::Packet &aPacket, uint32_t aFixedStride);
// A packet whose id the block has placed already: whether it says the same.
bool SameAsPlaced(const Block &aBlock, const gvsp::Packet &aPacket);
// Makes every byte placed so far seen by other threads: before a block's
// memory is handed over (placing streams past the caches, unordered).
void FinishCopies();

struct Landing {
    uint8_t *at = nullptr;
    size_t size = 0;
};
// The next batch a receiver of aSlots slots takes: how many datagrams, the
// first `landings` of them onto the landings, all for packets of
// headerSize-byte headers. Where the block ends, room is left for its
// trailer and the next block's leader; a block that has just begun is
// taken a few packets at a time until it shows its layout; without a block
// of generic payload arriving, every slot.
struct Expectation {
    size_t batch = 0;
    size_t landings = 0;
    size_t headerSize = 0;
};
constexpr size_t kNoLanding = SIZE_MAX;
// A datagram received with landing `landing` of the last Expect()
// (kNoLanding: none, all of it at data): its first headerSize bytes at
// data, up to the landing's size on the landing, the rest in data after
// room for those. data has room for the whole datagram.
struct Arrival {
    uint8_t *data = nullptr;
    size_t size = 0;             // bytes received, landed ones included
    size_t landing = kNoLanding;
    bool inPlace = false;        // set by the reassembler
};

class Landings
{
public:
    // aLast is the block of the last packet (null: none).
    Expectation Expect(Block *aLast, uint32_t aFixedStride, uint32_t aMaxPackets, Landing *aLandings,
                       size_t aSlots, size_t aSlotSize);
    // Marks the datagrams of a batch that are in place; every other one is
    // made whole, and so is one whose landing another will be placed over.
    void Sort(Arrival *aArrivals, size_t aCount) const;
    // The block the landings are for; null once it is over.
    Block *For() const { return mExpected.block; }
    // The packet of a datagram in place: its header, and its payload where
    // its landing put it.
    gvsp::Packet InPlace(const Arrival &aArrival) const;
    // The block they are for ends: what of the batch from aFrom on landed
    // there and is still to be placed is moved out first.
    void Leave(Arrival *aArrivals, size_t aFrom, size_t aCount);
    // The landings are spent.
    void Clear() { mExpected = Expected(); }

private:
    size_t Land(Block *aLast, uint32_t aFixedStride, uint32_t aMaxPackets, Landing *aLandings, size_t aMax,
                size_t aSlotSize);
    bool Arrived(const Arrival &aArrival) const;
    bool LandsOn(const Arrival &aArrival, size_t &aLanding) const;
    // Puts what landed back between a datagram's header and its rest.
    void Join(Arrival &aArrival) const;

    // What Expect() told last: landing k is for packet first + k of the
    // block.
    struct Expected {
        Block *block = nullptr;        // null once it is over
        uint64_t blockId = 0;
        bool extendedId = false;
        uint32_t first = 0;
        size_t count = 0;
        size_t headerSize = 0;
        uint8_t *at = nullptr;         // landing 0
        uint32_t stride = 0;
        size_t lastSize = 0;           // of the last landing
    } mExpected;
};

} // namespace gvspreceive
} // namespace tarn

#endif
