/*
 * Builds byte images of what the kernel hands a reader: an IPv4/UDP packet with valid checksums,
 * and a TPACKET_V3 ring block that lays frames out the way the kernel does. Every helper is inline
 * and header-only, and each returns a vector that the caller owns.
 */
#ifndef TARN_TESTS_RING_FRAMES_H
#define TARN_TESTS_RING_FRAMES_H

// Packets and blocks laid out as the kernel writes them into a packet
// ring, for the tests of the ring's parsing and its fuzz target's seeds.

#include <linux/if_packet.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tarn {
namespace test {

// Sums the bytes as big-endian 16-bit words, pads an odd last byte with zero, folds carries back
// in, then complements. For example, 12 34 56 gives 0x1234 + 0x5600 = 0x6834, which complements to
// 0x97CB.
inline uint16_t OnesComplement(const std::vector<uint8_t> &aBytes, uint32_t aSum = 0)
{
    for (size_t i = 0; i < aBytes.size(); i += 2)
        aSum += uint32_t(aBytes[i] << 8 | (i + 1 < aBytes.size() ? aBytes[i + 1] : 0));
    while (aSum >> 16) aSum = (aSum & 0xFFFF) + (aSum >> 16);
    return uint16_t(~aSum);
}

// An IPv4 packet carrying a UDP datagram, both checksums computed.
inline std::vector<uint8_t> UdpPacket(uint32_t aFrom, uint16_t aFromPort, uint32_t aTo, uint16_t aToPort,
                                      const std::vector<uint8_t> &aPayload)
{
    // 20 bytes of IPv4 header plus 8 of UDP header. A 5-byte payload gives 33 bytes in all and a
    // UDP length of 13.
    const size_t total = 28 + aPayload.size();
    std::vector<uint8_t> p(total, 0);
    auto put16 = [&](size_t aAt, uint32_t aValue) {
        p[aAt] = uint8_t(aValue >> 8);
        p[aAt + 1] = uint8_t(aValue);
    };
    auto put32 = [&](size_t aAt, uint32_t aValue) {
        put16(aAt, aValue >> 16);
        put16(aAt + 2, aValue & 0xFFFF);
    };
    // Version 4 with a five-word (20-byte) header, TTL 64, and protocol 17 for UDP.
    p[0] = 0x45;
    put16(2, uint32_t(total));
    p[8] = 64;
    p[9] = 17;
    put32(12, aFrom);
    put32(16, aTo);
    // The header checksum is computed while its own field is still zero, and only after both
    // addresses are written.
    put16(10, OnesComplement(std::vector<uint8_t>(p.begin(), p.begin() + 20)));
    put16(20, aFromPort);
    put16(22, aToPort);
    put16(24, uint32_t(8 + aPayload.size()));
    std::memcpy(p.data() + 28, aPayload.data(), aPayload.size());
    // The UDP pseudo-header: both addresses as 16-bit halves, protocol 17, and the UDP length.
    const uint32_t pseudo = (aFrom >> 16) + (aFrom & 0xFFFF) + (aTo >> 16) + (aTo & 0xFFFF) + 17 + 8 + uint32_t(aPayload.size());
    uint16_t check = OnesComplement(std::vector<uint8_t>(p.begin() + 20, p.end()), pseudo);
    // A computed UDP checksum of zero is sent as 0xFFFF, because zero in this field means that no
    // checksum was computed.
    put16(26, check ? check : 0xFFFF);
    return p;
}

struct BlockFrame {
    std::vector<uint8_t> packet;
    uint32_t status = TP_STATUS_USER;
    uint8_t packetType = PACKET_HOST;
    // A nonzero length stands for a frame that the capture cut short: tp_len then exceeds the
    // bytes actually stored.
    uint32_t length = 0;   // 0: the packet's size
};

// A block of a TPACKET_V3 ring holding the frames, each frame's header
// then its link-layer address then the packet, on 16-byte boundaries.
inline std::vector<uint8_t> RingBlockOf(const std::vector<BlockFrame> &aFrames, size_t aSize = 0)
{
    // Frames start after the block descriptor. Within each frame, the packet starts net bytes in,
    // after the aligned tpacket3_hdr and the sockaddr_ll.
    const size_t first = TPACKET_ALIGN(sizeof(tpacket_block_desc));
    const size_t net = TPACKET_ALIGN(TPACKET_ALIGN(sizeof(tpacket3_hdr)) + sizeof(sockaddr_ll));
    size_t need = first;
    for (const BlockFrame &f : aFrames) need += TPACKET_ALIGN(net + f.packet.size());
    // A nonzero aSize sets the block's size in place of the sum of the aligned frames.
    std::vector<uint8_t> block(aSize ? aSize : need, 0);
    tpacket_block_desc desc{};
    desc.version = TPACKET_V3;
    desc.hdr.bh1.block_status = TP_STATUS_USER;
    desc.hdr.bh1.num_pkts = uint32_t(aFrames.size());
    desc.hdr.bh1.offset_to_first_pkt = uint32_t(first);
    std::memcpy(block.data(), &desc, sizeof desc);
    size_t at = first;
    for (size_t k = 0; k < aFrames.size(); ++k) {
        const BlockFrame &f = aFrames[k];
        tpacket3_hdr h{};
        const size_t size = TPACKET_ALIGN(net + f.packet.size());
        // Each frame's next offset is its own aligned size, and the last frame gets 0 so that a
        // reader stops there.
        h.tp_next_offset = k + 1 < aFrames.size() ? uint32_t(size) : 0;
        h.tp_snaplen = uint32_t(f.packet.size());
        h.tp_len = f.length ? f.length : uint32_t(f.packet.size());
        h.tp_status = f.status;
        h.tp_net = h.tp_mac = uint16_t(net);
        // Each frame's index is stored as its seconds field, so the frames can be told apart.
        h.tp_sec = uint32_t(k);
        std::memcpy(block.data() + at, &h, sizeof h);
        sockaddr_ll link{};
        link.sll_pkttype = f.packetType;
        std::memcpy(block.data() + at + TPACKET_ALIGN(sizeof(tpacket3_hdr)), &link, sizeof link);
        std::memcpy(block.data() + at + net, f.packet.data(), f.packet.size());
        at += size;
    }
    return block;
}

} // namespace test
} // namespace tarn

#endif
