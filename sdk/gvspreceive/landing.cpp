#include "gvspreceive/landing.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn {
namespace gvspreceive {

using namespace gvsp;

namespace {

// No buffer holds more: a leader announcing more describes no block that
// could be received.
constexpr uint64_t kMaxBlockBytes = UINT32_MAX;

// The format of the data packets a payload type travels in.
uint8_t DataFormatOf(uint16_t aPayloadType)
{
    if (aPayloadType == PAYLOAD_COMPRESSED) return FORMAT_PAYLOAD;
    switch (BasePayloadType(aPayloadType)) {
    case PAYLOAD_MULTIPART: return FORMAT_MULTIPART;
    case PAYLOAD_GENDC: return FORMAT_GENDC;
    case PAYLOAD_H264: return FORMAT_H264;
    default: return FORMAT_PAYLOAD;
    }
}

bool SameImage(const ImageInfo &a, const ImageInfo &b)
{
    return a.pixelFormat == b.pixelFormat && a.sizeX == b.sizeX && a.sizeY == b.sizeY && a.offsetX == b.offsetX &&
           a.offsetY == b.offsetY && a.paddingX == b.paddingX && a.paddingY == b.paddingY;
}

bool SamePart(const PartInfo &a, const PartInfo &b)
{
    return a.dataType == b.dataType && a.length == b.length && a.dataFormat == b.dataFormat &&
           a.sourceId == b.sourceId && a.additionalZones == b.additionalZones &&
           a.zoneDirections == b.zoneDirections && a.dataPurposeId == b.dataPurposeId && a.regionId == b.regionId &&
           std::equal(std::begin(a.specific), std::end(a.specific), std::begin(b.specific));
}

// Payloads go into a block's memory around the caches: the receiver never
// reads what it writes there, and the application reads a frame after the
// receiver has written others. A streaming store writes a whole line where
// an ordinary one first reads it in (a third of the copy's traffic), and
// leaves the caches to what is read. 64 or 32 bytes a store, as the
// processor has them (narrower ones saved nothing); the partial lines at
// either end, small pieces and other processors take memcpy. No fence
// follows each copy: a fence held the thread until the copy's stores had
// reached memory, where without it the next packets' headers are read
// and decided on while they drain. FinishCopies() fences once, as a
// block's memory is handed over.
constexpr size_t kStreamBytes = 1024;

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void Stream64(uint8_t *aTo, const uint8_t *aFrom, size_t aSize)
{
    const size_t head = (64 - (reinterpret_cast<uintptr_t>(aTo) & 63)) & 63;
    std::memcpy(aTo, aFrom, head);
    size_t i = head;
    for (; i + 64 <= aSize; i += 64)
        _mm512_stream_si512(reinterpret_cast<__m512i *>(aTo + i), _mm512_loadu_si512(aFrom + i));
    std::memcpy(aTo + i, aFrom + i, aSize - i);
}

__attribute__((target("avx2"))) void Stream32(uint8_t *aTo, const uint8_t *aFrom, size_t aSize)
{
    const size_t head = (32 - (reinterpret_cast<uintptr_t>(aTo) & 31)) & 31;
    std::memcpy(aTo, aFrom, head);
    size_t i = head;
    for (; i + 32 <= aSize; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(aTo + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(aFrom + i)));
    std::memcpy(aTo + i, aFrom + i, aSize - i);
}
#endif

void Copy(uint8_t *aTo, const uint8_t *aFrom, size_t aSize)
{
#if defined(__x86_64__)
    using Stream = void (*)(uint8_t *, const uint8_t *, size_t);
    static const Stream stream =
        __builtin_cpu_supports("avx512f") ? Stream64 : __builtin_cpu_supports("avx2") ? Stream32 : nullptr;
    if (stream && aSize >= kStreamBytes) {
        stream(aTo, aFrom, aSize);
        return;
    }
#endif
    std::memcpy(aTo, aFrom, aSize);
}

bool Write(Block &aBlock, uint64_t aOffset, const uint8_t *aData, size_t aSize)
{
    const uint64_t capacity = aBlock.destination.capacity;
    // Bytes past the end the leader gives, which the memory need not hold:
    // padding of the last packet.
    if (aBlock.leaderSeen && aBlock.extent.most != kOpenEnded && aOffset < aBlock.extent.most &&
        aOffset <= capacity && aSize > capacity - aOffset && aSize > aBlock.extent.most - aOffset)
        aSize = size_t(aBlock.extent.most - aOffset);
    const uint64_t end = aOffset + aSize;
    if (!aBlock.destination.data || aOffset > capacity || aSize > capacity - aOffset) {
        aBlock.beyond = std::max(aBlock.beyond, end);
        return false;
    }
    // A payload the kernel put on its landing is in place already.
    if (aBlock.destination.data + aOffset != aData) Copy(aBlock.destination.data + aOffset, aData, aSize);
    aBlock.written = std::max(aBlock.written, end);
    return true;
}

Fit PlaceGeneric(Block &aBlock, uint32_t aId, const uint8_t *aData, size_t aSize, uint32_t aFixedStride)
{
    const uint32_t fixed = aFixedStride;
    if (aSize == 0 || aSize > UINT32_MAX || (fixed && aSize > fixed)) return Fit::Misfit;
    const uint32_t size = uint32_t(aSize);
    const uint64_t most = aBlock.leaderSeen ? aBlock.extent.most : kOpenEnded;
    if (!aBlock.stride) aBlock.stride = fixed ? fixed : size;
    bool isShort = false;
    if (size > aBlock.stride) {
        // Only a lone packet placed so far, later than this one: it was
        // the short last one, come first. It moves to its place.
        const uint32_t m = aBlock.lastData;
        if (fixed || aBlock.full != 1 || aBlock.shortId || m <= aId ||
            (aBlock.trailerSeen && m != aBlock.trailerId - 1) || uint64_t(m - 1) * size >= most ||
            uint64_t(aId - 1) * size >= most)
            return Fit::Misfit;
        const uint32_t old = aBlock.stride;
        const uint64_t from = uint64_t(m - 1) * old, to = uint64_t(m - 1) * size;
        const uint64_t capacity = aBlock.destination.data ? aBlock.destination.capacity : 0;
        const bool was = from + old <= capacity;
        aBlock.written = 0;
        if (was && to + old <= capacity) {
            std::memmove(aBlock.destination.data + to, aBlock.destination.data + from, old);
            aBlock.written = to + old;
        } else {
            aBlock.beyond = std::max(aBlock.beyond, to + old);
        }
        aBlock.furthestStart = to;
        aBlock.stride = size;
        aBlock.full = 0;
        aBlock.shortId = m;
        aBlock.shortSize = old;
    } else if (size < aBlock.stride) {
        // The last data packet alone may be shorter.
        if (aBlock.shortId || aId < aBlock.lastData || (aBlock.trailerSeen && aId != aBlock.trailerId - 1))
            return Fit::Misfit;
        isShort = true;
    } else if (aBlock.shortId && aId > aBlock.shortId) {
        return Fit::Misfit;
    }
    const uint64_t start = uint64_t(aId - 1) * aBlock.stride;
    if (start >= most) return Fit::Misfit;
    Write(aBlock, start, aData, size);
    aBlock.furthestStart = std::max(aBlock.furthestStart, start);
    if (isShort) {
        aBlock.shortId = aId;
        aBlock.shortSize = size;
    } else {
        ++aBlock.full;
    }
    return Fit::Placed;
}

// Packets after which the block arriving now (or, the last one over, the
// next) will have shown its layout; 0 when none of generic payload is
// arriving.
size_t Settling(const Block *aLast)
{
    const Block *b = aLast;
    if (!b || (b->format && b->format != FORMAT_PAYLOAD)) return 0;
    // A generic block over: the next one's leader comes, then its packets.
    if (!b->active) return b->format == FORMAT_PAYLOAD ? 3 : 0;
    if (b->shortId || b->broken || b->trailerSeen || b->full >= 2) return 0;
    return 2 - b->full;
}

} // namespace

void FinishCopies()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

void Block::Open(uint64_t aId, bool aExtendedId, const Destination &aDestination, uint64_t aNowUs)
{
    active = true;
    id = aId;
    extendedId = aExtendedId;
    destination = aDestination;
    gaps.Clear();
    packets = asked = 0;
    trailerId = kNoTrailer;
    leaderSeen = trailerSeen = tooManyResends = superseded = broken = askless = false;
    format = 0;
    stride = full = shortId = shortSize = lastData = 0;
    furthestStart = 0;
    leader = Leader();
    parts.clear();
    partOffsets.clear();
    extent = Extent();
    trailer = Trailer();
    leaderStatus = STATUS_SUCCESS;
    written = beyond = 0;
    firstUs = lastUs = aNowUs;
    nextDue = kNever;
    statistics = BlockStatistics();
}

bool ExtentOf(const Leader &aLeader, const std::vector<PartInfo> &aParts, Extent &aExtent)
{
    aExtent = Extent();
    const uint16_t base = BasePayloadType(aLeader.payloadType);
    const bool chunks = HasChunks(aLeader.payloadType);
    if (aLeader.payloadType == PAYLOAD_COMPRESSED) {
        aExtent.least = aExtent.most = aLeader.payloadSize;
    } else if (base == PAYLOAD_IMAGE || base == PAYLOAD_EXTENDED_CHUNK_OLD) {
        const ImageInfo &i = aLeader.image;
        const uint64_t bits = (i.pixelFormat >> 16) & 0xFF;
        const uint64_t pixels = uint64_t(i.sizeX) * i.sizeY;
        if (!bits) return pixels / 8 <= kMaxBlockBytes;   // a layout we cannot tell
        const uint64_t line = (uint64_t(i.sizeX) * bits + 7) / 8 + i.paddingX;
        if (line && i.sizeY > kMaxBlockBytes / line) return false;
        aExtent.least = line * i.sizeY;
        // Chunks follow the image (the old extended chunk mode always).
        if (base == PAYLOAD_IMAGE && !chunks) aExtent.most = aExtent.least + i.paddingY;
    } else if (base == PAYLOAD_RAW) {
        aExtent.least = aLeader.payloadSize;
        if (!chunks) aExtent.most = aExtent.least;
    } else if (base == PAYLOAD_GENDC) {
        aExtent.least = aExtent.most = aLeader.payloadSize;
    } else if (base == PAYLOAD_MULTIPART) {
        uint64_t total = 0;
        for (const PartInfo &p : aParts) total += p.length;
        aExtent.most = total;
    }
    return aExtent.least <= kMaxBlockBytes && (aExtent.most == kOpenEnded || aExtent.most <= kMaxBlockBytes);
}

bool PlaceLeader(Block &aBlock, const Packet &aPacket)
{
    std::optional<Leader> leader = DecodeLeader(aPacket);
    if (!leader) return false;
    const uint8_t format = DataFormatOf(leader->payloadType);
    if ((aBlock.format && aBlock.format != format) ||
        (aBlock.trailerSeen && aBlock.trailer.payloadType != leader->payloadType))
        return false;
    aBlock.parts.clear();
    aBlock.partOffsets.clear();
    uint64_t total = 0;
    for (uint32_t i = 0; i < leader->partCount; ++i) {
        aBlock.parts.push_back(leader->Part(i));
        aBlock.partOffsets.push_back(total);
        total += aBlock.parts.back().length;
    }
    Extent extent;
    if (!ExtentOf(*leader, aBlock.parts, extent)) return false;
    // Data placed before the leader came must lie where it says.
    if (aBlock.lastData && extent.most != kOpenEnded && aBlock.furthestStart >= extent.most) return false;
    aBlock.leaderSeen = true;
    aBlock.leader = *leader;
    aBlock.leader.partTable = nullptr;
    aBlock.leaderStatus = aPacket.header.status;
    aBlock.extent = extent;
    aBlock.format = format;
    return true;
}

bool PlaceTrailer(Block &aBlock, const Packet &aPacket)
{
    const uint32_t id = aPacket.header.packetId;
    std::optional<Trailer> trailer = DecodeTrailer(aPacket);
    // The end comes after every data packet, and right after the short one.
    if (!trailer || aBlock.lastData >= id || (aBlock.shortId && aBlock.shortId != id - 1) ||
        (aBlock.leaderSeen && aBlock.leader.payloadType != trailer->payloadType))
        return false;
    aBlock.trailerSeen = true;
    aBlock.trailerId = id;
    aBlock.trailer = *trailer;
    aBlock.trailer.partTable = nullptr;
    // What was taken as missing after it (asked for as a possible trailer,
    // or answered as unavailable) is not part of the block.
    aBlock.gaps.EndAt(id);
    return true;
}

Fit PlaceData(Block &aBlock, const Packet &aPacket, uint32_t aFixedStride)
{
    const uint32_t id = aPacket.header.packetId;
    const uint8_t format = aPacket.header.format;
    if (aBlock.format && aBlock.format != format) return Fit::Misfit;
    const uint8_t *data = aPacket.body;
    size_t size = aPacket.bodySize;
    uint64_t start = 0;
    switch (format) {
    case FORMAT_PAYLOAD: {
        Fit fit = PlaceGeneric(aBlock, id, data, size, aFixedStride);
        if (fit == Fit::Placed) {
            aBlock.format = format;
            aBlock.lastData = std::max(aBlock.lastData, id);
        }
        return fit;
    }
    case FORMAT_MULTIPART: {
        std::optional<MultiPartData> d = DecodeMultiPartData(aPacket, &data, &size);
        if (!d || size == 0) return Fit::Misfit;
        if (!aBlock.leaderSeen) {
            aBlock.format = format;
            return Fit::NotYet;   // its part is told by the leader
        }
        if (d->partId >= aBlock.parts.size()) return Fit::Misfit;
        // The offset is the bytes' place in the block; they stay in their part.
        const PartInfo &part = aBlock.parts[d->partId];
        const uint64_t first = aBlock.partOffsets[d->partId];
        if (d->offset < first || d->offset - first > part.length || size > part.length - (d->offset - first))
            return Fit::Misfit;
        start = d->offset;
        break;
    }
    case FORMAT_GENDC: {
        std::optional<GenDCData> d = DecodeGenDCData(aPacket, &data, &size);
        // Holding less than it announces, it was cut short.
        if (!d || size == 0 || size < d->dataSize || d->destinationOffset > UINT64_MAX - size) return Fit::Misfit;
        start = d->destinationOffset;
        if (aBlock.leaderSeen && start >= aBlock.extent.most) return Fit::Misfit;
        break;
    }
    default:
        return Fit::Misfit;
    }
    aBlock.format = format;
    Write(aBlock, start, data, size);
    aBlock.lastData = std::max(aBlock.lastData, id);
    aBlock.furthestStart = std::max(aBlock.furthestStart, start);
    return Fit::Placed;
}

bool SameAsPlaced(const Block &aBlock, const Packet &aPacket)
{
    const Header &h = aPacket.header;
    if (h.format == FORMAT_LEADER) {
        std::optional<Leader> l = DecodeLeader(aPacket);
        if (h.packetId != 0 || !l || !aBlock.leaderSeen) return false;
        const Leader &a = aBlock.leader;
        if (l->payloadType != a.payloadType || l->fieldInfo != a.fieldInfo || l->timestamp != a.timestamp ||
            !SameImage(l->image, a.image) || l->payloadSize != a.payloadSize || l->genDCFlags != a.genDCFlags ||
            l->genDCDescriptorSize != a.genDCDescriptorSize || l->partCount != aBlock.parts.size())
            return false;
        for (uint32_t i = 0; i < l->partCount; ++i)
            if (!SamePart(l->Part(i), aBlock.parts[i])) return false;
        return true;
    }
    if (h.format == FORMAT_TRAILER) {
        std::optional<Trailer> t = DecodeTrailer(aPacket);
        const Trailer &a = aBlock.trailer;
        return aBlock.trailerSeen && h.packetId == aBlock.trailerId && t && t->payloadType == a.payloadType &&
               t->sizeY == a.sizeY && t->chunkPayloadLength == a.chunkPayloadLength &&
               t->chunkLayoutId == a.chunkLayoutId && t->partCount == a.partCount;
    }
    if (h.format != aBlock.format || h.packetId == 0 || (aBlock.trailerSeen && h.packetId >= aBlock.trailerId))
        return false;
    const uint8_t *data = aPacket.body;
    size_t size = aPacket.bodySize;
    uint64_t start = 0;
    if (h.format == FORMAT_PAYLOAD) {
        const uint32_t expected = h.packetId == aBlock.shortId ? aBlock.shortSize : aBlock.stride;
        if (size != expected) return false;
        start = uint64_t(h.packetId - 1) * aBlock.stride;
    } else if (h.format == FORMAT_MULTIPART) {
        // As PlaceData() reads it: the offset is the bytes' place in the
        // block, within their part.
        std::optional<MultiPartData> d = DecodeMultiPartData(aPacket, &data, &size);
        if (!d || d->partId >= aBlock.parts.size()) return false;
        const uint64_t first = aBlock.partOffsets[d->partId], length = aBlock.parts[d->partId].length;
        if (d->offset < first || d->offset - first > length || size > length - (d->offset - first)) return false;
        start = d->offset;
    } else if (h.format == FORMAT_GENDC) {
        std::optional<GenDCData> d = DecodeGenDCData(aPacket, &data, &size);
        if (!d || size < d->dataSize || d->destinationOffset > UINT64_MAX - size) return false;
        start = d->destinationOffset;
    } else {
        return false;
    }
    const uint64_t most = aBlock.leaderSeen ? aBlock.extent.most : kOpenEnded;
    if (start >= most) return false;
    const uint64_t capacity = aBlock.destination.data ? aBlock.destination.capacity : 0;
    // Compared as far as it was written: what the memory could not take
    // cannot be, and Write() keeps no padding past the leader's end there.
    if (start > capacity) return true;
    if (size > capacity - start) {
        if (most - start > capacity - start) return true;
        size = size_t(most - start);
    }
    return std::memcmp(aBlock.destination.data + start, data, size) == 0;
}

Expectation Landings::Expect(Block *aLast, uint32_t aFixedStride, uint32_t aMaxPackets, Landing *aLandings,
                             size_t aSlots, size_t aSlotSize)
{
    Expectation e;
    e.landings = Land(aLast, aFixedStride, aMaxPackets, aLandings, aSlots, aSlotSize);
    e.headerSize = mExpected.headerSize;
    const size_t settle = e.landings ? 0 : Settling(aLast);
    e.batch = std::min(aSlots, e.landings ? e.landings + (e.landings < aSlots ? 2 : 0) : settle ? settle : aSlots);
    return e;
}

size_t Landings::Land(Block *aLast, uint32_t aFixedStride, uint32_t aMaxPackets, Landing *aLandings, size_t aMax,
                      size_t aSlotSize)
{
    mExpected = Expected();
    Block *b = aLast;
    // Generic payload only, once two full packets (or the configuration)
    // have settled the block's stride: a lone packet may be the short last
    // one, come first, which moves when the next comes.
    if (!b || !b->active || b->format != FORMAT_PAYLOAD || b->shortId || b->broken || !b->stride ||
        (b->full < 2 && !aFixedStride) || !b->destination.data || b->trailerSeen ||
        HeaderSizeOf(b->extendedId) + b->stride > aSlotSize)
        return 0;
    const uint64_t end = std::min<uint64_t>(b->leaderSeen ? b->extent.most : kOpenEnded, b->destination.capacity);
    // Ids from Known() on have not come (nor are they in a gap).
    const uint32_t first = std::max<uint32_t>(b->gaps.Known(), 1);
    size_t count = 0;
    size_t lastSize = 0;
    for (; count < aMax; ++count) {
        const uint64_t id = uint64_t(first) + count;
        const uint64_t start = (id - 1) * b->stride;
        if (id >= aMaxPackets || start >= end) break;
        lastSize = size_t(std::min<uint64_t>(b->stride, end - start));
        aLandings[count] = Landing{b->destination.data + start, lastSize};
        if (lastSize < b->stride) {
            ++count;
            break;
        }
    }
    if (count)
        mExpected = Expected{b, b->id, b->extendedId, first, count, HeaderSizeOf(b->extendedId), aLandings[0].at,
                             b->stride, lastSize};
    return count;
}

bool Landings::Arrived(const Arrival &aArrival) const
{
    const Expected &e = mExpected;
    const size_t k = aArrival.landing;
    if (k >= e.count) return false;
    const size_t size = k + 1 == e.count ? e.lastSize : e.stride;
    if (aArrival.size != e.headerSize + size) return false;
    std::optional<Packet> packet = ParsePacket(aArrival.data, e.headerSize);
    return packet && !packet->bodySize && packet->header.format == FORMAT_PAYLOAD &&
           packet->header.extendedId == e.extendedId && packet->header.blockId == e.blockId &&
           packet->header.packetId == e.first + k && !IsUnavailable(packet->header.status) &&
           packet->header.status != STATUS_PACKET_NOT_YET_AVAILABLE;
}

bool Landings::LandsOn(const Arrival &aArrival, size_t &aLanding) const
{
    const Expected &e = mExpected;
    std::optional<Packet> packet = ParsePacket(aArrival.data, aArrival.size);
    if (!packet || packet->header.format != FORMAT_PAYLOAD || packet->header.extendedId != e.extendedId ||
        packet->header.blockId != e.blockId || packet->header.packetId < e.first ||
        packet->header.packetId - e.first >= e.count)
        return false;
    aLanding = packet->header.packetId - e.first;
    return true;
}

void Landings::Join(Arrival &aArrival) const
{
    const Expected &e = mExpected;
    const size_t k = aArrival.landing;
    if (k >= e.count || aArrival.size <= e.headerSize) return;
    const size_t size = k + 1 == e.count ? e.lastSize : e.stride;
    std::memcpy(aArrival.data + e.headerSize, e.at + k * e.stride, std::min(aArrival.size - e.headerSize, size));
}

void Landings::Sort(Arrival *aArrivals, size_t aCount) const
{
    // Placing a datagram writes into its block's memory, where others may
    // have landed: every one not where its landing put it is made whole
    // first, and so is one whose landing another will be placed over.
    for (size_t k = 0; k < aCount; ++k) {
        Arrival &a = aArrivals[k];
        a.inPlace = Arrived(a);
        if (!a.inPlace) Join(a);
    }
    for (size_t k = 0; k < aCount; ++k) {
        size_t over = kNoLanding;
        if (aArrivals[k].inPlace || !LandsOn(aArrivals[k], over)) continue;
        for (size_t m = 0; m < aCount; ++m) {
            Arrival &a = aArrivals[m];
            if (m != k && a.inPlace && a.landing == over) {
                a.inPlace = false;
                Join(a);
            }
        }
    }
}

Packet Landings::InPlace(const Arrival &aArrival) const
{
    const Expected &e = mExpected;
    // The header alone, and the payload where the landing put it.
    Packet packet = *ParsePacket(aArrival.data, e.headerSize);
    packet.body = e.at + aArrival.landing * e.stride;
    packet.bodySize = aArrival.size - e.headerSize;
    return packet;
}

void Landings::Leave(Arrival *aArrivals, size_t aFrom, size_t aCount)
{
    for (size_t k = aFrom; k < aCount; ++k) {
        Arrival &a = aArrivals[k];
        if (!a.inPlace) continue;
        a.inPlace = false;
        Join(a);
    }
    mExpected.block = nullptr;
}

} // namespace gvspreceive
} // namespace tarn
