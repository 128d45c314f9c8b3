/*
 * Tests the GVSP stream codec and the Packetizer that splits a block into a leader, data packets
 * and a trailer. It covers header layout with standard and extended ids, leader and trailer
 * encodings for each payload kind, the test packet, block id wrap-around, and the text of
 * DissectGvsp. ParsePacket comes first and yields a header and body. DecodeLeader, DecodeTrailer
 * or DecodeMultiPartData then read the body. Truncation loops copy each prefix into an exact-size
 * heap block, so reads past its end are caught, and blocks come from the gvsp_blocks.h helpers.
 */
#include "gev/dissect.h"
#include "gvsp_blocks.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tarn::gvsp;
using namespace gvsptest;

namespace {

// Encodes into a 2048-byte buffer and shrinks it to the returned length; a refused encode leaves
// an empty vector.
std::vector<uint8_t> Encode(size_t (*aEncode)(const Header &, const Leader &, const PartInfo *, uint8_t *, size_t),
                            const Header &aHeader, const Leader &aLeader, const PartInfo *aParts = nullptr)
{
    std::vector<uint8_t> out(2048);
    out.resize(aEncode(aHeader, aLeader, aParts, out.data(), out.size()));
    return out;
}

std::optional<Packet> Parse(const std::vector<uint8_t> &aBytes) { return ParsePacket(aBytes.data(), aBytes.size()); }

// Reads a big-endian 32-bit value from four bytes.
uint32_t Be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// ---- Header and field layout

TEST(GvspHeader, StandardAndExtendedIdsSitWhereReceiversLookForThem)
{
    Header h;
    h.status = STATUS_PACKET_RESEND;
    h.blockId = 0xBEEF;
    h.packetId = 0x123456;
    h.format = FORMAT_PAYLOAD;
    uint8_t out[32] = {};
    ASSERT_EQ(WriteHeader(h, out, sizeof out), kHeaderSize);
    // In the standard layout the status is in bytes 0-1, the 16-bit block id in 2-3, the format in
    // byte 4 and the 24-bit packet id in 5-7.
    const uint8_t standard[8] = {0x01, 0x00, 0xBE, 0xEF, 0x03, 0x12, 0x34, 0x56};
    EXPECT_EQ(0, std::memcmp(out, standard, 8));

    h.extendedId = true;
    h.flags = FLAG_PACKET_RESEND;
    h.blockId = 0x0102030405060708ull;
    h.packetId = 0x89ABCDEF;
    ASSERT_EQ(WriteHeader(h, out, sizeof out), kExtendedHeaderSize);
    // With extended ids, byte 4 changes and bytes 2-3 no longer hold the block id. The 64-bit
    // block id moves to bytes 8-15 and the 32-bit packet id to 16-19, both big-endian.
    EXPECT_EQ(out[4], 0x83);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0x01);
    EXPECT_EQ(Be32(out + 8), 0x01020304u);
    EXPECT_EQ(Be32(out + 12), 0x05060708u);
    EXPECT_EQ(Be32(out + 16), 0x89ABCDEFu);

    auto p = ParsePacket(out, kExtendedHeaderSize);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->header.extendedId);
    EXPECT_EQ(p->header.blockId, 0x0102030405060708ull);
    EXPECT_EQ(p->header.packetId, 0x89ABCDEFu);
    EXPECT_EQ(p->header.flags, FLAG_PACKET_RESEND);
    EXPECT_EQ(p->bodySize, 0u);
    // An extended header cut to a standard one's size is not a packet.
    EXPECT_FALSE(ParsePacket(out, kExtendedHeaderSize - 1));
    EXPECT_FALSE(ParsePacket(out, kHeaderSize - 1));

    // Ids that do not fit the standard fields are refused, not cut.
    Header wide;
    wide.blockId = 0x10000;
    // A block id of 0x10000 needs 17 bits, so writing returns 0.
    EXPECT_EQ(WriteHeader(wide, out, sizeof out), 0u);
    wide.blockId = 1;
    wide.packetId = 0x1000000;
    // A packet id of 0x1000000 needs 25 bits, so it is refused the same way.
    EXPECT_EQ(WriteHeader(wide, out, sizeof out), 0u);
    // A buffer one byte short of a header is also refused with 0.
    EXPECT_EQ(WriteHeader(Header(), out, kHeaderSize - 1), 0u);
}

TEST(GvspLeader, AMultiPartLeaderWithExtendedIdsCountsItsPartsInItsHeader)
{
    PartInfo parts[3];
    for (PartInfo &p : parts) p.length = 10;
    Leader l;
    l.payloadType = PAYLOAD_MULTIPART;
    l.partCount = 3;
    Header h;
    h.blockId = 5;
    h.extendedId = true;
    auto bytes = Encode(EncodeLeader, h, l, parts);
    // The extended header, 12 bytes of multi-part leader fields, and one part leader per part.
    ASSERT_EQ(bytes.size(), kExtendedHeaderSize + 12 + 3 * kPartLeaderSize);
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(bytes[6], 0);
    // With extended ids, bytes 5-7 carry the part count, 3.
    EXPECT_EQ(bytes[7], 3);
    EXPECT_EQ(DecodeLeader(*Parse(bytes))->partCount, 3u);
    // Standard ids have the packet id there.
    h.extendedId = false;
    bytes = Encode(EncodeLeader, h, l, parts);
    EXPECT_EQ(bytes[7], 0);
}

TEST(GvspLeader, ImageFieldsAtTheirOffsetsAndBack)
{
    Header h;
    h.blockId = 9;
    Leader l;
    l.payloadType = PAYLOAD_IMAGE | PAYLOAD_CHUNK_FLAG;
    l.fieldInfo = 0x12;
    l.timestamp = 0x1122334455667788ull;
    l.image = ImageInfo{0x01100003, 640, 480, 16, 8, 4, 2};
    auto bytes = Encode(EncodeLeader, h, l);
    // An image leader body takes 36 bytes.
    ASSERT_EQ(bytes.size(), kHeaderSize + 36);
    const uint8_t *b = bytes.data() + kHeaderSize;
    EXPECT_EQ(b[0], 0x12);
    // Bytes 2-3 hold the payload type, chunk flag included. The timestamp is split into high and
    // low halves at offsets 4 and 8.
    EXPECT_EQ((b[2] << 8) | b[3], 0x4001);
    EXPECT_EQ(Be32(b + 4), 0x11223344u);
    EXPECT_EQ(Be32(b + 12), 0x01100003u);
    EXPECT_EQ(Be32(b + 16), 640u);
    EXPECT_EQ(Be32(b + 20), 480u);
    EXPECT_EQ(Be32(b + 24), 16u);
    EXPECT_EQ(Be32(b + 28), 8u);
    EXPECT_EQ((b[32] << 8) | b[33], 4);
    EXPECT_EQ((b[34] << 8) | b[35], 2);

    auto back = DecodeLeader(*Parse(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->payloadType, l.payloadType);
    EXPECT_EQ(back->timestamp, l.timestamp);
    EXPECT_EQ(back->fieldInfo, 0x12);
    EXPECT_EQ(back->image.sizeX, 640u);
    EXPECT_EQ(back->image.sizeY, 480u);
    EXPECT_EQ(back->image.offsetX, 16u);
    EXPECT_EQ(back->image.offsetY, 8u);
    EXPECT_EQ(back->image.paddingX, 4);
    EXPECT_EQ(back->image.paddingY, 2);
    EXPECT_EQ(back->image.pixelFormat, 0x01100003u);
}

TEST(GvspLeader, EveryPayloadKindRoundTripsAndEveryTruncationIsRefused)
{
    PartInfo parts[2];
    parts[0].dataType = 1;
    // The part length needs more than 32 bits, so the round trip checks the full width.
    parts[0].length = 0x123456789ABull;
    parts[0].dataFormat = 0x01080001;
    parts[0].sourceId = 3;
    parts[0].dataPurposeId = 7;
    parts[0].regionId = 9;
    parts[0].specific[0] = 100;
    parts[0].specific[1] = 50;
    parts[1].dataType = 2;
    parts[1].length = 5;

    // One leader for each of raw, GenDC, multi-part, compressed and chunk payloads.
    std::vector<Leader> leaders(5);
    leaders[0].payloadType = PAYLOAD_RAW;
    leaders[0].payloadSize = 0x0102030405ull;
    leaders[1].payloadType = PAYLOAD_GENDC;
    leaders[1].payloadSize = 777;
    leaders[1].genDCFlags = GENDC_PRELIMINARY_DESCRIPTOR;
    leaders[1].genDCDescriptorSize = 160;
    leaders[2].payloadType = PAYLOAD_MULTIPART;
    leaders[2].partCount = 2;
    leaders[3].payloadType = PAYLOAD_COMPRESSED;
    leaders[3].image.sizeX = 33;
    leaders[3].image.sizeY = 44;
    leaders[3].image.pixelFormat = 0x01080001;
    leaders[3].payloadSize = 999;
    leaders[4].payloadType = PAYLOAD_CHUNK;

    for (bool extended : {false, true}) {
        for (const Leader &l : leaders) {
            Header h;
            h.extendedId = extended;
            h.blockId = 3;
            auto bytes = Encode(EncodeLeader, h, l, parts);
            ASSERT_FALSE(bytes.empty());
            auto back = DecodeLeader(*Parse(bytes));
            ASSERT_TRUE(back) << l.payloadType;
            EXPECT_EQ(back->payloadType, l.payloadType);
            EXPECT_EQ(back->payloadSize, l.payloadSize);
            EXPECT_EQ(back->genDCFlags, l.genDCFlags);
            EXPECT_EQ(back->genDCDescriptorSize, l.genDCDescriptorSize);
            EXPECT_EQ(back->partCount, l.partCount);
            EXPECT_EQ(back->image.sizeX, l.image.sizeX);
            EXPECT_EQ(back->image.sizeY, l.image.sizeY);
            // Only the multi-part leader has parts to check.
            if (l.partCount) {
                PartInfo p = back->Part(0);
                EXPECT_EQ(p.length, parts[0].length);
                EXPECT_EQ(p.dataFormat, parts[0].dataFormat);
                EXPECT_EQ(p.sourceId, 3);
                EXPECT_EQ(p.dataPurposeId, 7);
                EXPECT_EQ(p.regionId, 9);
                EXPECT_EQ(p.Image().sizeX, 100u);
                EXPECT_EQ(p.Image().sizeY, 50u);
                EXPECT_EQ(back->Part(1).dataType, 2);
                EXPECT_EQ(back->Part(2).length, 0u);   // beyond the table: empty
            }
            // Cut anywhere, an exact-size copy decodes to nothing or to a
            // leader with fewer whole parts: never a read past its end.
            for (size_t n = 0; n < bytes.size(); ++n) {
                std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
                std::memcpy(copy.get(), bytes.data(), n);
                auto p = ParsePacket(copy.get(), n);
                if (!p) continue;
                auto cut = DecodeLeader(*p);
                // A cut multi-part leader may still decode with fewer whole parts. Reading its
                // last part must stay inside the copy.
                if (cut && cut->partCount) {
                    EXPECT_LT(cut->partCount, l.partCount);
                    cut->Part(cut->partCount - 1);
                } else if (l.payloadType != PAYLOAD_MULTIPART && l.payloadType != PAYLOAD_CHUNK) {
                    EXPECT_FALSE(cut) << "payload " << l.payloadType << " cut to " << n;
                }
                std::string line = tarn::gev::DissectGvsp(copy.get(), n);
                // rfind with position 0 only matches at the start, so this checks the line begins
                // with "GVSP".
                EXPECT_EQ(line.rfind("GVSP", 0), 0u);
            }
        }
    }
}

TEST(GvspTrailer, ChunkFieldsFollowTheLinesOnlyWithTheChunkFlag)
{
    Header h;
    h.blockId = 1;
    h.packetId = 5;
    Trailer t;
    t.payloadType = PAYLOAD_IMAGE;
    t.sizeY = 480;
    // The chunk fields are set here, but without the chunk flag they must not be written.
    t.chunkPayloadLength = 64;
    t.chunkLayoutId = 0xABCD;
    std::vector<uint8_t> out(64);
    out.resize(EncodeTrailer(h, t, nullptr, out.data(), out.size()));
    // The body is 8 bytes without chunk data and 16 with it; sizeY sits at body offset 4.
    ASSERT_EQ(out.size(), kHeaderSize + 8);
    EXPECT_EQ(Be32(out.data() + kHeaderSize + 4), 480u);

    t.payloadType = PAYLOAD_IMAGE | PAYLOAD_CHUNK_FLAG;
    out.assign(64, 0);
    out.resize(EncodeTrailer(h, t, nullptr, out.data(), out.size()));
    ASSERT_EQ(out.size(), kHeaderSize + 16);
    EXPECT_EQ(Be32(out.data() + kHeaderSize + 8), 64u);
    EXPECT_EQ(Be32(out.data() + kHeaderSize + 12), 0xABCDu);
    auto back = DecodeTrailer(*Parse(out));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sizeY, 480u);
    EXPECT_EQ(back->chunkPayloadLength, 64u);
    EXPECT_EQ(back->chunkLayoutId, 0xABCDu);
    // One byte short of the chunk fields, the trailer is refused.
    out.pop_back();
    EXPECT_FALSE(DecodeTrailer(*Parse(out)));
    // A leader is no trailer.
    auto asLeader = Parse(out);
    // Only the format changes, yet DecodeTrailer refuses the packet.
    asLeader->header.format = FORMAT_LEADER;
    EXPECT_FALSE(DecodeTrailer(*asLeader));
}

TEST(GvspTrailer, EveryPayloadKindFitsItsOwnSizeAndEveryTruncationIsRefused)
{
    PartTrailer parts[2];
    parts[0].dataType = 1;
    parts[0].length = 77;
    parts[0].sizeY = 7;
    // 0x9000 and 0x000F with the chunk flag are payload types with no named constant, so the
    // encoder and decoder must still agree on them.
    const uint16_t kinds[] = {PAYLOAD_IMAGE, PAYLOAD_IMAGE | PAYLOAD_CHUNK_FLAG, PAYLOAD_RAW,
                              PAYLOAD_RAW | PAYLOAD_CHUNK_FLAG, PAYLOAD_CHUNK, PAYLOAD_GENDC,
                              PAYLOAD_GENDC | PAYLOAD_CHUNK_FLAG, PAYLOAD_MULTIPART, PAYLOAD_COMPRESSED, 0x9000,
                              0x000F | PAYLOAD_CHUNK_FLAG};
    for (bool extended : {false, true}) {
        for (uint16_t kind : kinds) {
            Header h;
            h.extendedId = extended;
            h.blockId = 2;
            h.packetId = 9;
            Trailer t;
            t.payloadType = kind;
            t.sizeY = 480;
            t.chunkPayloadLength = 24;
            t.chunkLayoutId = 5;
            // Only the multi-part trailer carries part trailers.
            t.partCount = kind == PAYLOAD_MULTIPART ? 2 : 0;
            // Memory of exactly the size the trailer says it takes: writing
            // past it is caught by AddressSanitizer.
            size_t size = HeaderSizeOf(extended) + TrailerBodySize(t);
            std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
            ASSERT_EQ(EncodeTrailer(h, t, parts, exact.get(), size), size) << kind;
            // One byte short of its own size, the encoder writes nothing and returns 0.
            EXPECT_EQ(EncodeTrailer(h, t, parts, exact.get(), size - 1), 0u) << kind;
            auto back = DecodeTrailer(*ParsePacket(exact.get(), size));
            ASSERT_TRUE(back) << kind;
            EXPECT_EQ(back->payloadType, kind);
            // Chunk length round-trips for image, raw, the unnamed type with the chunk flag, and
            // pure chunk payloads. GenDC with the flag reads back 0.
            bool chunks = kind == (PAYLOAD_IMAGE | PAYLOAD_CHUNK_FLAG) || kind == (PAYLOAD_RAW | PAYLOAD_CHUNK_FLAG) ||
                          kind == (0x000F | PAYLOAD_CHUNK_FLAG) || kind == PAYLOAD_CHUNK;
            EXPECT_EQ(back->chunkPayloadLength, chunks ? 24u : 0u) << kind;
            for (size_t n = 0; n < size; ++n) {
                std::unique_ptr<uint8_t[]> cut(new uint8_t[n ? n : 1]);
                std::memcpy(cut.get(), exact.get(), n);
                auto p = ParsePacket(cut.get(), n);
                if (!p) continue;
                auto shorter = DecodeTrailer(*p);
                // A cut multi-part trailer may still decode, but only with fewer than its 2 parts.
                if (kind == PAYLOAD_MULTIPART) EXPECT_TRUE(!shorter || shorter->partCount < 2);
                else EXPECT_FALSE(shorter) << kind << " cut to " << n;
                // The line is not checked; the call only has to stay within the n bytes.
                tarn::gev::DissectGvsp(cut.get(), n);
            }
        }
    }
}

TEST(GvspTestPacket, RecognisedByBlockZeroAndFilledWholly)
{
    std::vector<uint8_t> out(576);
    // The test packet fills the whole 576-byte buffer.
    ASSERT_EQ(EncodeTestPacket(out.data(), out.size()), out.size());
    auto p = Parse(out);
    ASSERT_TRUE(p);
    EXPECT_TRUE(IsTestPacket(*p));
    // Neighbouring bytes differ, so the body is not one repeated value.
    EXPECT_NE(out[100], out[101]);
    EXPECT_EQ(tarn::gev::DissectGvsp(out.data(), out.size()), "GVSP TEST 576 bytes");
    // Block id 0 is what marks a test packet; id 1 does not.
    p->header.blockId = 1;
    EXPECT_FALSE(IsTestPacket(*p));
}

// ---- Block ids

TEST(GvspBlockIds, BothKindsWrapPastZeroAndStayOrdered)
{
    // Standard ids skip 0 on wrap, so 0xFFFF is followed by 1. Extended ids are followed by 1
    // after UINT64_MAX.
    EXPECT_EQ(NextBlockId(0xFFFF, false), 1u);
    EXPECT_EQ(NextBlockId(7, false), 8u);
    EXPECT_EQ(NextBlockId(0xFFFF, true), 0x10000u);
    EXPECT_EQ(NextBlockId(UINT64_MAX, true), 1u);
    struct Case {
        uint64_t id, reference;
        bool extended;
        int64_t distance;
    };
    // Distances are signed and skip 0. From 0xFFFE to 3 takes 4 steps (0xFFFF, 1, 2, 3). A
    // standard id more than half the 0xFFFF-id cycle ahead counts as behind: 0x9000 from 1 gives
    // 0x9000 - 1 - 0xFFFF = -0x7000.
    const Case cases[] = {
        {1, 0xFFFF, false, 1},
        {3, 0xFFFE, false, 4},
        {0xFFFF, 1, false, -1},
        {5, 5, false, 0},
        {0x7000, 1, false, 0x6FFF},
        {0x9000, 1, false, 0x9000 - 1 - 0xFFFF},
        {0x100000000ull, 0xFFFFFFFFull, true, 1},
        {1, UINT64_MAX, true, 1},
        {3, UINT64_MAX - 1, true, 4},
        {UINT64_MAX, 2, true, -2},
        {5, 9, true, -4},
        {uint64_t(1) << 62, 1, true, (int64_t(1) << 62) - 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BlockDistance(c.id, c.reference, c.extended), c.distance) << c.id << " from " << c.reference;
        // Each step forward is one block, whatever the wrap.
        EXPECT_EQ(BlockDistance(NextBlockId(c.id, c.extended), c.reference, c.extended), c.distance + 1) << c.id;
        // An id is newer exactly when its distance is positive.
        EXPECT_EQ(IsNewerBlock(c.id, c.reference, c.extended), c.distance > 0) << c.id;
    }
}

// ---- Packetizer

TEST(GvspPacketizer, AMultiPartDataPacketAddressesItsBytesWithinTheBlock)
{
    // As receivers of other makers read it: part 1's bytes follow part 0's.
    auto a = Pattern(3000, 5), b = Pattern(2000, 6);
    // TwoParts keeps pointers into a and b, so both must outlive it.
    TwoParts mp(a, b);
    for (bool extended : {false, true}) {
        Packetizer p;
        ASSERT_TRUE(p.Start(mp.source, 7, 1400, extended));
        std::vector<uint8_t> joined(a.size() + b.size());
        // Id 0 is the leader and PacketCount() - 1 the trailer, so only the ids between carry
        // data.
        for (uint32_t id = 1; id + 1 < p.PacketCount(); ++id) {
            std::vector<uint8_t> out(1400);
            out.resize(p.Write(id, out.data(), out.size()));
            const uint8_t *bytes = nullptr;
            size_t size = 0;
            auto d = DecodeMultiPartData(*ParsePacket(out.data(), out.size()), &bytes, &size);
            ASSERT_TRUE(d);
            // The offset counts from the start of the whole block, across both parts.
            ASSERT_LE(d->offset + size, joined.size());
            // The part id must match the part whose bytes the offset falls in.
            EXPECT_EQ(d->partId, d->offset < a.size() ? 0 : 1);
            std::copy(bytes, bytes + size, joined.begin() + long(d->offset));
        }
        std::vector<uint8_t> want(a);
        want.insert(want.end(), b.begin(), b.end());
        EXPECT_TRUE(joined == want);
    }
}

TEST(GvspPacketizer, RefusesWhatItCannotSendAndAnswersResendsWithStatus)
{
    auto image = Pattern(1000, 12);
    Packetizer p;
    // Block id 0 is kept for the test packet.
    EXPECT_FALSE(p.Start(ImageSource(image, 10, 100), 0, 1400, false));         // the test block id
    EXPECT_FALSE(p.Start(ImageSource(image, 10, 100), 0x10000, 1400, false));   // beyond 16 bits
    // A 30-byte datagram cannot hold the leader.
    EXPECT_FALSE(p.Start(ImageSource(image, 10, 100), 1, 30, false));           // leader does not fit
    BlockSource hollow = ImageSource(image, 10, 100);
    hollow.data = nullptr;
    EXPECT_FALSE(p.Start(hollow, 1, 1400, false));
    // 108 bytes leave 100 after the 8-byte header. 1000 bytes make 10 data packets, and a leader
    // and trailer bring the count to 12.
    ASSERT_TRUE(p.Start(ImageSource(image, 10, 100), 1, 108, false));   // 100 data bytes a packet
    EXPECT_EQ(p.PacketCount(), 12u);
    std::vector<uint8_t> out(2000);
    // Ids run 0..11, so 12 is refused.
    EXPECT_EQ(p.Write(12, out.data(), out.size()), 0u);
    // A 50-byte buffer cannot hold the 108-byte packet.
    EXPECT_EQ(p.Write(1, out.data(), 50), 0u);
    // Packet 3 is the third data packet, bytes 200..299. Passing true marks it as a resend in the
    // status.
    ASSERT_EQ(p.Write(3, out.data(), out.size(), true), 108u);
    auto packet = ParsePacket(out.data(), 108);
    EXPECT_EQ(packet->header.status, STATUS_PACKET_RESEND);
    EXPECT_EQ(0, std::memcmp(packet->body, image.data() + 200, 100));
    // A status answer is a bare header with no body.
    ASSERT_EQ(p.WriteStatus(3, STATUS_PACKET_UNAVAILABLE, out.data(), out.size()), kHeaderSize);
    EXPECT_EQ(ParsePacket(out.data(), kHeaderSize)->header.status, STATUS_PACKET_UNAVAILABLE);
}

TEST(GvspDissect, DataPacketsAndTrailersNameTheirFields)
{
    auto image = Pattern(3000, 13);
    Packetizer p;
    BlockSource s = ImageSource(image, 30, 100);
    s.leader.payloadType = PAYLOAD_IMAGE | PAYLOAD_CHUNK_FLAG;
    s.trailer.chunkPayloadLength = 16;
    // Extended ids, block 77 and 1400-byte datagrams; each data packet carries 1400 - 20 = 1380
    // bytes.
    ASSERT_TRUE(p.Start(s, 77, 1400, true));
    std::vector<uint8_t> out(1400);
    out.resize(p.Write(0, out.data(), out.size()));
    // The timestamp ImageSource sets, 0x0102030405060708, prints in decimal.
    EXPECT_EQ(tarn::gev::DissectGvsp(out.data(), out.size()),
              "GVSP LEADER block=77 packet=0 extended flags=0x0000 IMAGE+chunks timestamp=72623859790382856 "
              "pixel=0x01080001 size=30x100 offset=0,0 padding=0,0");
    out.assign(1400, 0);
    // 3000 bytes in packets of 1380 need 3 data packets (ids 1..3), so the trailer is packet 4.
    out.resize(p.Write(p.TrailerId(), out.data(), out.size()));
    EXPECT_EQ(tarn::gev::DissectGvsp(out.data(), out.size()),
              "GVSP TRAILER block=77 packet=4 extended flags=0x0000 IMAGE lines=100 chunks=16 layout=0x00000000");
}

} // namespace
