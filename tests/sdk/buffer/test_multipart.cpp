// Part memory of the multi-part container: sections that outlive their parts,
// and memory that outlives its sections while views share it.
#include "ZuBuffer.h"
#include "ZuImage.h"
#include "ZuChunkData.h"
#include "ZuMultiPartContainer.h"
#include "tarn/BufferBinding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The shared pointer's deleter increments aReleased, so a test can count releases; the counter
// must outlive every copy of the pointer.
std::shared_ptr<void> Counter(int &aReleased)
{
    return std::shared_ptr<void>(new int(0), [&aReleased](void *p) {
        delete static_cast<int *>(p);
        ++aReleased;
    });
}

}

TEST(MultiPart, ReadOnlyFormsShowTheSameObjects)
{
    ZuBuffer buffer(ZuPayloadTypeMultiPart);
    IZuMultiPartContainer *parts = buffer.GetMultiPartContainer();
    ASSERT_TRUE(parts->AddImagePart(ZuMultiPart2DImage, 4, 4, ZuPixelMono8).IsOK());
    ASSERT_TRUE(parts->AllocAllParts().IsOK());
    // The read-only interface of the same container hands out the same section, image and data
    // pointers as the mutable one.
    const IZuMultiPartContainerReader &reader = *parts;
    const IZuMultiPartSection *section = reader.GetPart(0);
    ASSERT_EQ(section, parts->GetPart(0));
    EXPECT_EQ(section->GetImage(), parts->GetPart(0)->GetImage());
    EXPECT_EQ(section->GetDataPointer(), parts->GetPart(0)->GetDataPointer());
    // An image part offers no JPEG or chunk view.
    EXPECT_EQ(section->GetJPEG(), nullptr);
    EXPECT_EQ(section->GetChunkData(), nullptr);
}

TEST(MultiPart, SharedPartMemoryOutlivesTheBuffer)
{
    tarn::MemoryShare share;
    {
        ZuBuffer buffer(ZuPayloadTypeMultiPart);
        IZuMultiPartContainer *parts = buffer.GetMultiPartContainer();
        ASSERT_TRUE(parts->AddChunkPart(32, 0).IsOK());
        ASSERT_TRUE(parts->AllocPart(0).IsOK());
        IZuChunkData *chunks = parts->GetPart(0)->GetChunkData();
        ASSERT_TRUE(chunks->AddChunk(3, reinterpret_cast<const uint8_t *>("abcd"), 4).IsOK());
        // The share is taken from a pointer inside the part, and it is this share that keeps the
        // part's memory alive after the buffer is destroyed.
        share = ZuMultiPartShareMemory(chunks, chunks->GetChunkRawDataByID(3));
        EXPECT_EQ(ZuMultiPartBufferOf(chunks), &buffer);
        // Other objects and pointers outside the part share nothing.
        EXPECT_FALSE(ZuMultiPartShareMemory(static_cast<IZuChunkData *>(&buffer), chunks->GetChunkRawDataByID(3)).block);
        EXPECT_FALSE(ZuMultiPartShareMemory(chunks, &buffer).block);
        EXPECT_EQ(ZuMultiPartBufferOf(static_cast<IZuChunkData *>(&buffer)), nullptr);
    }
    ASSERT_TRUE(share.block);
    // The share covers the part from the chunk's data to its end: 32 bytes here.
    EXPECT_EQ(share.bytes, 32u);  // the part, from the chunk on
    EXPECT_EQ(std::memcmp(share.block.get(), "abcd", 4), 0);  // a use after free without the share
}

TEST(MultiPart, AttachmentOwnerReleasedWhenThePartLetsGo)
{
    std::vector<uint8_t> memory(16);
    int released = 0;
    {
        ZuBuffer buffer(ZuPayloadTypeMultiPart);
        IZuMultiPartContainer *parts = buffer.GetMultiPartContainer();
        ASSERT_TRUE(parts->AddJPEGPart(ZuMultiPartJPEGImage, 16, 0, 0, 0).IsOK());
        // Offers an owner for aOffered, attaches the part to memory, then withdraws the offer; the
        // owner is taken only when the offered pointer is the attached memory.
        const auto attach = [&](uint8_t *aOffered) {
            tarn::BufferBinding::OfferAttachment(buffer, aOffered, Counter(released));
            ASSERT_TRUE(parts->AttachPart(0, memory.data(), memory.size()).IsOK());
            tarn::BufferBinding::WithdrawAttachment(buffer, aOffered);
        };
        attach(memory.data());
        attach(memory.data() + 1);  // not an attachment: goes when withdrawn
        // The owner offered with the first attach was released when the second attach replaced
        // that memory.
        EXPECT_EQ(released, 2);     // and the first went with the second attach
        // The part currently holds memory without an owner, so AllocPart releases nothing.
        ASSERT_TRUE(parts->AllocPart(0).IsOK());
        EXPECT_EQ(released, 2);
        attach(memory.data());
        // Allocating replaces owned memory, which releases its owner.
        ASSERT_TRUE(parts->AllocPart(0).IsOK());
        EXPECT_EQ(released, 3);
        attach(memory.data());
        IZuMultiPartSection *section = parts->GetPart(0);
        // Resetting the buffer to another payload type releases the last owner.
        buffer.Reset(ZuPayloadTypeImage);
        EXPECT_EQ(released, 4);
        // The section handed out before stays valid and reports no part.
        EXPECT_EQ(section->GetDataType(), ZuMultiPartInvalid);
        EXPECT_EQ(section->GetDataPointer(), nullptr);
        // After the reset, the container refuses to attach part memory.
        EXPECT_EQ(parts->AttachPart(0, memory.data(), memory.size()).GetCode(), uint32_t(ZU_NOT_SUPPORTED));
    }
}
