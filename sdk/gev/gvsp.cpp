/*
 * Decodes and encodes the bodies of GVSP leader, trailer, multi-part and GenDC data packets, plus
 * test packets and the names of formats, payload types and statuses. A private Shape, chosen from
 * the payload type, picks the body layout, and the size, decode and encode functions all switch on
 * it so that they agree on where each field sits. Decoders only read the packet in place, and a
 * multi-part leader or trailer keeps its part table there for Part(i) to read later. Encoders
 * write the header with WriteHeader, zero the body, fill the fields their shape has, and give 0
 * when the caller's buffer is too small.
 */
#include "gev/gvsp.h"

#include <algorithm>
#include <cstring>

namespace tarn {
namespace gvsp {

using namespace detail;

namespace {

// Common leader and trailer prefix: reserved or field info, reserved or
// flags, then the payload type.
constexpr size_t kCommonLeader = 12;   // + timestamp
// The common trailer part is 2 reserved bytes then the payload type; the leader's adds the 8-byte
// timestamp at offset 4.
constexpr size_t kCommonTrailer = 4;

// Body layouts, not payload types: several types share one layout, and Chunk and Other carry only
// the common part in the leader.
enum class Shape { Image, Raw, Chunk, MultiPart, GenDC, Compressed, Other };

Shape ShapeOf(uint16_t aPayloadType)
{
    // Checked before the switch: 0x80E7 has the device-specific bit, so BasePayloadType gives it
    // back unchanged and no case would match it. Otherwise the chunk flag is dropped first, so
    // 0x4001 (image with chunks) becomes 0x0001 and maps to Image.
    if (aPayloadType == PAYLOAD_COMPRESSED) return Shape::Compressed;
    switch (BasePayloadType(aPayloadType)) {
    case PAYLOAD_IMAGE:
    case PAYLOAD_EXTENDED_CHUNK_OLD:
        return Shape::Image;
    case PAYLOAD_RAW:
        return Shape::Raw;
    case PAYLOAD_CHUNK:
        return Shape::Chunk;
    case PAYLOAD_MULTIPART:
        return Shape::MultiPart;
    case PAYLOAD_GENDC:
        return Shape::GenDC;
    default:
        return Shape::Other;
    }
}

} // namespace

size_t LeaderBodySize(const Leader &aLeader)
{
    switch (ShapeOf(aLeader.payloadType)) {
    case Shape::Image: return kCommonLeader + 24;
    case Shape::Raw: return kCommonLeader + 8;
    // Grows with the part count, e.g. 3 parts give 12 + 3 * 48 = 156 bytes.
    case Shape::MultiPart: return kCommonLeader + kPartLeaderSize * size_t(aLeader.partCount);
    case Shape::GenDC: return kCommonLeader + 16;
    case Shape::Compressed: return kCommonLeader + 20;
    case Shape::Chunk:
    case Shape::Other: break;
    }
    return kCommonLeader;
}

// Images and raw data (and kinds without fields of their own) report the
// chunks that follow them; the other kinds have no such fields.
static bool ChunkFields(uint16_t aPayloadType)
{
    Shape shape = ShapeOf(aPayloadType);
    // For example 0x4001 gives true, but 0x4004 gives false because a chunk payload puts its
    // length in its own trailer field instead.
    return HasChunks(aPayloadType) && (shape == Shape::Image || shape == Shape::Raw || shape == Shape::Other);
}

// Bytes of the trailer's own fields after the common part.
static size_t TrailerFields(Shape aShape)
{
    switch (aShape) {
    case Shape::Image:
    case Shape::Compressed:
    case Shape::Chunk:
    case Shape::GenDC:
        return 4;
    default:
        return 0;
    }
}

// Worked sizes: 0x0001 gives 4 + 4 = 8, 0x4001 gives 4 + 4 + 8 = 16, 0x4002 gives 4 + 0 + 8 = 12,
// and a multi-part trailer with 2 parts gives 4 + 2 * 16 = 36.
size_t TrailerBodySize(const Trailer &aTrailer)
{
    Shape shape = ShapeOf(aTrailer.payloadType);
    if (shape == Shape::MultiPart) return kCommonTrailer + kPartTrailerSize * size_t(aTrailer.partCount);
    return kCommonTrailer + TrailerFields(shape) + (ChunkFields(aTrailer.payloadType) ? 8 : 0);
}

PartInfo Leader::Part(uint32_t aIndex) const
{
    PartInfo p;
    // An index out of range, or a leader that is not multi-part, gives an all-zero PartInfo rather
    // than reading outside the table. partTable points into the received packet, so this is valid
    // only while that buffer lives.
    if (!partTable || aIndex >= partCount) return p;
    const uint8_t *q = partTable + size_t(aIndex) * kPartLeaderSize;
    p.dataType = Get16(q);
    p.length = Get48(q + 2);
    p.dataFormat = Get32(q + 8);
    p.sourceId = q[14];
    // Only the low five bits of byte 15 hold the zone count; the rest are masked off here and
    // again when encoding.
    p.additionalZones = q[15] & 0x1F;
    p.zoneDirections = Get32(q + 16);
    p.dataPurposeId = Get16(q + 20);
    p.regionId = Get16(q + 22);
    for (int k = 0; k < 6; ++k) p.specific[k] = Get32(q + 24 + 4 * k);
    return p;
}

PartTrailer Trailer::Part(uint32_t aIndex) const
{
    PartTrailer p;
    if (!partTable || aIndex >= partCount) return p;
    const uint8_t *q = partTable + size_t(aIndex) * kPartTrailerSize;
    p.dataType = Get16(q);
    p.length = Get48(q + 2);
    p.sizeY = Get32(q + 8);
    return p;
}

std::optional<Leader> DecodeLeader(const Packet &aPacket)
{
    const uint8_t *b = aPacket.body;
    size_t n = aPacket.bodySize;
    if (aPacket.header.format != FORMAT_LEADER || !b || n < kCommonLeader) return std::nullopt;
    Leader l;
    l.payloadType = Get16(b + 2);
    l.timestamp = Get64(b + 4);
    Shape shape = ShapeOf(l.payloadType);
    // The multi-part size check is skipped on purpose: the count comes from the length, so n = 12
    // + 100 gives 2 parts and ignores the last 4 bytes. If there are no whole entries, partTable
    // stays null.
    if (shape == Shape::MultiPart) {
        // The part count follows from the length: trailing bytes that do
        // not make a whole entry (Ethernet padding) are not a part.
        l.partCount = uint32_t((n - kCommonLeader) / kPartLeaderSize);
        l.partTable = l.partCount ? b + kCommonLeader : nullptr;
        return l;
    }
    // The size can only be checked after the payload type is read, because it picks the layout.
    if (n < LeaderBodySize(l)) return std::nullopt;
    const uint8_t *q = b + kCommonLeader;
    switch (shape) {
    case Shape::Image:
        // fieldInfo is taken only for images; in other leaders byte 0 is reserved.
        l.fieldInfo = b[0];
        l.image.pixelFormat = Get32(q);
        l.image.sizeX = Get32(q + 4);
        l.image.sizeY = Get32(q + 8);
        l.image.offsetX = Get32(q + 12);
        l.image.offsetY = Get32(q + 16);
        l.image.paddingX = Get16(q + 20);
        l.image.paddingY = Get16(q + 22);
        break;
    case Shape::Raw:
        l.payloadSize = Get64(q);
        break;
    case Shape::GenDC:
        l.payloadSize = Get64(q);
        l.genDCFlags = q[8];
        l.genDCDescriptorSize = Get32(q + 12);
        break;
    case Shape::Compressed:
        l.image.pixelFormat = Get32(q);
        l.image.sizeX = Get32(q + 4);
        l.image.sizeY = Get32(q + 8);
        l.payloadSize = Get64(q + 12);
        break;
    default:
        break;
    }
    return l;
}

std::optional<Trailer> DecodeTrailer(const Packet &aPacket)
{
    const uint8_t *b = aPacket.body;
    size_t n = aPacket.bodySize;
    if (aPacket.header.format != FORMAT_TRAILER || !b || n < kCommonTrailer) return std::nullopt;
    Trailer t;
    t.payloadType = Get16(b + 2);
    Shape shape = ShapeOf(t.payloadType);
    if (shape == Shape::MultiPart) {
        t.partCount = uint32_t((n - kCommonTrailer) / kPartTrailerSize);
        t.partTable = t.partCount ? b + kCommonTrailer : nullptr;
        return t;
    }
    // Same order as DecodeLeader: the payload type first, then the length its shape needs.
    if (n < TrailerBodySize(t)) return std::nullopt;
    const uint8_t *q = b + kCommonTrailer;
    // An image or compressed trailer's first own field is sizeY, a chunk trailer's is the chunk
    // payload length. The chunk fields then follow after TrailerFields bytes, which is 0 for raw
    // and other shapes, so they start right after the common part.
    if (shape == Shape::Image || shape == Shape::Compressed) t.sizeY = Get32(q);
    if (shape == Shape::Chunk) t.chunkPayloadLength = Get32(q);
    q += TrailerFields(shape);
    if (ChunkFields(t.payloadType)) {
        t.chunkPayloadLength = Get32(q);
        t.chunkLayoutId = Get32(q + 4);
    }
    return t;
}

std::optional<MultiPartData> DecodeMultiPartData(const Packet &aPacket, const uint8_t **aData, size_t *aSize)
{
    if (aPacket.header.format != FORMAT_MULTIPART || !aPacket.body || aPacket.bodySize < kMultiPartPayloadHeader)
        return std::nullopt;
    const uint8_t *b = aPacket.body;
    MultiPartData d;
    d.partId = b[0];
    d.zoneInfo = b[1];
    d.offset = Get48(b + 2);
    // Both outputs are optional. The data is the rest of the body and may be empty when the packet
    // is exactly the prefix.
    if (aData) *aData = b + kMultiPartPayloadHeader;
    if (aSize) *aSize = aPacket.bodySize - kMultiPartPayloadHeader;
    return d;
}

std::optional<GenDCData> DecodeGenDCData(const Packet &aPacket, const uint8_t **aData, size_t *aSize)
{
    if (aPacket.header.format != FORMAT_GENDC || !aPacket.body || aPacket.bodySize < kGenDCPayloadHeader)
        return std::nullopt;
    const uint8_t *b = aPacket.body;
    GenDCData d;
    d.dataSize = Get32(b);
    d.destinationOffset = Get64(b + 4);
    d.dataFlags = b[12];
    d.flowFlags = b[13];
    d.flowId = Get16(b + 14);
    // The data is what the packet holds, never more than it announces.
    size_t held = aPacket.bodySize - kGenDCPayloadHeader;
    if (aData) *aData = b + kGenDCPayloadHeader;
    // For example dataSize 1000 in a body holding 600 data bytes gives 600, and dataSize 200 gives
    // 200 with any padding left out.
    if (aSize) *aSize = d.dataSize < held ? d.dataSize : held;
    return d;
}

size_t EncodeLeader(const Header &aHeader, const Leader &aLeader, const PartInfo *aParts, uint8_t *aOut,
                    size_t aCapacity)
{
    Header h = aHeader;
    h.format = FORMAT_LEADER;
    size_t header = HeaderSizeOf(h.extendedId);
    size_t body = LeaderBodySize(aLeader);
    // A multi-part leader with parts needs the caller's table; other shapes never read aParts, so
    // null is fine there.
    if (aLeader.partCount && !aParts && ShapeOf(aLeader.payloadType) == Shape::MultiPart) return 0;
    if (!aOut || aCapacity < header + body || !WriteHeader(h, aOut, aCapacity)) return 0;
    uint8_t *b = aOut + header;
    // Zeroing first leaves reserved bytes, and any field the shape does not write, at 0, e.g.
    // GenDC bytes 9 to 11.
    std::memset(b, 0, body);
    Shape shape = ShapeOf(aLeader.payloadType);
    // With extended ids, a multi-part leader's header also carries the
    // number of parts (the last byte before the block id), where receivers
    // such as Wireshark's dissector read it; a leader without it shows no
    // parts there.
    if (h.extendedId && shape == Shape::MultiPart) aOut[7] = uint8_t(std::min<uint32_t>(aLeader.partCount, 0xFF));
    if (shape == Shape::Image) b[0] = aLeader.fieldInfo;
    Put16(b + 2, aLeader.payloadType);
    Put64(b + 4, aLeader.timestamp);
    uint8_t *q = b + kCommonLeader;
    switch (shape) {
    case Shape::Image:
        Put32(q, aLeader.image.pixelFormat);
        Put32(q + 4, aLeader.image.sizeX);
        Put32(q + 8, aLeader.image.sizeY);
        Put32(q + 12, aLeader.image.offsetX);
        Put32(q + 16, aLeader.image.offsetY);
        Put16(q + 20, aLeader.image.paddingX);
        Put16(q + 22, aLeader.image.paddingY);
        break;
    case Shape::Raw:
        Put64(q, aLeader.payloadSize);
        break;
    case Shape::GenDC:
        Put64(q, aLeader.payloadSize);
        q[8] = aLeader.genDCFlags;
        Put32(q + 12, aLeader.genDCDescriptorSize);
        break;
    case Shape::Compressed:
        Put32(q, aLeader.image.pixelFormat);
        Put32(q + 4, aLeader.image.sizeX);
        Put32(q + 8, aLeader.image.sizeY);
        Put64(q + 12, aLeader.payloadSize);
        break;
    case Shape::MultiPart:
        for (uint32_t i = 0; i < aLeader.partCount; ++i, q += kPartLeaderSize) {
            const PartInfo &p = aParts[i];
            Put16(q, p.dataType);
            Put48(q + 2, p.length);
            Put32(q + 8, p.dataFormat);
            q[14] = p.sourceId;
            q[15] = p.additionalZones & 0x1F;
            Put32(q + 16, p.zoneDirections);
            Put16(q + 20, p.dataPurposeId);
            Put16(q + 22, p.regionId);
            for (int k = 0; k < 6; ++k) Put32(q + 24 + 4 * k, p.specific[k]);
        }
        break;
    default:
        break;
    }
    return header + body;
}

size_t EncodeTrailer(const Header &aHeader, const Trailer &aTrailer, const PartTrailer *aParts, uint8_t *aOut,
                     size_t aCapacity)
{
    Header h = aHeader;
    h.format = FORMAT_TRAILER;
    size_t header = HeaderSizeOf(h.extendedId);
    size_t body = TrailerBodySize(aTrailer);
    Shape shape = ShapeOf(aTrailer.payloadType);
    // Same rule as EncodeLeader: only a multi-part trailer that has parts needs aParts.
    if (aTrailer.partCount && !aParts && shape == Shape::MultiPart) return 0;
    if (!aOut || aCapacity < header + body || !WriteHeader(h, aOut, aCapacity)) return 0;
    uint8_t *b = aOut + header;
    std::memset(b, 0, body);
    Put16(b + 2, aTrailer.payloadType);
    uint8_t *q = b + kCommonTrailer;
    if (shape == Shape::MultiPart) {
        for (uint32_t i = 0; i < aTrailer.partCount; ++i, q += kPartTrailerSize) {
            Put16(q, aParts[i].dataType);
            Put48(q + 2, aParts[i].length);
            Put32(q + 8, aParts[i].sizeY);
        }
        return header + body;
    }
    if (shape == Shape::Image || shape == Shape::Compressed) Put32(q, aTrailer.sizeY);
    if (shape == Shape::Chunk) Put32(q, aTrailer.chunkPayloadLength);
    q += TrailerFields(shape);
    // For a chunk payload, ChunkFields is false, so the length written above is the only one; for
    // an image with chunks, these 8 bytes follow sizeY.
    if (ChunkFields(aTrailer.payloadType)) {
        Put32(q, aTrailer.chunkPayloadLength);
        Put32(q + 4, aTrailer.chunkLayoutId);
    }
    return header + body;
}

size_t EncodeTestPacket(uint8_t *aOut, size_t aSize)
{
    Header h;
    h.format = FORMAT_PAYLOAD;
    // The header stays standard (not extended), so the pattern starts at byte kHeaderSize.
    h.blockId = kTestBlockId;
    if (!WriteHeader(h, aOut, aSize)) return 0;
    // The register starts from the same seed on every call, so every test packet of a given size
    // carries the same bytes and a receiver can regenerate them to compare. Each step puts the XOR
    // of bits 0, 2, 3 and 5 into bit 15 and shifts right.
    uint16_t lfsr = 0xACE1;
    for (size_t k = kHeaderSize; k < aSize; ++k) {
        aOut[k] = uint8_t(lfsr);
        uint16_t bit = uint16_t(((lfsr >> 0) ^ (lfsr >> 2) ^ (lfsr >> 3) ^ (lfsr >> 5)) & 1);
        lfsr = uint16_t((lfsr >> 1) | (bit << 15));
    }
    // When aSize is below the header size, WriteHeader fails and 0 is returned above.
    return aSize;
}

bool IsTestPacket(const Packet &aPacket)
{
    // Only header fields are compared; the pattern and the length are left for the caller to
    // check.
    return aPacket.header.blockId == kTestBlockId && aPacket.header.packetId == 0 &&
           aPacket.header.format == FORMAT_PAYLOAD;
}

const char *FormatName(uint8_t aFormat)
{
    switch (aFormat) {
    case FORMAT_LEADER: return "LEADER";
    case FORMAT_TRAILER: return "TRAILER";
    case FORMAT_PAYLOAD: return "PAYLOAD";
    case FORMAT_ALLIN: return "ALLIN";
    case FORMAT_H264: return "H264";
    case FORMAT_MULTIZONE: return "MULTIZONE";
    case FORMAT_MULTIPART: return "MULTIPART";
    case FORMAT_GENDC: return "GENDC";
    }
    // Unknown formats give null, so a caller must check before printing.
    return nullptr;
}

const char *PayloadTypeName(uint16_t aPayloadType)
{
    if (aPayloadType == PAYLOAD_COMPRESSED) return "COMPRESSED";
    // The chunk flag is stripped first, so 0x4001 is named "IMAGE"; any other device-specific type
    // gives null.
    switch (BasePayloadType(aPayloadType)) {
    case PAYLOAD_IMAGE: return "IMAGE";
    case PAYLOAD_RAW: return "RAW";
    case PAYLOAD_FILE: return "FILE";
    case PAYLOAD_CHUNK: return "CHUNK";
    case PAYLOAD_EXTENDED_CHUNK_OLD: return "EXTENDED_CHUNK";
    case PAYLOAD_JPEG: return "JPEG";
    case PAYLOAD_JPEG2000: return "JPEG2000";
    case PAYLOAD_H264: return "H264";
    case PAYLOAD_MULTIZONE: return "MULTIZONE";
    case PAYLOAD_MULTIPART: return "MULTIPART";
    case PAYLOAD_GENDC: return "GENDC";
    }
    return nullptr;
}

const char *StatusName(uint16_t aStatus)
{
    // Only statuses from this stream header set are named; GVCP acknowledge codes such as 0x8001
    // give null.
    switch (aStatus) {
    case STATUS_SUCCESS: return "SUCCESS";
    case STATUS_PACKET_RESEND: return "PACKET_RESEND";
    case STATUS_PACKET_UNAVAILABLE: return "PACKET_UNAVAILABLE";
    case STATUS_DATA_OVERRUN: return "DATA_OVERRUN";
    case STATUS_PACKET_NOT_YET_AVAILABLE: return "PACKET_NOT_YET_AVAILABLE";
    case STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY: return "PACKET_AND_PREV_REMOVED_FROM_MEMORY";
    case STATUS_PACKET_REMOVED_FROM_MEMORY: return "PACKET_REMOVED_FROM_MEMORY";
    }
    return nullptr;
}

} // namespace gvsp
} // namespace tarn
