/*
 * Checks how DescribeBlock turns a buffer carrying a GenDC container into a block source. The
 * whole container, descriptor and data, goes out as one block whose leader carries the descriptor
 * size. A container that is empty, that overruns its buffer's memory or that fails its own
 * validity check makes DescribeBlock return false. The layout helper builds the smallest container
 * these tests need: one intensity component holding one 1D part of the given data size.
 */
#include "gvspsend/sender.h"

#include "ZuBuffer.h"
#include "ZuGenDCManager.h"

#include <gtest/gtest.h>

using namespace tarn;
using tarn::gvspsend::DescribeBlock;

namespace {
// An intensity component of one 1D part of aBytes.
void layout(ZuGenDCManager &aManager, uint64_t aBytes)
{
    IZuGenericDataContainer *c = aManager.GetGenDC();
    c->AddComponent(ZuComponentIntensity);
    c->GetComponent(0)->AddPart(ZuGenDCPart1D, 0);
    // Only the part's DataSize is set here; the tests read the container's total and descriptor
    // sizes back from the manager instead of computing them.
    c->GetComponent(0)->GetPart(0)->GetMutableHeader()->DataSize = aBytes;
}
} // namespace

TEST(GenDCBlock, TheWholeContainerGoesOutWithItsDescriptorSize)
{
    ZuGenDCManager manager;
    layout(manager, 1000);
    ZuBuffer buffer(ZuPayloadTypeGenDC);
    ASSERT_TRUE(buffer.AttachGenDCManager(manager).IsOK());
    buffer.SetTimestamp(7);
    gvsp::BlockSource s;
    gvspsend::PartStore parts;
    ASSERT_TRUE(DescribeBlock(buffer, s, parts));
    const IZuGenericDataContainer *c = buffer.GetGenDC();
    EXPECT_EQ(s.leader.payloadType, gvsp::PAYLOAD_GENDC);
    EXPECT_EQ(s.leader.timestamp, 7u);
    EXPECT_EQ(s.size, manager.GetTotalPayloadSize());
    EXPECT_EQ(s.leader.payloadSize, s.size);
    EXPECT_EQ(s.leader.genDCDescriptorSize, c->GetDescriptorSize());
    EXPECT_LT(s.leader.genDCDescriptorSize, s.size);
    // The block ends where the container's data ends, at the header's DataOffset plus the data
    // size, so no bytes past the data are sent.
    EXPECT_EQ(s.size, uint64_t(c->GetHeader()->DataOffset) + c->GetDataSize());
    EXPECT_EQ(s.data, buffer.GetDataPointer());
}

TEST(GenDCBlock, AContainerThatDoesNotHoldTogetherIsNotSent)
{
    gvsp::BlockSource s;
    gvspsend::PartStore parts;
    // Never attached: an empty container.
    ZuBuffer bare(ZuPayloadTypeGenDC);
    EXPECT_FALSE(DescribeBlock(bare, s, parts));
    // Data claimed beyond the buffer's memory.
    ZuGenDCManager manager;
    layout(manager, 64);
    ZuBuffer buffer(ZuPayloadTypeGenDC);
    ASSERT_TRUE(buffer.AttachGenDCManager(manager).IsOK());
    // One byte more than the attached memory holds makes the container claim data past its buffer.
    buffer.GetGenDC()->GetMutableHeader()->DataSize += 1;
    EXPECT_FALSE(DescribeBlock(buffer, s, parts));
    // A damaged header within the buffer's memory.
    buffer.GetGenDC()->GetMutableHeader()->DataSize -= 1;
    // Restoring the size makes the container describable again, so the failure below comes from
    // the version field alone.
    ASSERT_TRUE(DescribeBlock(buffer, s, parts));
    buffer.GetGenDC()->GetMutableHeader()->VersionMajor = 9;
    EXPECT_FALSE(buffer.GetGenDC()->IsValid());
    EXPECT_FALSE(DescribeBlock(buffer, s, parts));
}
