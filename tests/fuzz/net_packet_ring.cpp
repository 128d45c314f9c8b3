// A block of a packet ring as the kernel would hand it over: whatever its
// headers say, the walk stays inside the block and every frame is either a
// datagram for the ring's port, lying inside its frame, or a stray. The
// first byte picks the address the ring takes (127.0.0.1 or any).
#include "net/packet_ring.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize)
{
    if (aSize < 1) return 0;
    const tarn::net::RingMatch match{aData[0] & 1 ? 0x7F000001u : 0u, 20202};
    // A copy of exactly the block's size, so that a read past it is caught.
    std::vector<uint8_t> block(aData + 1, aData + aSize);
    tarn::net::RingBlock walk(block.data(), block.size());
    tarn::net::RingFrame frame;
    size_t seen = 0;
    while (walk.Next(frame)) {
        tarn::net::RingDatagram datagram;
        tarn::net::FirstFragmentFor(frame, match);
        if (tarn::net::ParseRingFrame(frame, match, datagram) &&
            (datagram.data < frame.packet || datagram.data + datagram.size > frame.packet + frame.captured))
            __builtin_trap();
        // Each frame lies further on, so a walk ends within the block.
        if (++seen > block.size()) __builtin_trap();
    }
    return 0;
}
