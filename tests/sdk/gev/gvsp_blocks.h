#ifndef TARN_TESTS_GVSP_BLOCKS_H
#define TARN_TESTS_GVSP_BLOCKS_H

// Blocks and datagrams for tests of GVSP: images whose bytes tell every
// offset apart, packets as a transmitter writes them, and packets made by
// hand.

#include "gev/packetizer.h"

#include <cstdint>
#include <vector>

namespace gvsptest {

using namespace tarn::gvsp;

// A test image of aBytes bytes whose content tells every offset apart.
inline std::vector<uint8_t> Pattern(size_t aBytes, uint32_t aSeed)
{
    std::vector<uint8_t> v(aBytes);
    uint32_t x = aSeed * 2654435761u + 1;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

// Packet aId of a block as its transmitter writes it into a datagram.
inline std::vector<uint8_t> Datagram(const Packetizer &aPacketizer, uint32_t aId, size_t aDatagram = 1400)
{
    std::vector<uint8_t> out(aDatagram);
    out.resize(aPacketizer.Write(aId, out.data(), out.size()));
    return out;
}

// A datagram made by hand: a header and any body.
inline std::vector<uint8_t> Forge(uint64_t aBlockId, uint32_t aPacketId, uint8_t aFormat,
                                  const std::vector<uint8_t> &aBody, bool aExtendedId = false, uint16_t aStatus = 0)
{
    Header h;
    h.blockId = aBlockId;
    h.packetId = aPacketId;
    h.format = aFormat;
    h.extendedId = aExtendedId;
    h.status = aStatus;
    std::vector<uint8_t> d(HeaderSizeOf(aExtendedId));
    WriteHeader(h, d.data(), d.size());
    d.insert(d.end(), aBody.begin(), aBody.end());
    return d;
}

inline std::vector<uint8_t> ForgeLeader(uint64_t aBlockId, const Leader &aLeader, bool aExtendedId = false)
{
    Header h;
    h.blockId = aBlockId;
    h.extendedId = aExtendedId;
    std::vector<uint8_t> d(2048);
    d.resize(EncodeLeader(h, aLeader, nullptr, d.data(), d.size()));
    return d;
}

inline std::vector<uint8_t> ForgeTrailer(uint64_t aBlockId, uint32_t aPacketId, const Trailer &aTrailer,
                                         bool aExtendedId = false)
{
    Header h;
    h.blockId = aBlockId;
    h.packetId = aPacketId;
    h.extendedId = aExtendedId;
    std::vector<uint8_t> d(2048);
    d.resize(EncodeTrailer(h, aTrailer, nullptr, d.data(), d.size()));
    return d;
}

inline BlockSource ImageSource(const std::vector<uint8_t> &aBytes, uint32_t aWidth, uint32_t aHeight)
{
    BlockSource s;
    s.leader.payloadType = PAYLOAD_IMAGE;
    s.leader.timestamp = 0x0102030405060708ull;
    s.leader.image.pixelFormat = 0x01080001;  // Mono8
    s.leader.image.sizeX = aWidth;
    s.leader.image.sizeY = aHeight;
    s.trailer.sizeY = aHeight;
    s.data = aBytes.data();
    s.size = aBytes.size();
    return s;
}

// A multi-part block of two parts over a's and b's bytes (kept alive by
// the caller); the second part of data type aSecondType.
struct TwoParts {
    PartInfo parts[2];
    const uint8_t *data[2];
    BlockSource source;
    TwoParts(const std::vector<uint8_t> &aFirst, const std::vector<uint8_t> &aSecond, uint16_t aSecondType = 1)
        : data{aFirst.data(), aSecond.data()}
    {
        parts[0].dataType = 1;
        parts[0].length = aFirst.size();
        parts[1].dataType = aSecondType;
        parts[1].length = aSecond.size();
        source.leader.payloadType = PAYLOAD_MULTIPART;
        source.leader.partCount = 2;
        source.parts = parts;
        source.partData = data;
    }
    TwoParts(const TwoParts &) = delete;
    TwoParts &operator=(const TwoParts &) = delete;
};

} // namespace gvsptest

#endif
