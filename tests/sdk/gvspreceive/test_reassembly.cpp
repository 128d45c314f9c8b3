// What reassembly makes of a stream that does not stay as it began: packet
// sizes changed between acquisitions, cameras restarted into an open
// stream, stray and hostile packets from the device's address. A block
// that comes back complete must be, byte for byte, the block sent; a bad
// packet may cost the block it names and nothing more.
#include "gvsp_loop.h"
#include "gvsp_property.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <map>
#include <new>
#include <cstdio>
#include <random>

// Allocations made while counting is on (the reassembler's own, in the
// test that asks for it).
namespace {
std::atomic<bool> gCounting{false};
std::atomic<size_t> gAllocations{0};
} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t aSize)
{
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(aSize ? aSize : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *aPointer) noexcept { std::free(aPointer); }
void operator delete(void *aPointer, size_t) noexcept { std::free(aPointer); }
#pragma GCC diagnostic pop

namespace {

using namespace gvsptest;
using Sent = std::map<uint64_t, std::vector<uint8_t>>;

// Every block that came back complete is the one sent under its id: its
// bytes, and the image its leader describes (as ImageSource sends them,
// the bytes are w x h Mono8).
void ExpectCompleteOnesExact(const Loop &aLoop, const Sent &aSent, const char *aWhat)
{
    for (const Received &r : aLoop.received) {
        if (r.outcome != Outcome::Complete) continue;
        auto it = aSent.find(r.blockId);
        ASSERT_NE(it, aSent.end()) << aWhat << ": block " << r.blockId << " was never sent";
        EXPECT_TRUE(r.bytes == it->second) << aWhat << ": block " << r.blockId << " complete with wrong bytes";
        const ImageInfo &image = r.result.leader.image;
        EXPECT_TRUE(r.result.leaderValid && r.result.leader.payloadType == PAYLOAD_IMAGE &&
                    image.pixelFormat == 0x01080001 && uint64_t(image.sizeX) * image.sizeY == it->second.size())
            << aWhat << ": block " << r.blockId << " complete with another description";
    }
    EXPECT_TRUE(aLoop.guardsIntact) << aWhat;
}

const Received *Find(const Loop &aLoop, uint64_t aBlockId)
{
    for (const Received &r : aLoop.received)
        if (r.blockId == aBlockId) return &r;
    return nullptr;
}

Leader HugeImageLeader()
{
    Leader l;
    l.payloadType = PAYLOAD_IMAGE;
    l.image.pixelFormat = 0x01080001;
    l.image.sizeX = l.image.sizeY = 0xFFFFFFFF;
    return l;
}

TEST(Reassembly, EachBlockIsPlacedByItsOwnPacketSize)
{
    // As a camera whose packet size is lowered and raised between
    // acquisitions on a stream that stays open.
    for (bool extended : {false, true}) {
        Loop loop;
        loop.capacity = 1 << 16;
        loop.extendedId = extended;
        loop.channel.reorder = 0.02;
        Sent sent;
        uint64_t block = 1;
        for (size_t datagram : {9000, 1500, 4000, 576, 9000, 1500}) {
            loop.datagram = datagram;
            for (int k = 0; k < 2; ++k, ++block) {
                sent[block] = Pattern(300 * 200, uint32_t(block));
                ASSERT_TRUE(loop.Send(ImageSource(sent[block], 300, 200), block));
                loop.Settle();
            }
        }
        ASSERT_EQ(loop.received.size(), sent.size());
        for (const Received &r : loop.received) EXPECT_EQ(r.outcome, Outcome::Complete) << "block " << r.blockId;
        ExpectCompleteOnesExact(loop, sent, extended ? "extended" : "standard");
        EXPECT_EQ(loop.GetReassembler().Stride(), 1500 - HeaderSizeOf(extended));
    }
}

TEST(Reassembly, AStrayPayloadPacketFailsOnlyTheBlockItNames)
{
    Loop loop;
    loop.capacity = 1 << 16;
    loop.datagram = 1500;
    Sent sent;
    auto send = [&](uint64_t aBlock) {
        sent[aBlock] = Pattern(400 * 100, uint32_t(aBlock));
        ASSERT_TRUE(loop.Send(ImageSource(sent[aBlock], 400, 100), aBlock));
        loop.Settle();
    };
    const std::vector<uint8_t> big(8000, 0x5A);
    send(1);
    // In the block under way: over a packet already here, then over one
    // still to come.
    loop.inject = {Forge(2, 3, FORMAT_PAYLOAD, big)};
    loop.injectAfter = 5;
    send(2);
    loop.inject = {Forge(3, 20, FORMAT_PAYLOAD, big)};
    loop.injectAfter = 5;
    send(3);
    // Ahead of its block, as the first packet the block sees.
    loop.Deliver(Forge(4, 1, FORMAT_PAYLOAD, big));
    send(4);
    for (uint64_t b = 5; b <= 8; ++b) send(b);
    ASSERT_EQ(loop.received.size(), 8u);
    ExpectCompleteOnesExact(loop, sent, "stray");
    for (const Received &r : loop.received) {
        bool named = r.blockId >= 2 && r.blockId <= 4;
        EXPECT_EQ(r.outcome, named ? Outcome::MissingPackets : Outcome::Complete) << "block " << r.blockId;
        if (named) {
            EXPECT_GE(r.result.statistics.ignored, 1u);
        }
    }
}

// One hostile datagram from the device's address, slipped into a block
// under way or sent before the block it names: that block may fail, every
// other one arrives whole.
TEST(Reassembly, OneHostilePacketCostsAtMostTheBlockItNames)
{
    std::mt19937 random(7);
    auto bytes = [&](size_t aCount) {
        std::vector<uint8_t> v(aCount);
        for (auto &b : v) b = uint8_t(random());
        return v;
    };
    struct Case {
        const char *name;
        std::function<std::vector<std::vector<uint8_t>>(uint64_t)> packets;   // for the block it names
        bool namesTheBlock;
    };
    std::vector<Case> cases = {
        {"GenDC packet of random bytes",
         [&](uint64_t b) { return std::vector<std::vector<uint8_t>>{Forge(b, 1 + random() % 40, FORMAT_GENDC, bytes(100))}; },
         true},
        {"random datagram in GenDC format",
         [&](uint64_t) {
             auto d = bytes(100);
             d[4] = uint8_t((d[4] & 0xF0) | FORMAT_GENDC);
             return std::vector<std::vector<uint8_t>>{d};
         },
         false},
        {"leader and trailer 30000 blocks ahead",
         [&](uint64_t b) {
             uint64_t far = (b + 30000 - 1) % 0xFFFF + 1;
             Leader l;
             l.image.pixelFormat = 0x01080001;
             l.image.sizeX = l.image.sizeY = 8;
             Trailer t;
             t.sizeY = 8;
             return std::vector<std::vector<uint8_t>>{ForgeLeader(far, l), ForgeTrailer(far, 1, t)};
         },
         false},
        {"leader of 0xFFFFFFFF x 0xFFFFFFFF",
         [&](uint64_t b) { return std::vector<std::vector<uint8_t>>{ForgeLeader(b, HugeImageLeader())}; }, true},
        {"GenDC packet of 1400 zero bytes",
         [&](uint64_t b) {
             return std::vector<std::vector<uint8_t>>{Forge(b, 1 + random() % 40, FORMAT_GENDC, std::vector<uint8_t>(1400))};
         },
         true},
    };
    for (const Case &c : cases) {
        for (bool midway : {false, true}) {
            for (int round = 0; round < 8; ++round) {
                Loop loop(ReassemblerConfig(), uint32_t(round + 1));
                loop.capacity = 1 << 16;
                loop.channel.loss = round % 2 ? 0.03 : 0;
                Sent sent;
                const uint64_t first = round < 4 ? 1 : 65530;   // and across the wrap of the ids
                uint64_t block = first, named = 0;
                for (int k = 0; k < 25; ++k, block = NextBlockId(block, false)) {
                    if (k == 3) {
                        named = block;
                        if (midway) {
                            loop.inject = c.packets(block);
                            loop.injectAfter = 10;
                        } else {
                            for (auto &d : c.packets(block)) loop.Deliver(d);
                        }
                    }
                    sent[block] = Pattern(200 * 100, uint32_t(block + round));
                    ASSERT_TRUE(loop.Send(ImageSource(sent[block], 200, 100), block));
                    loop.now += 2000;
                }
                loop.Settle();
                std::string what = std::string(c.name) + (midway ? ", midway" : ", before") + ", round " +
                                   std::to_string(round);
                ExpectCompleteOnesExact(loop, sent, what.c_str());
                size_t whole = 0;
                for (auto &[id, bytes] : sent) {
                    const Received *r = Find(loop, id);
                    if (r && r->outcome == Outcome::Complete) ++whole;
                    else EXPECT_TRUE(c.namesTheBlock && id == named) << what << ": block " << id << " lost";
                }
                EXPECT_GE(whole, 24u) << what;
            }
        }
    }
}

// A camera restarted into the open stream (ids from 1 again, or of the
// other kind) shows its new sequence in blocks sent whole, one after the
// other; the next one begins it, and from there every block comes whole.
// The old sequence's blocks never take the new one's packets, nor do its
// ids hold the new one back.
TEST(Reassembly, ARestartedCameraResumesOnceItsNewSequenceShows)
{
    const uint64_t shows = Reassembler::kShownBlocks + 1;
    enum Trouble { None, OldBlockWaits, OldBlockWithoutLeader, StrayLeader };
    struct Case {
        const char *name;
        uint64_t before;          // blocks of the first sequence
        bool extendedBefore, extendedAfter;
        uint64_t clockAfter;      // where the restarted camera's clock begins
        Trouble trouble;
        uint64_t firstWhole;      // of the new sequence
    };
    const Case cases[] = {
        // Its ids and times again, but those of blocks too old to be told apart.
        {"after a long first session", Reassembler::kLateBlocks + 50, false, false, 0, None, shows},
        {"after a long first session, extended ids", Reassembler::kLateBlocks + 50, true, true, 0, None, shows},
        {"quickly: the ids of recent blocks, another clock", 10, false, false, 1 << 20, None, shows},
        {"to extended ids", 50, false, true, 0, None, shows},
        {"from extended ids", 50, true, false, 0, None, shows},
        {"while an old block waits for a resend", 5, false, false, 1 << 20, OldBlockWaits, shows},
        {"onto the id of an old block that came without its leader", 8, false, false, 1 << 20, OldBlockWithoutLeader,
         shows},
        // The stray leader is evidence of a sequence of its own.
        {"with a stray leader far ahead among its first blocks", 8, false, false, 1 << 20, StrayLeader, shows},
    };
    for (const Case &c : cases) {
        ReassemblerConfig config;
        config.resendEnabled = c.trouble != OldBlockWithoutLeader;
        config.blockTimeoutUs = 10000000;
        Loop loop(config);
        loop.capacity = 5000;
        Sent old, fresh;
        loop.extendedId = c.extendedBefore;
        for (uint64_t b = 1; b <= c.before; ++b) {
            old[b] = Pattern(5000, uint32_t(b));
            BlockSource s = ImageSource(old[b], 100, 50);
            s.leader.timestamp = b * 1000;
            if (c.trouble == OldBlockWaits && b == c.before) {
                loop.channel.loss = 0.3;
                loop.channel.serveResends = false;
            }
            if (c.trouble == OldBlockWithoutLeader && b == 6) {
                Packetizer p;
                ASSERT_TRUE(p.Start(s, b, loop.datagram, loop.extendedId));
                for (uint32_t id = 1; id < p.PacketCount(); ++id) loop.Deliver(Datagram(p, id, loop.datagram));
            } else {
                ASSERT_TRUE(loop.Send(s, b));
            }
        }
        if (c.trouble != OldBlockWaits) loop.Settle();
        loop.channel = Channel();
        loop.now += 300000;
        loop.received.clear();
        loop.extendedId = c.extendedAfter;
        for (uint64_t b = 1; b <= 12; ++b) {
            if (c.trouble == StrayLeader && b == shows) {
                Leader l;
                l.image.pixelFormat = 0x01080001;
                l.image.sizeX = l.image.sizeY = 8;
                loop.Deliver(ForgeLeader(30000 + b, l, loop.extendedId));
            }
            fresh[b] = Pattern(5000, uint32_t(b + 1000));
            BlockSource s = ImageSource(fresh[b], 100, 50);
            s.leader.timestamp = c.clockAfter + b * 1000;
            ASSERT_TRUE(loop.Send(s, b));
        }
        loop.Settle();
        for (const Received &r : loop.received) {
            if (r.outcome != Outcome::Complete) continue;
            // Which sequence it is from, by the clock: byte for byte as sent there.
            const bool isOld = r.result.extendedId == c.extendedBefore && c.clockAfter &&
                               r.result.leader.timestamp < c.clockAfter;
            EXPECT_TRUE(r.bytes == (isOld ? old : fresh)[r.blockId]) << c.name << ": block " << r.blockId;
            EXPECT_TRUE(isOld || r.blockId >= c.firstWhole) << c.name << ": block " << r.blockId << " showed the sequence";
        }
        for (uint64_t b = c.firstWhole; b <= 12; ++b) {
            const Received *r = Find(loop, b);
            EXPECT_TRUE(r && r->outcome == Outcome::Complete && r->result.extendedId == c.extendedAfter)
                << c.name << ": block " << b;
        }
        EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 0u) << c.name;
        EXPECT_TRUE(loop.guardsIntact) << c.name;
    }
}

// Where a packet that is not a leader may begin a block: up to 64 blocks
// ahead of the newest, or behind it if that block never began; far from
// where ids wrap and across it.
TEST(Reassembly, APacketWithoutItsLeaderBeginsABlockOnlyNearTheNewest)
{
    struct Case {
        const char *name;
        int64_t from;       // blocks from the newest
        bool begins;
    };
    const Case cases[] = {
        {"the next block", 1, true},
        {"64 ahead", int64_t(Reassembler::kAhead), true},
        {"65 ahead", int64_t(Reassembler::kAhead) + 1, false},
        {"1000 ahead", 1000, false},
        {"behind, a block that came", -5, false},
        {"behind, a block that never began", -3, true},
        {"the most behind, never begun", -int64_t(Reassembler::kLateBlocks), true},
        {"one more behind", -int64_t(Reassembler::kLateBlocks) - 1, false},
    };
    auto along = [](uint64_t aId, int64_t aSteps, bool aExtended) {
        const uint64_t top = aExtended ? UINT64_MAX : 0xFFFF;
        for (; aSteps > 0; --aSteps) aId = NextBlockId(aId, aExtended);
        for (; aSteps < 0; ++aSteps) aId = aId == 1 ? top : aId - 1;
        return aId;
    };
    for (bool extended : {false, true}) {
        const uint64_t top = extended ? UINT64_MAX : 0xFFFF;
        for (uint64_t newest : {uint64_t(1110), top - 2, uint64_t(3)}) {
            for (const Case &c : cases) {
                Loop loop;
                loop.extendedId = extended;
                auto image = Pattern(5000, 1);
                // The ten blocks up to the newest but one, whose packets never come.
                for (int64_t k = -10; k <= 0; ++k) {
                    if (k == -3) continue;
                    ASSERT_TRUE(loop.Send(ImageSource(image, 100, 50), along(newest, k, extended)));
                }
                loop.Settle();
                loop.received.clear();
                const StreamCounters before = loop.GetReassembler().Counters();
                const uint64_t id = along(newest, c.from, extended);
                loop.Deliver(Forge(id, 2, FORMAT_PAYLOAD, std::vector<uint8_t>(1392, 7), extended));
                loop.Settle();
                const std::string what = std::string(c.name) + ", newest " + std::to_string(newest);
                ASSERT_EQ(loop.received.size(), c.begins ? 1u : 0u) << what;
                if (c.begins) {
                    EXPECT_EQ(loop.received[0].blockId, id) << what;
                    EXPECT_NE(loop.received[0].outcome, Outcome::Complete) << what;
                }
                EXPECT_EQ(loop.GetReassembler().Counters().ignored - before.ignored, c.begins ? 0u : 1u) << what;
                // And the stream goes on: the blocks after the newest come
                // whole, but for the one it named.
                for (int64_t k = 1; k <= 3; ++k) ASSERT_TRUE(loop.Send(ImageSource(image, 100, 50), along(newest, k, extended)));
                loop.Settle();
                for (int64_t k = 1; k <= 3; ++k) {
                    const uint64_t b = along(newest, k, extended);
                    const Received *r = Find(loop, b);
                    EXPECT_TRUE(b == id || (r && r->outcome == Outcome::Complete)) << what << ": block " << b;
                }
            }
        }
    }
}

// Stray packets where the stream is not yet known, or where every slot is
// taken, and a stream pulled back behind a stray one: the genuine blocks
// all come whole, once, and the stray packets cost them nothing.
TEST(Reassembly, StrayPacketsCostTheGenuineBlocksNothing)
{
    Leader farLeader;
    farLeader.image.pixelFormat = 0x01080001;
    farLeader.image.sizeX = farLeader.image.sizeY = 8;
    Trailer farTrailer;
    farTrailer.sizeY = 8;
    struct Case {
        const char *name;
        uint32_t slots;
        // Sends the genuine blocks (their ids returned) and the stray packets.
        std::function<std::vector<uint64_t>(Loop &, const std::function<void(uint64_t, size_t)> &)> run;
    };
    const Case cases[] = {
        {"a leader and trailer far ahead, before the first block", 16,
         [&](Loop &aLoop, const std::function<void(uint64_t, size_t)> &aSend) {
             aLoop.Deliver(ForgeLeader(30001, farLeader));
             aLoop.Deliver(ForgeTrailer(30001, 1, farTrailer));
             for (uint64_t b = 1; b <= 6; ++b) aSend(b, 3000);
             return std::vector<uint64_t>{1, 2, 3, 4, 5, 6};
         }},
        {"a leader far ahead inside the first block", 16,
         [&](Loop &aLoop, const std::function<void(uint64_t, size_t)> &aSend) {
             aLoop.inject = {ForgeLeader(30001, farLeader)};
             aLoop.injectAfter = 0;
             for (uint64_t b = 1; b <= 6; ++b) aSend(b, 3000);
             return std::vector<uint64_t>{1, 2, 3, 4, 5, 6};
         }},
        {"the first block again, after it failed and a stray far ahead", 16,
         [&](Loop &aLoop, const std::function<void(uint64_t, size_t)> &aSend) {
             // Its first two packets only: it fails, as it should.
             auto image = Pattern(3000, 100);
             Packetizer p;
             EXPECT_TRUE(p.Start(ImageSource(image, 100, 30), 100, aLoop.datagram, false));
             aLoop.Deliver(Datagram(p, 0, aLoop.datagram));
             aLoop.Deliver(Datagram(p, 1, aLoop.datagram));
             aLoop.Settle();
             aLoop.Deliver(ForgeLeader(30100, farLeader));
             for (uint32_t id = 0; id < p.PacketCount(); ++id) aLoop.Deliver(Datagram(p, id, aLoop.datagram));
             aLoop.Settle();
             for (uint64_t b = 101; b <= 104; ++b) aSend(b, 3000);
             return std::vector<uint64_t>{101, 102, 103, 104};
         }},
        {"a packet ahead while the only slot is taken", 1,
         [&](Loop &aLoop, const std::function<void(uint64_t, size_t)> &aSend) {
             aLoop.inject = {Forge(9, 2, FORMAT_PAYLOAD, std::vector<uint8_t>(1392, 7))};
             aLoop.injectAfter = 1;
             for (uint64_t b = 1; b <= 6; ++b) aSend(b, 3000);
             return std::vector<uint64_t>{1, 2, 3, 4, 5, 6};
         }},
        {"a packet ahead while the application has no memory free", 16,
         [&](Loop &aLoop, const std::function<void(uint64_t, size_t)> &aSend) {
             aSend(1, 3000);
             // Block 2 under way, kept for its resends.
             auto image = Pattern(3000, 2);
             aLoop.channel.loss = 1;
             aSend(2, 3000);
             aLoop.channel = Channel();
             Packetizer p;
             EXPECT_TRUE(p.Start(ImageSource(image, 100, 30), 2, aLoop.datagram, false));
             for (uint32_t id = 0; id < 2; ++id) aLoop.Deliver(Datagram(p, id, aLoop.datagram));
             aLoop.giveMemory = false;
             aLoop.Deliver(Forge(9, 2, FORMAT_PAYLOAD, std::vector<uint8_t>(1392, 7)));
             aLoop.giveMemory = true;
             for (uint32_t id = 2; id < p.PacketCount(); ++id) aLoop.Deliver(Datagram(p, id, aLoop.datagram));
             aSend(3, 3000);
             return std::vector<uint64_t>{1, 2, 3};
         }},
        {"a block that lost its leader, while the only slot waits for a resend", 1,
         [&](Loop &aLoop, const std::function<void(uint64_t, size_t)> &aSend) {
             aSend(1, 3000);
             // Block 2 waits for resends that never come; block 3, two
             // packets without its leader, waits for the slot.
             auto image = Pattern(3000, 2);
             Packetizer p;
             EXPECT_TRUE(p.Start(ImageSource(image, 100, 30), 2, aLoop.datagram, false));
             aLoop.Deliver(Datagram(p, 0, aLoop.datagram));
             aLoop.Deliver(Datagram(p, 1, aLoop.datagram));
             aLoop.channel.leaderLoss = 1;
             aSend(3, 1000);
             aLoop.channel = Channel();
             return std::vector<uint64_t>{1, 3};
         }},
        {"a packet 60 ahead, then blocks behind it and one waiting for a resend", 16,
         [&](Loop &aLoop, const std::function<void(uint64_t, size_t)> &aSend) {
             for (uint64_t b = 1; b <= 4; ++b) aSend(b, 3000);
             aLoop.Deliver(Forge(64, 2, FORMAT_PAYLOAD, std::vector<uint8_t>(1392, 7)));
             // Block 5 waits for its resend while 6 to 9 take the stream back.
             aLoop.channel.loss = 0.3;
             aSend(5, 3000);
             aLoop.channel = Channel();
             for (uint64_t b = 6; b <= 9; ++b) aSend(b, 3000);
             return std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9};
         }},
    };
    for (const Case &c : cases) {
        ReassemblerConfig config;
        config.maxBlocksInFlight = c.slots;
        Loop loop(config, 3);
        std::map<uint64_t, std::vector<uint8_t>> sent;
        auto send = [&](uint64_t aBlock, size_t aSize) {
            sent[aBlock] = Pattern(aSize, uint32_t(aBlock));
            EXPECT_TRUE(loop.Send(ImageSource(sent[aBlock], 100, uint32_t(aSize / 100)), aBlock));
            loop.now += 10;
        };
        std::vector<uint64_t> genuine = c.run(loop, send);
        loop.Settle();
        std::map<uint64_t, int> whole;
        for (const Received &r : loop.received) {
            if (r.outcome != Outcome::Complete) continue;
            ++whole[r.blockId];
            EXPECT_TRUE(sent.count(r.blockId) && r.bytes == sent[r.blockId]) << c.name << ": block " << r.blockId;
        }
        for (uint64_t b : genuine) EXPECT_EQ(whole[b], 1) << c.name << ": block " << b;
        EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 0u) << c.name;
    }
}

// Packets of blocks that ended, late or copied or stray, in the middle of
// a block under way: a leader long past, a whole past block again, an old
// leader with late data of the blocks after it, a resend answer carrying
// other blocks' packets, copies of recent blocks. They begin nothing, end
// nothing and deliver nothing again: every block sent comes once, whole.
TEST(Reassembly, PacketsOfPastBlocksChangeNothing)
{
    using Packets = std::vector<std::vector<uint8_t>>;
    struct Past {
        std::vector<uint8_t> bytes;
        BlockSource source;
        std::unique_ptr<Packetizer> packets;
    };
    using Blocks = std::map<uint64_t, Past>;
    struct Case {
        const char *name;
        bool afterRestart;   // into a sequence that reuses the ids of an older one
        // Given the older sequence's blocks, this one's and the block under way.
        std::function<Packets(Blocks &, Blocks &, uint64_t)> inject;
    };
    auto all = [](Past &aPast, uint32_t aUpTo = UINT32_MAX) {
        Packets d;
        for (uint32_t id = 0; id < std::min(aPast.packets->PacketCount(), aUpTo); ++id)
            d.push_back(Datagram(*aPast.packets, id));
        return d;
    };
    // Two blocks whole again and the leader of a third: what would show a
    // new sequence, were they not copies.
    auto twoAndALeader = [&](Blocks &aBlocks, uint64_t aFirst) {
        Packets d = all(aBlocks[aFirst]), e = all(aBlocks[aFirst + 1]);
        d.insert(d.end(), e.begin(), e.end());
        d.push_back(Datagram(*aBlocks[aFirst + 2].packets, 0));
        return d;
    };
    const Case cases[] = {
        {"a leader 100 blocks old", false,
         [](Blocks &, Blocks &aNow, uint64_t aBlock) { return Packets{Datagram(*aNow[aBlock - 100].packets, 0)}; }},
        {"a leader 30000 blocks old", false,
         [](Blocks &, Blocks &, uint64_t aBlock) {
             Leader l;
             l.image.pixelFormat = 0x01080001;
             l.image.sizeX = 100;
             l.image.sizeY = 20;
             return Packets{ForgeLeader(aBlock + 0xFFFF - 30000, l)};
         }},
        {"a whole block 100 blocks old", false, [&](Blocks &, Blocks &aNow, uint64_t aBlock) { return all(aNow[aBlock - 100]); }},
        {"a leader 100 blocks old, then data of the 10 blocks after it", false,
         [](Blocks &, Blocks &aNow, uint64_t aBlock) {
             Packets d{Datagram(*aNow[aBlock - 100].packets, 0)};
             for (uint64_t b = aBlock - 99; b <= aBlock - 90; ++b) d.push_back(Datagram(*aNow[b].packets, 1 + b % 3));
             return d;
         }},
        {"the blocks before this whole again", false,
         [&](Blocks &, Blocks &aNow, uint64_t aBlock) { return twoAndALeader(aNow, aBlock - 3); }},
        {"late leaders of blocks that began without theirs, and their trailers", false,
         [&](Blocks &, Blocks &aNow, uint64_t) {
             Packets d;
             for (uint64_t b = 140; b <= 142; ++b) {
                 d.push_back(Datagram(*aNow[b].packets, 0));
                 if (b < 142) d.push_back(Datagram(*aNow[b].packets, aNow[b].packets->PacketCount() - 1));
             }
             return d;
         }},
        {"blocks 100 old whole again, between packets of the block under way", false,
         [&](Blocks &, Blocks &aNow, uint64_t aBlock) {
             const std::vector<uint8_t> under = Datagram(*aNow[aBlock].packets, 1);
             Packets d = all(aNow[aBlock - 100]), e = all(aNow[aBlock - 99]);
             d.push_back(under);
             d.insert(d.end(), e.begin(), e.end());
             d.push_back(under);
             d.push_back(Datagram(*aNow[aBlock - 98].packets, 0));
             return d;
         }},
        {"a resend answer with packets of other blocks", false,
         [](Blocks &, Blocks &aNow, uint64_t aBlock) {
             Packets d;
             for (uint64_t back : {1, 7, 63, 64, 65, 100, 140})
                 for (uint32_t id : {0u, 2u, 4u}) d.push_back(Datagram(*aNow[aBlock - back].packets, id));
             return d;
         }},
        {"this sequence's blocks whole again, their ids the older one's too", true,
         [&](Blocks &, Blocks &aNow, uint64_t aBlock) { return twoAndALeader(aNow, aBlock - 6); }},
        // Its leader is refused; its data packets cannot be told from the
        // new block's and cost that block alone, failed.
        {"a whole recent block of the older sequence, ahead of this one", true,
         [&](Blocks &aOld, Blocks &, uint64_t aBlock) { return all(aOld[aBlock + 10]); }},
    };
    for (const Case &c : cases) {
        Loop loop;
        loop.capacity = 2000;
        Blocks old, fresh;
        auto prepare = [&](Blocks &aInto, uint64_t aBlock, uint64_t aClock) -> Past & {
            Past &p = aInto[aBlock];
            p.bytes = Pattern(2000, uint32_t(aBlock + aClock));
            p.source = ImageSource(p.bytes, 100, 20);
            p.source.leader.timestamp = aClock + aBlock;
            p.packets.reset(new Packetizer());
            EXPECT_TRUE(p.packets->Start(p.source, aBlock, loop.datagram, false));
            return p;
        };
        auto send = [&](Blocks &aInto, uint64_t aBlock, uint64_t aClock, bool aLeader = true) {
            Past &p = prepare(aInto, aBlock, aClock);
            if (aLeader) {
                EXPECT_TRUE(loop.Send(p.source, aBlock));
            } else {
                // Never to be had: its leader lost, and not asked for again.
                Packets d = all(p);
                for (size_t k = 1; k < d.size(); ++k) loop.Deliver(d[k]);
            }
        };
        // The first sequence; after a restart, a short one, of which the
        // recent blocks lie ahead of the new sequence's newest.
        const uint64_t first = c.afterRestart ? 40 : 150;
        for (uint64_t b = 1; b <= first; ++b) send(old, b, 0, b < 140 || b > 142);
        loop.Settle();
        uint64_t block = first + 1, clock = 0;
        Blocks &now = c.afterRestart ? fresh : old;
        if (c.afterRestart) {
            clock = 1 << 20;
            loop.Restart();
            for (block = 1; block <= 20; ++block) send(fresh, block, clock);
            loop.Settle();
        }
        loop.received.clear();
        std::vector<uint64_t> expected;
        for (int k = 0; k < 6; ++k, ++block) {
            Past &p = prepare(now, block, clock);
            loop.inject = c.inject(old, now, block);
            loop.injectAfter = 2;
            EXPECT_TRUE(loop.Send(p.source, block));
            expected.push_back(block);
            loop.now += 3000;
        }
        loop.Settle();
        std::map<uint64_t, int> came;
        for (const Received &r : loop.received) {
            const bool genuine = std::count(expected.begin(), expected.end(), r.blockId) > 0;
            ++came[r.blockId];
            if (genuine) {
                EXPECT_TRUE(r.outcome == Outcome::Complete && r.bytes == now[r.blockId].bytes) << c.name << ": block " << r.blockId;
            } else {
                EXPECT_TRUE(c.afterRestart && r.outcome != Outcome::Complete) << c.name << ": block " << r.blockId;
            }
        }
        for (uint64_t b : expected) EXPECT_EQ(came[b], 1) << c.name << ": block " << b;
        EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 0u) << c.name;
    }
}

TEST(Reassembly, APacketNamingAFarIdCostsNoMoreThanAnother)
{
    // Nine bytes naming packet 0xFFFFF, each into a block of its own and
    // into one under way: what a block keeps follows the packets it got,
    // not the ids they name. Generous: each used to cost milliseconds.
    Loop loop;
    loop.capacity = 1 << 16;
    auto start = std::chrono::steady_clock::now();
    uint64_t block = 1;
    for (int k = 0; k < 1000; ++k, block = NextBlockId(block, false))
        loop.Deliver(Forge(block, 0xFFFFF, FORMAT_PAYLOAD, std::vector<uint8_t>(9, 1)));
    auto image = Pattern(20000, 3);
    loop.inject = {Forge(block, 0xFFFFF, FORMAT_PAYLOAD, std::vector<uint8_t>(9, 1))};
    loop.injectAfter = 2;
    ASSERT_TRUE(loop.Send(ImageSource(image, 200, 100), block));
    loop.Settle();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 0u);
    for (const Received &r : loop.received) EXPECT_NE(r.outcome, Outcome::Complete);
    EXPECT_TRUE(loop.guardsIntact);
}

// A sink with memory set aside, so that only the reassembler's own
// allocations are counted.
struct QuietSink : ReassemblerSink {
    std::vector<std::vector<uint8_t>> memory = std::vector<std::vector<uint8_t>>(32, std::vector<uint8_t>(1 << 16));
    size_t next = 0, whole = 0, failed = 0, resends = 0;
    bool Acquire(uint64_t, Destination &aDestination) override
    {
        aDestination.data = memory[next % memory.size()].data();
        aDestination.capacity = memory[next % memory.size()].size();
        ++next;
        return true;
    }
    void RequestResend(uint64_t, bool, uint32_t, uint32_t) override { ++resends; }
    void Complete(const BlockResult &aResult) override { ++(aResult.outcome == Outcome::Complete ? whole : failed); }
};

// One block with a one-packet gap before every data packet: the leader,
// the odd ids up to 2 * aGaps + 1 and the trailer, then (once asked for)
// the even ones. A sink with room for it.
struct Gapped : ReassemblerSink {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20);
    std::vector<Outcome> outcomes;
    size_t resends = 0;
    std::vector<uint8_t> image;
    BlockSource source;
    explicit Gapped(uint32_t aGaps) : image(Pattern(size_t(2 * aGaps + 1) * 56, aGaps))
    {
        source = ImageSource(image, 56, 2 * aGaps + 1);
    }
    bool Acquire(uint64_t, Destination &aDestination) override
    {
        aDestination.data = memory.data();
        aDestination.capacity = memory.size();
        return true;
    }
    void RequestResend(uint64_t, bool, uint32_t, uint32_t) override { ++resends; }
    void Complete(const BlockResult &aResult) override { outcomes.push_back(aResult.outcome); }
    // Block aBlock into aReassembler from time aNow on; the packets given.
    size_t Send(Reassembler &aReassembler, uint64_t aBlock, uint64_t &aNow)
    {
        Packetizer p;
        EXPECT_TRUE(p.Start(source, aBlock, 64, false));
        const uint32_t last = p.PacketCount() - 1;   // the trailer
        std::vector<uint32_t> ids{0};
        for (uint32_t id = 1; id < last; id += 2) ids.push_back(id);
        ids.push_back(last);
        for (uint32_t id = 2; id < last; id += 2) ids.push_back(id);
        std::vector<uint8_t> d(64);
        for (size_t k = 0; k < ids.size(); ++k) {
            d.resize(64);
            d.resize(p.Write(ids[k], d.data(), d.size()));
            aReassembler.OnPacket(d.data(), d.size(), aNow += 1);
            // The even ones answer the requests, which go out once due.
            if (ids[k] == last) aReassembler.OnTick(aNow += 2000);
        }
        aReassembler.OnTick(aNow += 1000000);
        return ids.size();
    }
};

// A packet's work depends neither on the ids it names nor on the gaps its
// block has open, resend checks included: with a gap before every packet a
// packet costs about as much with 4000 gaps open as with 250 (it used to
// cost in proportion to them, 80 times more). Generous, for a shared
// machine: the best of three runs, and ten times as much allowed.
TEST(Reassembly, APacketCostsAboutTheSameWhateverGapsItsBlockHasOpen)
{
    auto perPacket = [](uint32_t aGaps) {
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            ReassemblerConfig config;
            config.maxResendPacketsPerBlock = 1 << 20;
            Gapped sink(aGaps);
            Reassembler reassembler(sink, config);
            uint64_t now = 1;
            size_t packets = 0;
            const auto start = std::chrono::steady_clock::now();
            for (uint64_t b = 1; b <= 64000 / aGaps; ++b) packets += sink.Send(reassembler, b, now);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(packets));
            EXPECT_EQ(size_t(std::count(sink.outcomes.begin(), sink.outcomes.end(), Outcome::Complete)), size_t(64000 / aGaps));
        }
        return best;
    };
    const double few = perPacket(250), many = perPacket(4000);
    EXPECT_LT(many, 10 * few) << few * 1e6 << " us a packet with 250 gaps, " << many * 1e6 << " with 4000";
}

// A block may have as many gaps as kMaxGaps at once, and no more.
TEST(Reassembly, ABlockWithMoreGapsThanItMayKeepFails)
{
    for (uint32_t gaps : {Reassembler::kMaxGaps, Reassembler::kMaxGaps + 1}) {
        ReassemblerConfig config;
        config.maxResendPacketsPerBlock = 1 << 20;
        Gapped sink(gaps);
        Reassembler reassembler(sink, config);
        uint64_t now = 1;
        sink.Send(reassembler, 1, now);
        ASSERT_EQ(sink.outcomes.size(), 1u) << gaps;
        EXPECT_EQ(sink.outcomes[0], gaps > Reassembler::kMaxGaps ? Outcome::TooManyResends : Outcome::Complete) << gaps;
    }
}

TEST(Reassembly, AStreamUnderWayAllocatesNothing)
{
    QuietSink sink;
    Reassembler reassembler(sink);
    auto image = Pattern(30000, 1);
    // Each block the same way: out of order, a duplicate, and every other
    // block two packets that never come.
    std::vector<std::vector<std::vector<uint8_t>>> blocks;
    for (uint64_t b = 1; b <= 60; ++b) {
        Packetizer p;
        EXPECT_TRUE(p.Start(ImageSource(image, 300, 100), b, 1400, false));
        std::vector<std::vector<uint8_t>> packets;
        for (uint32_t id : {0u, 1u, 3u, 2u, 4u, 5u, 5u, 9u, 6u, 7u, 8u})
            if (!(b % 2 && (id == 6 || id == 8))) packets.push_back(Datagram(p, id));
        for (uint32_t id = 10; id < p.PacketCount(); ++id) packets.push_back(Datagram(p, id));
        blocks.push_back(std::move(packets));
    }
    uint64_t now = 1;
    for (size_t b = 0; b < blocks.size(); ++b) {
        gCounting = b >= 20;   // once the first blocks set up what is kept
        for (auto &d : blocks[b]) reassembler.OnPacket(d.data(), d.size(), now += 3);
        now += 30000;
        reassembler.OnTick(now);
        gCounting = false;
    }
    reassembler.OnTick(now + 10000000);
    EXPECT_EQ(gAllocations.load(), 0u);
    EXPECT_EQ(sink.whole, 30u);
    EXPECT_EQ(sink.failed, 30u);
}

TEST(Reassembly, PacketsThatContradictTheLayoutFailTheirBlock)
{
    auto image = Pattern(1392 * 6 + 500, 4);   // six full packets and a short one
    BlockSource source = ImageSource(image, 1, uint32_t(image.size()));
    Packetizer p;
    ASSERT_TRUE(p.Start(source, 1, 1400, false));
    ASSERT_EQ(p.PacketCount(), 9u);
    auto packet = [&](uint32_t aId) { return Datagram(p, aId); };
    Trailer trailer;
    trailer.sizeY = uint32_t(image.size());
    Leader tall = source.leader;
    tall.image.sizeY += 1;
    Trailer tallTrailer = trailer;
    tallTrailer.sizeY += 1;
    std::vector<uint8_t> changed = packet(3);
    changed.back() ^= 1;
    std::vector<uint8_t> gendcBody = {0, 0, 1, 0xF4, 0, 0, 0, 0, 0, 0, 0x20, 0xA0, 0, 0, 0, 0};   // 500 bytes at 8352
    gendcBody.resize(gendcBody.size() + 500);
    const std::vector<uint8_t> gendc = Forge(1, 7, FORMAT_GENDC, gendcBody);
    // An image and 16 bytes of chunks in six full packets.
    auto withChunks = Pattern(1392 * 6, 5);
    BlockSource chunkSource = ImageSource(withChunks, 1, uint32_t(withChunks.size() - 16));
    chunkSource.leader.payloadType = PAYLOAD_IMAGE | PAYLOAD_CHUNK_FLAG;
    chunkSource.trailer.chunkPayloadLength = 16;
    Packetizer q;
    ASSERT_TRUE(q.Start(chunkSource, 1, 1400, false));
    ASSERT_EQ(q.PacketCount(), 8u);
    auto chunked = [&](uint32_t aId) { return Datagram(q, aId); };
    Trailer fewerChunks = chunkSource.trailer;
    fewerChunks.payloadType = chunkSource.leader.payloadType;
    fewerChunks.chunkPayloadLength = 8;
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> packets;
    };
    std::vector<Case> cases = {
        {"as sent", {packet(0), packet(1), packet(2), packet(3), packet(4), packet(5), packet(6), packet(7), packet(8)}},
        {"a copy with other bytes",
         {packet(0), packet(1), packet(2), packet(3), changed, packet(4), packet(5), packet(6), packet(7), packet(8)}},
        {"the short packet not last",
         {packet(0), packet(1), packet(2), Forge(1, 3, FORMAT_PAYLOAD, std::vector<uint8_t>(500)), packet(4), packet(5),
          packet(6), packet(7), packet(8)}},
        {"a trailer before data already here",
         {chunked(0), chunked(1), chunked(2), chunked(3), chunked(4), chunked(6), ForgeTrailer(1, 5, fewerChunks),
          chunked(5), chunked(7)}},
        {"a larger packet in the one gap",
         {packet(0), packet(1), packet(2), packet(3), packet(5), packet(6), packet(7), packet(8),
          Forge(1, 4, FORMAT_PAYLOAD, std::vector<uint8_t>(1393))}},
        {"a GenDC packet in the one gap",
         {packet(0), packet(1), packet(2), packet(3), packet(4), packet(5), packet(6), packet(8), gendc}},
        {"data after the trailer",
         {packet(0), packet(1), packet(2), packet(3), packet(4), packet(5), packet(6), packet(8),
          Forge(1, 9, FORMAT_PAYLOAD, std::vector<uint8_t>(100)), packet(7)}},
        {"a leader announcing more lines", {ForgeLeader(1, tall), packet(1), packet(2), packet(3), packet(4), packet(5),
                                            packet(6), packet(7), ForgeTrailer(1, 8, tallTrailer)}},
        {"a multi-part packet in an image",
         {packet(0), packet(1), packet(2), packet(3), packet(4), packet(5), packet(6), packet(7),
          Forge(1, 8, FORMAT_MULTIPART, std::vector<uint8_t>(20)), packet(8)}},
        {"a second leader", {packet(0), packet(1), ForgeLeader(1, tall), packet(2), packet(3), packet(4), packet(5),
                             packet(6), packet(7), packet(8)}},
    };
    for (const Case &c : cases) {
        ReassemblerConfig config;
        config.resendEnabled = false;
        Loop loop(config);
        for (const auto &d : c.packets) loop.Deliver(d);
        loop.Settle();
        ASSERT_EQ(loop.received.size(), 1u) << c.name;
        const Received &r = loop.received[0];
        if (&c == &cases[0]) {
            EXPECT_EQ(r.outcome, Outcome::Complete);
            EXPECT_TRUE(r.bytes == image);
        } else {
            EXPECT_EQ(r.outcome, Outcome::MissingPackets) << c.name;
        }
    }
}

TEST(Reassembly, WhateverHappensACompleteBlockIsOneThatWasSent)
{
    // Seeded, so that a failure repeats: the seed is in its message.
    // TARN_GVSP_PROPERTY_SECONDS goes on with further seeds for that long.
    const char *longer = std::getenv("TARN_GVSP_PROPERTY_SECONDS");
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(longer ? std::atof(longer) : 0);
    size_t runs = 0, sent = 0, complete = 0, tail = 0;
    for (uint32_t seed = 1; seed <= 80 || std::chrono::steady_clock::now() < until; ++seed, ++runs) {
        RandomChoices choices(seed);
        PropertyOutcome o = RunProperty(choices, 60);
        ASSERT_TRUE(o.failure.empty()) << "seed " << seed << ": " << o.failure;
        sent += o.sent;
        complete += o.complete;
        tail += o.tail;
    }
    // Not vacuous: most blocks come whole, trouble or not.
    EXPECT_GT(complete, sent / 2);
    EXPECT_GT(tail, runs * 3);
    std::printf("%zu runs, %zu blocks sent, %zu complete\n", runs, sent, complete);
}

TEST(Reassembly, ABatchReceivedOnLandingsEndsAsOneDatagramAtATimeWould)
{
    // A block begun with its leader and two packets, which show its
    // layout, then the rest in one batch onto its landings with trouble
    // in it: one at a time, the reassembler decides each case; a batch on
    // landings must end the same, a complete block byte for byte (what a
    // failed one holds where packets are missing is whatever landed there).
    auto image = Pattern(20000, 5);
    Packetizer p;
    ASSERT_TRUE(p.Start(ImageSource(image, 200, 100), 7, 1400, false));
    std::vector<std::vector<uint8_t>> packets;
    for (uint32_t id = 0; id < p.PacketCount(); ++id) packets.push_back(Datagram(p, id));
    auto forged = [&](uint32_t aId, size_t aExtra, bool aAltered = true) {
        std::vector<uint8_t> d = packets[aId];
        if (aAltered) d.back() ^= 0xFF;
        d.insert(d.end(), aExtra, 0x5A);
        return d;
    };
    const uint32_t last = p.PacketCount() - 2;   // the short last data packet
    typedef std::vector<std::vector<uint8_t>> Batch;
    const uint32_t q = 8;   // a packet well inside the batch
    auto other = Pattern(20000, 6);
    Packetizer next;
    ASSERT_TRUE(next.Start(ImageSource(other, 200, 100), 8, 1400, false));
    struct Case {
        const char *name;
        std::function<void(Batch &)> trouble;
        uint32_t blocksInFlight = 16;
        bool nextFollows = false;    // the rest of block 8 comes after
    } cases[] = {
        {"in order", [](Batch &) {}},
        {"two swapped", [&](Batch &b) { std::swap(b[q - 3], b[q - 2]); }},
        {"one lost", [&](Batch &b) { b.erase(b.begin() + long(q - 3)); }},
        {"a copy", [&](Batch &b) { b.insert(b.begin() + long(q - 1), packets[q]); }},
        {"a forged copy before the packet", [&](Batch &b) { b.insert(b.begin(), forged(q, 0)); }},
        {"a forged copy after it", [&](Batch &b) { b.push_back(forged(q, 0)); }},
        {"a longer one in its place", [&](Batch &b) { b[q - 3] = forged(q, 100); }},
        {"a forged copy in another's place, that one late", [&](Batch &b) {
             b[0] = forged(q, 0);
             b.push_back(packets[3]);
         }},
        {"the last one padded", [&](Batch &b) { b[last - 3] = forged(last, 40, false); }},
        {"the trailer first", [&](Batch &b) { std::rotate(b.begin(), b.end() - 1, b.end()); }},
        {"a stray of another block", [&](Batch &b) { b.insert(b.begin() + 2, Forge(9, q, FORMAT_PAYLOAD, {1, 2, 3})); }},
        // The block ends while what landed in its memory waits to be placed.
        {"the next block shows itself, one block in flight", [&](Batch &b) {
             for (uint32_t id = 0; id < 3; ++id) b[2 + id] = Datagram(next, id);
         }, 1, true},
    };
    for (const Case &c : cases) {
        Batch rest(packets.begin() + 3, packets.end());
        c.trouble(rest);
        ReassemblerConfig config;
        config.maxBlocksInFlight = c.blocksInFlight;
        Loop single(config), batched(config);
        batched.batch = 64;
        for (Loop *loop : {&single, &batched}) {
            loop->DeliverAll(Batch(packets.begin(), packets.begin() + 3));
            loop->DeliverAll(rest);
            for (uint32_t id = 3; c.nextFollows && id < next.PacketCount(); ++id)
                loop->DeliverAll({Datagram(next, id)});
            loop->Settle();
        }
        ASSERT_EQ(batched.received.size(), single.received.size()) << c.name;
        for (size_t k = 0; k < single.received.size(); ++k) {
            const Received &a = single.received[k], &b = batched.received[k];
            EXPECT_EQ(b.outcome, a.outcome) << c.name;
            if (a.outcome == Outcome::Complete) {
                EXPECT_TRUE(b.bytes == a.bytes) << c.name;
            }
        }
        const Received &first = batched.received[0];
        EXPECT_TRUE(first.outcome != Outcome::Complete ||
                    (first.bytes.size() >= image.size() && std::equal(image.begin(), image.end(), first.bytes.begin())))
            << c.name;
    }
    // Not vacuous: in order, every payload after the first two lands where
    // it belongs.
    Loop loop;
    loop.batch = 64;
    loop.DeliverAll(Batch(packets.begin(), packets.begin() + 3));
    loop.DeliverAll(Batch(packets.begin() + 3, packets.end()));
    EXPECT_EQ(loop.landed, p.PacketCount() - 4);
}

TEST(Reassembly, PayloadsReceivedOntoTheirLandingsKeepEveryGuarantee)
{
    // The same camera and channel, the datagrams taken in batches of every
    // size onto the landings the reassembler expects, as the stream
    // receiver takes them: what holds one at a time holds so.
    size_t landed = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        RandomChoices choices(seed);
        PropertyOutcome o = RunProperty(choices, 40, 1 + seed % 64);
        ASSERT_TRUE(o.failure.empty()) << "seed " << seed << ": " << o.failure;
        landed += o.landed;
    }
    EXPECT_GT(landed, 1000u);
    // And on a quiet stream the payloads do land: all but the first few of
    // each block, which show its layout.
    for (size_t batch : {8, 64}) {
        Loop loop;
        loop.batch = batch;
        auto image = Pattern(60000, 3);
        for (uint64_t b = 1; b <= 10; ++b) loop.Send(ImageSource(image, 300, 200), b);
        loop.Settle();
        ASSERT_EQ(loop.received.size(), 10u);
        for (const Received &r : loop.received) EXPECT_TRUE(r.outcome == Outcome::Complete && r.bytes == image);
        EXPECT_GT(loop.landed, 10 * (60000 / 1392) * 3 / 4) << batch;
    }
}

} // namespace
