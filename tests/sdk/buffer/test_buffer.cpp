// Memory ownership and chunk layout of the buffer library.
#include "ZuBuffer.h"
#include "ZuImage.h"
#include "ZuRawData.h"
#include "ZuPixelTypeInfo.h"
#include "tarn/BufferBinding.h"
#include "BufferImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Counts releases of what keeps attached memory alive.
std::shared_ptr<void> Counter(int &aReleased)
{
    // The deleter counts a release once the last copy of the pointer goes; aReleased is captured
    // by reference, so it must outlive every copy.
    return std::shared_ptr<void>(new int(0), [&aReleased](void *p) {
        delete static_cast<int *>(p);
        ++aReleased;
    });
}

// An attach as the bindings make it: an owner offered for aOffered before
// the attach of aMemory, and the offer withdrawn after it.
template <class Attach>
void AttachOwned(ZuBuffer &aBuffer, uint8_t *aMemory, uint8_t *aOffered, int &aReleased, Attach aAttach)
{
    // An owner offered for the pointer that is then attached stays with the buffer; one offered
    // for any other pointer is released when withdrawn.
    tarn::BufferBinding::OfferAttachment(aBuffer, aOffered, Counter(aReleased));
    aAttach(aMemory);
    tarn::BufferBinding::WithdrawAttachment(aBuffer, aOffered);
}

}

TEST(BufferMemory, AttachmentOwnerOutlivesDetachWhileShared)
{
    std::vector<uint8_t> memory(64, 1);
    int released = 0;
    ZuBuffer buffer;
    AttachOwned(buffer, memory.data(), memory.data(), released, [&](uint8_t *m) { ASSERT_TRUE(buffer.Attach(m, 64).IsOK()); });
    EXPECT_EQ(released, 0);  // the buffer's now
    // A share from memory + 10 yields the block from its start, and bytes counts from the given
    // pointer to the block's end: 64 - 10 = 54.
    tarn::MemoryShare share = tarn::BufferBinding::ShareMemory(buffer, memory.data() + 10);
    ASSERT_EQ(share.block.get(), memory.data());
    EXPECT_EQ(share.bytes, 54u);  // what a view from there may reach
    // Detach hands the pointer back, but the owner lives on in share.block until that is reset.
    EXPECT_EQ(buffer.Detach(), memory.data());
    EXPECT_EQ(released, 0);
    share.block.reset();
    EXPECT_EQ(released, 1);
}

TEST(BufferMemory, AttachmentOwnerReleasedByFreeResetAndDestruction)
{
    std::vector<uint8_t> memory(64);
    int released = 0;
    {
        ZuBuffer buffer;
        const auto attach = [&](uint8_t *m) { buffer.Attach(m, 64); };
        AttachOwned(buffer, memory.data(), memory.data(), released, attach);
        // Free and Reset each release the attachment's owner at once.
        buffer.Free();
        EXPECT_EQ(released, 1);
        AttachOwned(buffer, memory.data(), memory.data(), released, attach);
        buffer.Reset(ZuPayloadTypeRawData);
        EXPECT_EQ(released, 2);
        AttachOwned(buffer, memory.data(), memory.data(), released, attach);
        // An offer for another pointer is not the attachment's: it goes
        // when withdrawn.
        AttachOwned(buffer, memory.data(), memory.data() + 1, released, attach);
        // From 2 to 4: the third attachment's owner and the offer for memory.data() + 1 are both
        // released by here, so destruction below releases nothing more.
        EXPECT_EQ(released, 4);
    }
    EXPECT_EQ(released, 4);
}

TEST(BufferMemory, AllocatedBlockOutlivesTheBufferWhileShared)
{
    tarn::MemoryShare share;
    {
        ZuBuffer buffer;
        ASSERT_TRUE(buffer.Alloc(32).IsOK());
        share = tarn::BufferBinding::ShareMemory(buffer, buffer.GetDataPointer());
        // Nothing of the buffer holds memory elsewhere.
        uint8_t outside = 0;
        EXPECT_FALSE(tarn::BufferBinding::ShareMemory(buffer, &outside).block);
    }
    ASSERT_EQ(share.bytes, 32u);
    uint8_t *bytes = static_cast<uint8_t *>(share.block.get());
    std::memset(bytes, 0xAB, 32);  // would be a use after free without the share
    EXPECT_EQ(bytes[31], 0xAB);
}

TEST(BufferMemory, AttachLimitRefusesLargerImages)
{
    std::vector<uint8_t> memory(100);
    ZuBuffer buffer;
    // With 100 bytes allowed, RGB8 at 10 by 10 needs 300 and is refused without attaching, while
    // Mono8 at 10 by 10 needs exactly 100; the limit is given anew for the second attach.
    tarn::BufferBinding::LimitNextAttach(buffer, memory.size());
    EXPECT_EQ(buffer.GetImage()->Attach(memory.data(), 10, 10, ZuPixelRGB8).GetCode(), uint32_t(ZU_BUFFER_TOO_SMALL));
    EXPECT_FALSE(buffer.IsAttached());
    tarn::BufferBinding::LimitNextAttach(buffer, memory.size());
    EXPECT_TRUE(buffer.GetImage()->Attach(memory.data(), 10, 10, ZuPixelMono8).IsOK());
}

TEST(ImageSize, PaddingCountsPixelsAndLines)
{
    // The fourth argument pads each line by pixels and the fifth adds lines: (640 + 2) × (480 + 1)
    // × 1 byte = 308802.
    EXPECT_EQ(tarn::ComputeImageSize(640, 480, ZuPixelMono8, 2, 1), 642u * 481u);
    EXPECT_EQ(tarn::ComputeImageSize(640, 480, ZuPixelRGB16, 0, 0), 640u * 480u * 6u);
    // Packed sizes round up to whole bytes: 3 × 12 = 36 bits gives 5 bytes.
    EXPECT_EQ(tarn::ComputeImageSize(3, 1, ZuPixelMono12Packed, 0, 0), 5u);
    // A product too large for 64 bits gives UINT64_MAX rather than wrapping.
    EXPECT_EQ(tarn::ComputeImageSize(UINT32_MAX, UINT32_MAX, ZuPixelCoord3D_ABC32f, 65535, 65535),
              UINT64_MAX);
    ZuBuffer buffer;
    // 70000 × 70000 Mono8 is 4,900,000,000 bytes, well inside 64 bits, yet Alloc refuses it as an
    // overflow.
    EXPECT_EQ(buffer.GetImage()->Alloc(70000, 70000, ZuPixelMono8).GetCode(), uint32_t(ZU_ERR_OVERFLOW));
    EXPECT_EQ(buffer.GetImage()->Alloc(4, 4, ZuPixelUndefined).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
}

TEST(Chunks, LayoutRoundTripAndCorruption)
{
    ZuBuffer writer(ZuPayloadTypeChunkData);
    ASSERT_TRUE(writer.GetChunkData()->Alloc(64).IsOK());
    const uint8_t data[] = {1, 2, 3};
    // Each chunk is its data followed by an 8-byte trailer, big-endian id then big-endian length;
    // with 3 data bytes the first trailer starts at offset 3.
    ASSERT_TRUE(writer.AddChunk(0xA1B2C3D4, data, 3).IsOK());
    ASSERT_TRUE(writer.AddChunk(2, nullptr, 0).IsOK());
    const uint8_t trailer[] = {0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 3};
    EXPECT_EQ(std::memcmp(writer.GetDataPointer() + 3, trailer, 8), 0);

    std::vector<uint8_t> copy(writer.GetDataPointer(), writer.GetDataPointer() + writer.GetChunkDataSize());
    ZuBuffer reader(ZuPayloadTypeChunkData);
    ASSERT_TRUE(reader.GetChunkData()->Attach(copy.data(), uint32_t(copy.size())).IsOK());
    uint32_t id = 0;
    // Indices follow the order of adding: index 0 is 0xA1B2C3D4 with its data at offset 0, index 1
    // the empty chunk, and index 2 does not exist.
    ASSERT_TRUE(reader.GetChunkIDByIndex(0, id).IsOK());
    EXPECT_EQ(id, 0xA1B2C3D4u);
    EXPECT_EQ(reader.GetChunkSizeByID(0xA1B2C3D4), 3u);
    EXPECT_EQ(reader.GetChunkRawDataByID(0xA1B2C3D4), copy.data());
    EXPECT_EQ(reader.GetChunkSizeByIndex(1), 0u);
    EXPECT_EQ(reader.GetChunkRawDataByIndex(2), nullptr);

    // The final byte is the low byte of the last trailer's length, so the last chunk now claims
    // 200 bytes; after the refused attach no chunks are readable.
    copy[copy.size() - 1] = 200;  // the last chunk now claims more data than there is
    EXPECT_EQ(reader.GetChunkData()->Attach(copy.data(), uint32_t(copy.size())).GetCode(),
              uint32_t(ZU_INVALID_DATA_FORMAT));
    EXPECT_EQ(reader.GetChunkCount(), 0u);
}

TEST(PixelTypes, FieldsOfTheCode)
{
    EXPECT_EQ(ZuPixelTypeGetBitsPerPixel(ZuPixelBGRa8), 32u);
    EXPECT_EQ(ZuPixelTypeGetBitsPerComponent(ZuPixelBGRa8), 8u);
    EXPECT_EQ(ZuPixelTypeGetBitsPerComponent(ZuPixelCoord3D_AC16), 16u);
    EXPECT_TRUE(ZuPixelTypeIsPixelColor(ZuPixelBiColorRGBG8));
    EXPECT_FALSE(ZuPixelTypeIsPixelColor(ZuPixelBayerRG12p));
    EXPECT_EQ(std::string(ZuPixelTypeToString(ZuPixelBayerBG10p).GetAscii()), "BayerBG10p");
    EXPECT_EQ(std::string(ZuPixelTypeToString(ZuPixelRGB10p).GetAscii()), "RGB10p");
    // A code matching no known pixel type gives an empty string.
    EXPECT_EQ(ZuPixelTypeToString(ZuPixelType(0x7FFF)).GetLength(), 0u);
}
