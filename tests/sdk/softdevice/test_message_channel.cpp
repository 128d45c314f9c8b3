/*
 * Checks when a message channel may fire events and what it accepts as event data. It uses a
 * FakeLink that records each event and whose open flag decides whether the channel counts as
 * opened. A channel with no link, or with a link that is not open, refuses events with a state
 * error. Event data must be non-null, non-empty, made of whole 4-byte words and no longer than
 * kMaxData. Such data is passed on unchanged, and the caller's bytes are left as they were.
 */
#include "fakes.h"
#include "softdevice/model/message_channel.h"
#include "softdevice/model/statistics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tarn;
using namespace tarn::softdevice;
using tarn::test::FakeLink;

TEST(MessageChannel, ClosedWithoutAServerOrADestination)
{
    MessageChannel channel;
    EXPECT_FALSE(channel.IsOpened());
    EXPECT_EQ(channel.FireEvent(0x9000).GetCode(), ZU_STATE_ERROR);
    FakeLink link;
    channel.SetLink(&link);
    EXPECT_FALSE(channel.IsOpened());
    EXPECT_EQ(channel.FireEvent(0x9000).GetCode(), ZU_STATE_ERROR);
    link.open = true;
    EXPECT_TRUE(channel.IsOpened());
    // The extra arguments arrive as the event's block and channel, and an event without data
    // carries an empty payload.
    EXPECT_EQ(channel.FireEvent(0x9000, 7, 1).GetCode(), ZU_OK);
    ASSERT_EQ(link.events.size(), 1u);
    EXPECT_EQ(link.events[0].id, 0x9000);
    EXPECT_EQ(link.events[0].block, 7u);
    EXPECT_EQ(link.events[0].channel, 1);
    EXPECT_TRUE(link.events[0].data.empty());
}

TEST(MessageChannel, DataIsWholeWordsWithinOneDatagramAndNeverWritten)
{
    MessageChannel channel;
    FakeLink link;
    link.open = true;
    channel.SetLink(&link);
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t copy[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Three bytes is not a whole word: the length must be a multiple of four.
    EXPECT_EQ(channel.FireEvent(0x9000, data, 3).GetCode(), ZU_INVALID_PARAMETER);
    EXPECT_EQ(channel.FireEvent(0x9000, nullptr, 4).GetCode(), ZU_INVALID_PARAMETER);
    EXPECT_EQ(channel.FireEvent(0x9000, data, 0).GetCode(), ZU_INVALID_PARAMETER);
    std::vector<uint8_t> big(MessageChannel::kMaxData + 4, 0);
    EXPECT_EQ(channel.FireEvent(0x9000, big.data(), uint32_t(big.size())).GetCode(), ZU_INVALID_PARAMETER);
    // None of the refused calls reached the link.
    EXPECT_TRUE(link.events.empty());
    std::vector<uint8_t> largest(MessageChannel::kMaxData, 0xAB);
    // Exactly kMaxData bytes is accepted, so the limit is inclusive.
    EXPECT_EQ(channel.FireEvent(0x9000, largest.data(), uint32_t(largest.size())).GetCode(), ZU_OK);
    ASSERT_EQ(channel.FireEvent(0x9002, data, 8, 5).GetCode(), ZU_OK);
    EXPECT_EQ(std::memcmp(data, copy, 8), 0);
    EXPECT_EQ(link.events.back().data, std::vector<uint8_t>(copy, copy + 8));
    EXPECT_EQ(link.events.back().block, 5u);
    // This data form passes a block but no channel, and the recorded channel is 0xFFFF.
    EXPECT_EQ(link.events.back().channel, 0xFFFF);
    // The data form with a closed channel is a state error, not a bad parameter.
    link.open = false;
    EXPECT_EQ(channel.FireEvent(0x9000, data, 4).GetCode(), ZU_STATE_ERROR);
}
