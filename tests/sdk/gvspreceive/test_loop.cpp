// Blocks through the packetizer, a channel that loses, reorders and repeats
// datagrams, and the reassembler: each arrives byte for byte or ends within
// its limits, with what it is missing.
#include "gvsp_loop.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace gvsptest;

namespace {

TEST(GvspLoop, ImagesArriveWholeAndInOrderWithoutLoss)
{
    Loop loop;
    for (uint64_t block = 1; block <= 3; ++block) {
        auto image = Pattern(64 * 50 + 7, uint32_t(block));
        ASSERT_TRUE(loop.Send(ImageSource(image, 64, 50), block));
        loop.Settle();
        ASSERT_EQ(loop.received.size(), block);
        const Received &r = loop.received.back();
        EXPECT_EQ(r.blockId, block);
        EXPECT_EQ(r.outcome, Outcome::Complete);
        EXPECT_EQ(r.bytes, image);
        EXPECT_TRUE(r.result.leaderValid);
        EXPECT_TRUE(r.result.trailerValid);
        EXPECT_EQ(r.result.leader.image.sizeX, 64u);
        EXPECT_EQ(r.result.leader.timestamp, 0x0102030405060708ull);
        EXPECT_EQ(r.result.trailer.sizeY, 50u);
        EXPECT_EQ(r.result.statistics.resendPacketsRequested, 0u);
    }
    EXPECT_TRUE(loop.resends.empty());
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 0u);
    EXPECT_EQ(loop.GetReassembler().Counters().blocksComplete, 3u);
}

TEST(GvspLoop, LossReorderingAndDuplicatesAreRecoveredByteForByte)
{
    for (bool extended : {false, true}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            // Resends are lost too: six asks make a packet lost for good
            // about once in ten million.
            ReassemblerConfig c;
            c.maxResendsPerPacket = 6;
            Loop loop(c, seed);
            loop.extendedId = extended;
            loop.channel.loss = 0.10;
            loop.channel.resendLoss = 0.10;
            loop.channel.duplicate = 0.05;
            loop.channel.reorder = 0.05;
            std::map<uint64_t, std::vector<uint8_t>> sent;
            uint64_t block = extended ? 0xFFFFFFFFull : 0xFFFE;   // both wrap or widen here
            for (int k = 0; k < 6; ++k) {
                sent[block] = Pattern(100 * 1000 + k, seed * 10 + k);
                ASSERT_TRUE(loop.Send(ImageSource(sent[block], 100, 1000), block));
                block = NextBlockId(block, extended);
                loop.now += 5000;   // the next frame: gaps of this one are asked for meanwhile
            }
            loop.Settle();
            // Blocks end in any order (one may wait for a resend while the
            // next completes); each must be whole.
            ASSERT_EQ(loop.received.size(), sent.size()) << "seed " << seed;
            uint32_t recovered = 0, redundant = 0;
            for (const Received &r : loop.received) {
                EXPECT_EQ(r.outcome, Outcome::Complete) << "seed " << seed << " block " << r.blockId << " ignored " << r.result.statistics.ignored << " lost " << r.result.statistics.lost << " missing " << r.missing.size();
                EXPECT_TRUE(r.bytes == sent[r.blockId]) << "seed " << seed << " block " << r.blockId;
                EXPECT_TRUE(r.missing.empty());
                sent.erase(r.blockId);
                recovered += r.result.statistics.recovered;
                redundant += r.result.statistics.redundant;
            }
            EXPECT_TRUE(sent.empty());
            EXPECT_GT(recovered, 0u);
            EXPECT_GT(redundant, 0u);
            EXPECT_FALSE(loop.resends.empty());
            EXPECT_TRUE(loop.guardsIntact);
        }
    }
}

TEST(GvspLoop, MultiPartAndGenDCBlocksLandAtTheirOffsets)
{
    // Lost packets, and copies of what came: a copy of a part's packet is
    // the same bytes at the same place, whichever part it is of.
    Loop loop;
    loop.channel.loss = 0.1;
    loop.channel.duplicate = 0.5;
    auto a = Pattern(5000, 1), b = Pattern(3001, 2);
    TwoParts mp(a, b, 2);
    ASSERT_TRUE(loop.Send(mp.source, 1));

    auto container = Pattern(9000, 3);
    BlockSource gendc;
    gendc.leader.payloadType = PAYLOAD_GENDC;
    gendc.leader.payloadSize = container.size();
    gendc.leader.genDCDescriptorSize = 200;
    gendc.data = container.data();
    gendc.size = container.size();
    ASSERT_TRUE(loop.Send(gendc, 2));
    loop.Settle();

    ASSERT_EQ(loop.received.size(), 2u);
    const Received &r = loop.received[0];
    EXPECT_EQ(r.outcome, Outcome::Complete);
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[1].length, b.size());
    std::vector<uint8_t> joined(a);
    joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_TRUE(r.bytes == joined);
    EXPECT_EQ(loop.received[1].outcome, Outcome::Complete);
    EXPECT_TRUE(loop.received[1].bytes == container);
}

TEST(GvspLoop, RefusedOrUnservedResendsEndTheBlockWithItsMissingRanges)
{
    for (uint16_t refuse : {uint16_t(0), uint16_t(STATUS_PACKET_UNAVAILABLE)}) {
        Loop loop;
        loop.channel.refuseStatus = refuse;
        loop.channel.serveResends = refuse != 0;
        auto image = Pattern(1386 * 10, 4);   // ten data packets
        BlockSource s = ImageSource(image, 1386, 10);
        Packetizer p;
        ASSERT_TRUE(p.Start(s, 1, loop.datagram, false));
        ASSERT_EQ(p.PacketCount(), 12u);
        loop.Send(s, 1);   // starts the sender's copy for resends
        loop.received.clear();
        loop.resends.clear();
        loop.GetReassembler().Reset();
        // Now the same block again, without packets 3, 4 and 8.
        std::vector<uint8_t> out(loop.datagram);
        for (uint32_t id = 0; id < p.PacketCount(); ++id) {
            if (id == 3 || id == 4 || id == 8) continue;
            out.resize(loop.datagram);
            out.resize(p.Write(id, out.data(), out.size()));
            loop.Deliver(out);
        }
        loop.Settle();
        ASSERT_EQ(loop.received.size(), 1u);
        const Received &r = loop.received[0];
        EXPECT_EQ(r.outcome, Outcome::MissingPackets);
        ASSERT_EQ(r.missing.size(), 2u);
        EXPECT_EQ(r.missing[0].low, 3u);
        EXPECT_EQ(r.missing[0].high, 4u);
        EXPECT_EQ(r.missing[1].low, 8u);
        EXPECT_EQ(r.missing[1].high, 8u);
        EXPECT_EQ(r.result.statistics.lost, 3u);
        // Every packet around the holes is in place.
        const size_t stride = loop.datagram - kHeaderSize;
        ASSERT_EQ(r.bytes.size(), image.size());
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.begin() + 2 * stride, image.begin()));
        EXPECT_TRUE(std::equal(r.bytes.begin() + 4 * stride, r.bytes.begin() + 7 * stride, image.begin() + 4 * stride));
        EXPECT_TRUE(std::equal(r.bytes.begin() + 8 * stride, r.bytes.end(), image.begin() + 8 * stride));
        ASSERT_FALSE(loop.resends.empty());
        EXPECT_EQ(loop.resends[0], std::make_pair(3u, 4u));
        if (refuse) {
            // A refusal is final: no packet is asked for twice.
            EXPECT_EQ(r.result.statistics.resendPacketsRequested, 3u);
        } else {
            EXPECT_EQ(r.result.statistics.resendPacketsRequested,
                      3u * ReassemblerConfig().maxResendsPerPacket);
        }
    }
}

TEST(GvspLoop, RemovedFromMemoryMeansThatPacketAloneOrEveryOneUpToIt)
{
    for (uint16_t status : {uint16_t(STATUS_PACKET_REMOVED_FROM_MEMORY),
                            uint16_t(STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY)}) {
        const bool andBefore = status == STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY;
        Loop loop;
        loop.channel.serveResends = false;
        auto image = Pattern(1392 * 10, 14);
        Packetizer p;
        ASSERT_TRUE(p.Start(ImageSource(image, 1392, 10), 1, loop.datagram, false));
        for (uint32_t id = 0; id < p.PacketCount(); ++id)
            if (id != 3 && id != 8) loop.Deliver(Datagram(p, id, loop.datagram));
        loop.GetReassembler().OnTick(loop.now + ReassemblerConfig().resendDelayUs);
        ASSERT_EQ(loop.resends.size(), 2u);
        // The transmitter answers for packet 8 only.
        std::vector<uint8_t> answer(64);
        answer.resize(p.WriteStatus(8, status, answer.data(), answer.size()));
        loop.Deliver(answer);
        if (andBefore) {
            // Packet 3 went with it: nothing is awaited, the block ends.
            ASSERT_EQ(loop.received.size(), 1u);
            EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 0u);
        } else {
            EXPECT_TRUE(loop.received.empty());
            loop.Deliver(Datagram(p, 3, loop.datagram));
            loop.Settle();
            ASSERT_EQ(loop.received.size(), 1u);
            EXPECT_EQ(loop.received[0].result.statistics.recovered, 1u);
        }
        const Received &r = loop.received[0];
        EXPECT_EQ(r.outcome, Outcome::MissingPackets);
        ASSERT_EQ(r.missing.size(), andBefore ? 2u : 1u);
        EXPECT_EQ(r.missing.back().low, 8u);
        EXPECT_EQ(r.missing.back().high, 8u);
        EXPECT_EQ(r.result.statistics.lost, andBefore ? 2u : 1u);
    }
}

TEST(GvspLoop, WithoutResendsAGapIsLostAtOnceAndTheNextBlockGoesOn)
{
    ReassemblerConfig c;
    c.resendEnabled = false;
    Loop loop(c);
    loop.channel.loss = 0.2;
    for (uint64_t block = 1; block <= 5; ++block) {
        auto image = Pattern(20000, uint32_t(block));
        loop.Send(ImageSource(image, 200, 100), block);
    }
    loop.Settle();
    EXPECT_TRUE(loop.resends.empty());
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 0u);
    ASSERT_FALSE(loop.received.empty());
    for (size_t k = 1; k < loop.received.size(); ++k)
        EXPECT_TRUE(IsNewerBlock(loop.received[k].blockId, loop.received[k - 1].blockId, false));
    size_t incomplete = 0;
    for (const Received &r : loop.received) incomplete += r.outcome != Outcome::Complete;
    EXPECT_GT(incomplete, 0u);
}

// A block may ask for as many packets as MaximumResendPacketsPerBlock, and
// no more: one missing more ends TooManyResends without asking for all.
// What is in flight follows time: at a thousand blocks a second, each
// missing a packet that only its second request brings, forty blocks wait
// for their resends at once, and every one comes whole.
TEST(GvspLoop, BlocksWaitForTheirResendsHoweverManyCameSince)
{
    Loop loop;
    loop.channel.serveResends = false;
    std::vector<std::vector<uint8_t>> images;
    for (uint64_t b = 1; b <= 40; ++b) {
        images.push_back(Pattern(1386 * 10, uint32_t(b)));
        Packetizer p;
        BlockSource s = ImageSource(images.back(), 1386, 10);
        s.leader.timestamp = b;
        loop.Send(s, b);   // kept by the sender for its resends
        loop.GetReassembler().Abort();
    }
    loop.received.clear();
    loop.GetReassembler().Reset();
    for (uint64_t b = 1; b <= 40; ++b) {
        Packetizer p;
        BlockSource s = ImageSource(images[b - 1], 1386, 10);
        s.leader.timestamp = b;
        ASSERT_TRUE(p.Start(s, b, loop.datagram, false));
        for (uint32_t id = 0; id < p.PacketCount(); ++id)
            if (id != 4) loop.Deliver(Datagram(p, id, loop.datagram));
        loop.now += 1000;
        loop.Tick();
    }
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 40u);
    loop.channel.serveResends = true;
    loop.Settle();
    ASSERT_EQ(loop.received.size(), 40u);
    for (const Received &r : loop.received) {
        EXPECT_EQ(r.outcome, Outcome::Complete) << r.blockId;
        EXPECT_TRUE(r.bytes == images[r.blockId - 1]) << r.blockId;
    }
}

// Every other (or every third) packet lost and a camera that never
// answers: requests go out as ranges where the holes are a packet apart,
// never faster than a request for every eight packets received besides
// those paced by time, and every block that began ends with a result.
// (Asked gap by gap, 150 blocks of a hundred holes take 45,000 requests.)
TEST(GvspLoop, BlocksLosingMuchAskForRangesAtABoundedRateAndEveryOneEnds)
{
    for (uint32_t every : {2u, 3u}) {
        Loop loop;
        loop.channel.serveResends = false;
        loop.datagram = 100;
        auto image = Pattern(92 * 200, 3);
        uint64_t packets = 0;
        for (uint64_t b = 1; b <= 150; ++b) {
            Packetizer p;
            BlockSource s = ImageSource(image, 92, 200);
            s.leader.timestamp = b;
            ASSERT_TRUE(p.Start(s, b, loop.datagram, false));
            for (uint32_t id = 0; id < p.PacketCount(); ++id)
                if (id % every != 1 || id + 1 == p.PacketCount()) {
                    loop.Deliver(Datagram(p, id, loop.datagram));
                    ++packets;
                }
            loop.now += 1000;
            loop.Tick();
        }
        loop.Settle();
        EXPECT_EQ(loop.received.size(), 150u) << every;
        EXPECT_EQ(loop.acquired, loop.completed) << every;
        EXPECT_LE(loop.resends.size(), packets / 8 + (loop.now - 1000) / 100 + 64) << every;
        // One range a block, asked three times.
        if (every == 2) {
            EXPECT_LE(loop.resends.size(), 150u * 3u) << every;
        }
    }
}

TEST(GvspLoop, ABlockAsksForAsManyPacketsAsItsLimitAndNoMore)
{
    struct Row {
        uint32_t missing;
        Outcome outcome;
    } rows[] = {{4, Outcome::Complete}, {5, Outcome::Complete}, {6, Outcome::TooManyResends},
                {17, Outcome::TooManyResends}};
    for (const Row &r : rows) {
        ReassemblerConfig c;
        c.maxResendPacketsPerBlock = 5;
        Loop loop(c);
        auto image = Pattern(1386 * 30, 5);
        Packetizer p;
        BlockSource s = ImageSource(image, 1386, 30);
        ASSERT_TRUE(p.Start(s, 1, loop.datagram, false));
        loop.Send(s, 1);   // the sender keeps it for resends
        loop.received.clear();
        loop.GetReassembler().Reset();
        for (uint32_t id = 0; id < p.PacketCount(); ++id)
            if (id < 3 || id >= 3 + r.missing) loop.Deliver(Datagram(p, id, loop.datagram));
        loop.Settle();
        ASSERT_EQ(loop.received.size(), 1u) << r.missing;
        const Received &got = loop.received[0];
        EXPECT_EQ(got.outcome, r.outcome) << r.missing;
        EXPECT_LE(got.result.statistics.resendPacketsRequested, 5u) << r.missing;
        EXPECT_EQ(got.result.statistics.lost, r.outcome == Outcome::Complete ? 0u : r.missing) << r.missing;
    }
}

TEST(GvspLoop, ABlockLargerThanItsMemoryWritesNothingBeyondAndSaysHowMuchItNeeded)
{
    Loop loop;
    loop.capacity = 10000;
    auto image = Pattern(25000, 6);
    loop.Send(ImageSource(image, 250, 100), 1);
    BlockSource raw;
    raw.leader.payloadType = PAYLOAD_RAW;
    raw.leader.payloadSize = image.size();
    raw.data = image.data();
    raw.size = image.size();
    loop.Send(raw, 2);
    loop.Settle();
    ASSERT_EQ(loop.received.size(), 2u);
    for (const Received &r : loop.received) {
        EXPECT_EQ(r.outcome, Outcome::BufferTooSmall);
        EXPECT_EQ(r.result.requiredSize, 25000u);
        EXPECT_LE(r.result.bytesWritten, 10000u);
    }
    EXPECT_TRUE(loop.guardsIntact);
    EXPECT_TRUE(loop.resends.empty());
}

TEST(GvspLoop, TheShortLastPacketFirstDoesNotMisplaceTheRest)
{
    Loop loop;
    auto image = Pattern(1386 * 4 + 100, 7);
    Packetizer p;
    BlockSource s = ImageSource(image, 1, uint32_t(image.size()));
    ASSERT_TRUE(p.Start(s, 1, loop.datagram, false));
    loop.Send(s, 1);   // registers the block for resends; learned stride
    loop.GetReassembler().Reset();
    loop.received.clear();
    std::vector<uint32_t> order = {0, 5, 6, 1, 2, 3, 4};   // the short data packet 5 first
    std::vector<uint8_t> out;
    for (uint32_t id : order) {
        out.assign(loop.datagram, 0);
        out.resize(p.Write(id, out.data(), out.size()));
        loop.Deliver(out);
        loop.now += 10;
    }
    loop.Settle();
    ASSERT_EQ(loop.received.size(), 1u);
    EXPECT_EQ(loop.received[0].outcome, Outcome::Complete);
    EXPECT_TRUE(loop.received[0].bytes == image);
}

TEST(GvspLoop, WaitingForTheLeaderSkipsABlockThatLostIt)
{
    ReassemblerConfig c;
    c.waitForLeader = true;
    Loop loop(c);
    auto image = Pattern(5000, 8);
    Packetizer p;
    BlockSource s = ImageSource(image, 50, 100);
    ASSERT_TRUE(p.Start(s, 1, loop.datagram, false));
    std::vector<uint8_t> out;
    for (uint32_t id = 1; id < p.PacketCount(); ++id) {
        out.assign(loop.datagram, 0);
        out.resize(p.Write(id, out.data(), out.size()));
        loop.Deliver(out);
    }
    loop.Send(s, 2);
    loop.Settle();
    ASSERT_EQ(loop.received.size(), 1u);
    EXPECT_EQ(loop.received[0].blockId, 2u);
    EXPECT_EQ(loop.received[0].outcome, Outcome::Complete);
    EXPECT_GE(loop.GetReassembler().Counters().ignored, p.PacketCount() - 1);
}

TEST(GvspLoop, AQuietBlockEndsAtItsDeadlineAndAbortEndsTheRestInOrder)
{
    ReassemblerConfig c;
    c.blockTimeoutUs = 300000;
    Loop loop(c);
    loop.channel.serveResends = false;
    auto image = Pattern(5000, 9);
    Packetizer p;
    ASSERT_TRUE(p.Start(ImageSource(image, 50, 100), 1, loop.datagram, false));
    std::vector<uint8_t> out(loop.datagram);
    out.resize(p.Write(0, out.data(), out.size()));
    loop.Deliver(out);
    uint64_t started = loop.now;
    EXPECT_LE(loop.GetReassembler().NextDeadline(), started + c.blockTimeoutUs);
    loop.GetReassembler().OnTick(started + c.blockTimeoutUs - 1);
    EXPECT_TRUE(loop.received.empty());
    loop.GetReassembler().OnTick(started + c.blockTimeoutUs);
    ASSERT_EQ(loop.received.size(), 1u);
    EXPECT_EQ(loop.received[0].outcome, Outcome::MissingPackets);
    EXPECT_EQ(loop.GetReassembler().NextDeadline(), UINT64_MAX);

    for (uint64_t block = 2; block <= 3; ++block) {
        Packetizer q;
        ASSERT_TRUE(q.Start(ImageSource(image, 50, 100), block, loop.datagram, false));
        out.assign(loop.datagram, 0);
        out.resize(q.Write(0, out.data(), out.size()));
        loop.Deliver(out);
    }
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 2u);
    loop.GetReassembler().Abort();
    ASSERT_EQ(loop.received.size(), 3u);
    EXPECT_EQ(loop.received[1].blockId, 2u);
    EXPECT_EQ(loop.received[1].outcome, Outcome::Aborted);
    EXPECT_EQ(loop.received[2].blockId, 3u);
    // Late packets of an ended block open nothing.
    loop.Deliver(out);
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 0u);
}

TEST(GvspLoop, NoMemoryDropsTheBlockAndItsLatePackets)
{
    Loop loop;
    loop.giveMemory = false;
    auto image = Pattern(5000, 10);
    loop.Send(ImageSource(image, 50, 100), 1);
    loop.Settle();
    EXPECT_TRUE(loop.received.empty());
    EXPECT_EQ(loop.GetReassembler().Counters().blocksDropped, 1u);
    loop.giveMemory = true;
    loop.Send(ImageSource(image, 50, 100), 2);
    loop.Settle();
    ASSERT_EQ(loop.received.size(), 1u);
    EXPECT_EQ(loop.received[0].outcome, Outcome::Complete);
}

TEST(GvspLoop, ABlockWithoutMemoryEndsTheOldestBlockWaitingForPacketsAndTheStreamGoesOn)
{
    // Resends never come: without memory for new blocks, the blocks that
    // wait for them must not keep theirs while every new one is dropped.
    Loop loop;
    loop.channel.serveResends = false;
    auto image = Pattern(1386 * 10, 21);
    std::vector<std::unique_ptr<Packetizer>> blocks;
    for (uint64_t block = 1; block <= 4; ++block) {
        blocks.emplace_back(new Packetizer());
        ASSERT_TRUE(blocks.back()->Start(ImageSource(image, 1386, 10), block, loop.datagram, false));
    }
    // Blocks 1 and 2 lack packet 3 and wait for it.
    for (int b = 0; b < 2; ++b)
        for (uint32_t id = 0; id < blocks[size_t(b)]->PacketCount(); ++id)
            if (id != 3) loop.Deliver(Datagram(*blocks[size_t(b)], id, loop.datagram));
    loop.GetReassembler().OnTick(loop.now + ReassemblerConfig().resendDelayUs);
    ASSERT_EQ(loop.GetReassembler().OpenBlocks(), 2u);
    ASSERT_TRUE(loop.received.empty());

    // Block 3 finds no memory: it is dropped and the oldest waiting block,
    // block 1, ends at once as failed; block 2 goes on waiting.
    loop.giveMemory = false;
    for (uint32_t id = 0; id < blocks[2]->PacketCount(); ++id) loop.Deliver(Datagram(*blocks[2], id, loop.datagram));
    EXPECT_EQ(loop.GetReassembler().Counters().blocksDropped, 1u);
    ASSERT_EQ(loop.received.size(), 1u);
    EXPECT_EQ(loop.received[0].blockId, 1u);
    EXPECT_EQ(loop.received[0].outcome, Outcome::MissingPackets);
    ASSERT_EQ(loop.received[0].missing.size(), 1u);
    EXPECT_EQ(loop.received[0].missing[0].low, 3u);
    EXPECT_EQ(loop.received[0].missing[0].high, 3u);
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 1u);

    // With its memory back, the next block is received whole.
    loop.giveMemory = true;
    for (uint32_t id = 0; id < blocks[3]->PacketCount(); ++id) loop.Deliver(Datagram(*blocks[3], id, loop.datagram));
    ASSERT_EQ(loop.received.size(), 2u);
    EXPECT_EQ(loop.received[1].blockId, 4u);
    EXPECT_EQ(loop.received[1].outcome, Outcome::Complete);
    EXPECT_TRUE(loop.received[1].bytes == image);
    loop.Settle();
    ASSERT_EQ(loop.received.size(), 3u);
    EXPECT_EQ(loop.received[2].blockId, 2u);
    EXPECT_EQ(loop.received[2].outcome, Outcome::MissingPackets);
}

// A block a stray packet began, quiet since, gives way too: it holds the
// last memory only until a resend time-out has passed.
TEST(GvspLoop, ABlockAStrayPacketBeganGivesWayWhenQuiet)
{
    ReassemblerConfig c;
    c.resendEnabled = false;
    Loop loop(c);
    loop.Deliver(Forge(1, 2, FORMAT_PAYLOAD, Pattern(1392, 1)));
    ASSERT_EQ(loop.GetReassembler().OpenBlocks(), 1u);
    auto image = Pattern(1386 * 4, 2);
    for (bool quiet : {false, true}) {
        loop.now += quiet ? c.resendTimeoutUs : 1;
        loop.giveMemory = false;
        loop.Send(ImageSource(image, 1386, 4), quiet ? 3 : 2);
        EXPECT_EQ(loop.GetReassembler().OpenBlocks(), quiet ? 0u : 1u) << quiet;
    }
    ASSERT_EQ(loop.received.size(), 1u);
    EXPECT_EQ(loop.received[0].blockId, 1u);
    EXPECT_NE(loop.received[0].outcome, Outcome::Complete);
}

TEST(GvspLoop, ABlockWhoseEndCannotBeHadAsksForItOnlyOnce)
{
    // A block lost its trailer. The packet after the last one seen is
    // asked for as the possible trailer; whether the transmitter is silent
    // or says it no longer holds it, the ids after it are not asked for one
    // by one, and a refusal, which is a packet, does not keep the block
    // alive. Once a later block began, the block ends right then; the last
    // block of a stream ends at its time-out.
    for (bool later : {true, false}) {
        for (uint16_t answer : {uint16_t(0), uint16_t(STATUS_PACKET_REMOVED_FROM_MEMORY)}) {
            SCOPED_TRACE(testing::Message() << "later block " << later << ", answer " << answer);
            Loop loop;
            loop.channel.serveResends = false;
            auto image = Pattern(1386 * 10, 22);
            Packetizer first, second;
            ASSERT_TRUE(first.Start(ImageSource(image, 1386, 10), 1, loop.datagram, false));
            ASSERT_TRUE(second.Start(ImageSource(image, 1386, 10), 2, loop.datagram, false));
            const uint32_t trailer = first.PacketCount() - 1;
            for (uint32_t id = 0; id < trailer; ++id) loop.Deliver(Datagram(first, id, loop.datagram));
            if (later)
                for (uint32_t id = 0; id < second.PacketCount(); ++id)
                    loop.Deliver(Datagram(second, id, loop.datagram));
            const ReassemblerConfig c;
            size_t answered = 0;
            for (int step = 0; step < 400 && loop.GetReassembler().OpenBlocks() > 0; ++step) {
                for (; answer && answered < loop.resends.size(); ++answered)
                    for (uint32_t id = loop.resends[answered].first; id <= loop.resends[answered].second; ++id)
                        loop.Deliver(Forge(1, id, FORMAT_TRAILER, {}, false, answer));
                loop.now += c.resendTimeoutUs / 4;
                loop.GetReassembler().OnTick(loop.now);
            }
            ASSERT_EQ(loop.received.size(), later ? 2u : 1u);
            const Received &r = loop.received.back();
            EXPECT_EQ(r.blockId, 1u);
            EXPECT_EQ(r.outcome, Outcome::MissingPackets);
            ASSERT_EQ(r.missing.size(), 1u);
            EXPECT_EQ(r.missing[0].low, trailer);
            EXPECT_EQ(r.missing[0].high, trailer);
            ASSERT_FALSE(loop.resends.empty());
            for (const auto &asked : loop.resends) {
                EXPECT_EQ(asked.first, trailer);
                EXPECT_EQ(asked.second, trailer);
            }
            EXPECT_EQ(r.result.statistics.resendPacketsRequested, answer ? 1u : c.maxResendsPerPacket);
            if (later) {
                EXPECT_LT(loop.now, r.result.lastPacketUs + c.blockTimeoutUs);
            }
        }
    }
}

TEST(GvspLoop, HostilePacketsNeitherWriteOutsideNorKeepABlockOpen)
{
    Loop loop;
    loop.capacity = 4096;
    auto image = Pattern(4000, 11);
    Packetizer p;
    ASSERT_TRUE(p.Start(ImageSource(image, 40, 100), 1, loop.datagram, false));
    std::vector<uint8_t> out(loop.datagram);
    out.resize(p.Write(0, out.data(), out.size()));
    loop.Deliver(out);

    auto forge = [&](uint8_t aFormat, uint32_t aPacketId, std::vector<uint8_t> aBody) {
        Header h;
        h.blockId = 1;
        h.packetId = aPacketId;
        h.format = aFormat;
        std::vector<uint8_t> d(kHeaderSize);
        WriteHeader(h, d.data(), d.size());
        d.insert(d.end(), aBody.begin(), aBody.end());
        loop.Deliver(d);
    };
    forge(FORMAT_PAYLOAD, 0xFFFFFF, std::vector<uint8_t>(100, 1));   // far beyond
    forge(FORMAT_PAYLOAD, 40, std::vector<uint8_t>(1386, 2));        // past the memory
    forge(FORMAT_MULTIPART, 2, {9, 0, 0, 0, 0, 0, 0, 0, 1, 2});      // no such part
    forge(FORMAT_GENDC, 3, std::vector<uint8_t>(16, 0xFF));          // offset at the top
    forge(FORMAT_LEADER, 4, {});                                      // a leader elsewhere
    forge(FORMAT_TRAILER, 0, {0, 0, 0, 1});                           // a trailer at 0
    forge(0x0F, 5, {1, 2, 3});
    loop.Deliver({});
    loop.Deliver({1, 2, 3});
    loop.Settle();
    ASSERT_EQ(loop.received.size(), 1u);
    EXPECT_NE(loop.received[0].outcome, Outcome::Complete);
    EXPECT_TRUE(loop.guardsIntact);
    EXPECT_GT(loop.GetReassembler().Counters().malformed, 3u);
}

TEST(GvspLoop, AMultiPartPacketRunningPastItsPartDoesNotOverwriteTheNext)
{
    Loop loop;
    auto a = Pattern(3000, 21), b = Pattern(3000, 22);
    TwoParts mp(a, b);
    Packetizer p;
    ASSERT_TRUE(p.Start(mp.source, 1, loop.datagram, false));
    uint32_t last = p.PacketCount() - 2;   // the last data packet
    auto packet = [&](uint32_t aId) {
        std::vector<uint8_t> out(loop.datagram);
        out.resize(p.Write(aId, out.data(), out.size()));
        return out;
    };
    for (uint32_t id = 0; id < last; ++id) loop.Deliver(packet(id));

    // In the slot of the one still to come: part 0's last bytes and on into
    // part 1, which the memory has room for.
    Header h;
    h.blockId = 1;
    h.packetId = last;
    h.format = FORMAT_MULTIPART;
    std::vector<uint8_t> forged(kHeaderSize);
    WriteHeader(h, forged.data(), forged.size());
    uint64_t offset = a.size() - 4;
    forged.insert(forged.end(), {0, 0});
    for (int shift = 40; shift >= 0; shift -= 8) forged.push_back(uint8_t(offset >> shift));
    forged.insert(forged.end(), 64, 0xEE);
    loop.Deliver(forged);

    loop.Deliver(packet(last));
    loop.Deliver(packet(last + 1));
    loop.Settle();
    ASSERT_EQ(loop.received.size(), 1u);
    // Which of the two was the transmitter's cannot be told: not complete.
    EXPECT_EQ(loop.received[0].outcome, Outcome::MissingPackets);
    EXPECT_EQ(loop.received[0].result.statistics.ignored, 1u);
    std::vector<uint8_t> joined(a);
    joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_TRUE(loop.received[0].bytes == joined);
}

} // namespace
