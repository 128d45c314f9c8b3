// The admission table, read back from the reassembler: for every kind of
// packet and every place its block may lie, the packet begins its block at
// once, gathers evidence of a new sequence, or does nothing, as
// Admission::kRules says; and the modifiers beside it.
#include "gvsp_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace gvsptest;
using Action = Admission::Action;
using Kind = Admission::Kind;
using Where = Admission::Where;

namespace {

constexpr Kind kKinds[] = {Kind::Leader, Kind::Trailer, Kind::Data, Kind::Answer};
constexpr Where kWheres[] = {Where::Ahead, Where::Open, Where::Begun, Where::Far, Where::Unknown};

// A stream followed from block 100 to 110, but for 105, which never came.
void Follow(Loop &aLoop, bool aExtended)
{
    aLoop.extendedId = aExtended;
    for (uint64_t b = 100; b <= 110; ++b) {
        if (b == 105) continue;
        auto image = Pattern(2000, uint32_t(b));
        BlockSource s = ImageSource(image, 100, 20);
        s.leader.timestamp = b * 1000;
        aLoop.Send(s, b);
    }
    aLoop.Settle();
    aLoop.received.clear();
}

// A block of one packet in each role: its leader, a data packet, its
// trailer.
std::vector<uint8_t> Packet(Kind aKind, uint64_t aBlock, bool aExtended, uint64_t aTimestamp)
{
    Leader l;
    l.image.pixelFormat = 0x01080001;
    l.image.sizeX = l.image.sizeY = 8;
    l.timestamp = aTimestamp;
    Trailer t;
    t.sizeY = 8;
    switch (aKind) {
    case Kind::Leader: return ForgeLeader(aBlock, l, aExtended);
    case Kind::Trailer: return ForgeTrailer(aBlock, 2, t, aExtended);
    case Kind::Data: return Forge(aBlock, 1, FORMAT_PAYLOAD, Pattern(64, uint32_t(aBlock)), aExtended);
    case Kind::Answer: break;
    }
    // An answer: here, that the packet is not there any more.
    return Forge(aBlock, 1, FORMAT_PAYLOAD, {}, aExtended, STATUS_PACKET_UNAVAILABLE);
}

// Blocks aFirst and the one after sent whole, the leader of the third:
// what shows a new sequence. The packet in role aRole of the first block
// is one of kind aKind instead.
void Show(Loop &aLoop, uint64_t aFirst, Kind aRole, Kind aKind, uint64_t aTimestamp)
{
    uint64_t id = aFirst;
    for (int b = 0; b < 3; ++b, id = NextBlockId(id, aLoop.extendedId)) {
        for (Kind role : {Kind::Leader, Kind::Data, Kind::Trailer}) {
            aLoop.Deliver(Packet(b == 0 && role == aRole ? aKind : role, id, aLoop.extendedId, aTimestamp + b));
            if (b == 2) break;
        }
    }
}

uint64_t IdAt(Where aWhere)
{
    switch (aWhere) {
    case Where::Ahead: return 112;
    case Where::Open: return 105;
    case Where::Begun: return 106;
    case Where::Far: return 30000;
    case Where::Unknown: break;
    }
    return 500;
}

TEST(Admission, EveryRuleOfTheTableHolds)
{
    for (bool extended : {false, true}) {
        for (Kind kind : kKinds) {
            for (Where where : kWheres) {
                const Action rule = Admission::Rule(kind, where);
                const std::string what = "kind " + std::to_string(int(kind)) + ", where " +
                                         std::to_string(int(where)) + (extended ? ", extended" : "");
                const uint64_t id = IdAt(where);
                // Begun: at once, by the packet alone.
                Loop alone;
                if (where == Where::Unknown) alone.extendedId = extended;
                else Follow(alone, extended);
                alone.Deliver(Packet(kind, id, extended, 7777));
                EXPECT_EQ(alone.GetReassembler().OpenBlocks(), rule == Action::Begin ? 1u : 0u) << what;
                // Where blocks begin, the others of the block begin it.
                if (rule == Action::Begin || (where != Where::Begun && where != Where::Far)) continue;
                // Witnessed: it counts in place of the packet of its role
                // among those that show a new sequence, whose third block
                // then begins.
                Loop shown;
                Follow(shown, extended);
                const Kind role = kind == Kind::Answer ? Kind::Data : kind;
                Show(shown, id, role, kind, 7777);
                const uint64_t third = NextBlockId(NextBlockId(id, extended), extended);
                EXPECT_EQ(shown.GetReassembler().OpenBlocks(), rule == Action::Witness ? 1u : 0u) << what;
                shown.Settle();
                const bool began = !shown.received.empty() && shown.received.back().blockId == third;
                EXPECT_EQ(began, rule == Action::Witness) << what;
            }
        }
    }
}

// The modifiers beside the table, and what shows a new sequence.
TEST(Admission, TheModifiersAndTheEvidenceOfANewSequence)
{
    struct Row {
        const char *name;
        std::function<void(Loop &)> run;
        uint64_t begins;   // the block that must have begun, 0 for none
        bool alone = true; // and no other
    };
    const Row rows[] = {
        {"the leader of a block begun, again", [](Loop &l) { l.Deliver(Packet(Kind::Leader, 107, false, 107000)); }, 0},
        {"another leader of a block begun", [](Loop &l) { l.Deliver(Packet(Kind::Leader, 107, false, 5)); }, 0},
        {"two blocks whole and a leader, far", [](Loop &l) { Show(l, 30000, Kind::Leader, Kind::Leader, 9000); },
         30002},
        {"leaders without trailers", [](Loop &l) { Show(l, 30000, Kind::Trailer, Kind::Data, 9000); }, 0},
        {"leaders and trailers without data", [](Loop &l) { Show(l, 30000, Kind::Data, Kind::Trailer, 9000); },
         0},
        {"two blocks whole and a leader, their clock going back",
         [](Loop &l) {
             for (uint64_t b = 30000; b < 30002; ++b)
                 for (Kind role : {Kind::Leader, Kind::Data, Kind::Trailer})
                     l.Deliver(Packet(role, b, false, 9000 - b));
             l.Deliver(Packet(Kind::Leader, 30002, false, 9000 - 30002));
         },
         0},
        {"a packet of the sequence followed in between",
         [](Loop &l) {
             for (uint64_t b = 30000; b < 30002; ++b) {
                 for (Kind role : {Kind::Leader, Kind::Data, Kind::Trailer}) l.Deliver(Packet(role, b, false, 9000 + b));
                 if (b == 30000) l.Deliver(Packet(Kind::Leader, 111, false, 111000));
             }
             l.Deliver(Packet(Kind::Leader, 30002, false, 9000 + 30002));
         },
         0, false},
        {"copies of the blocks followed, whole",
         [](Loop &l) {
             for (uint64_t b = 106; b < 108; ++b) {
                 l.Deliver(Packet(Kind::Leader, b, false, b * 1000));
                 l.Deliver(Packet(Kind::Data, b, false, 0));
                 l.Deliver(Packet(Kind::Trailer, b, false, 0));
             }
             l.Deliver(Packet(Kind::Leader, 108, false, 108000));
         },
         0},
        {"a restarted camera onto the ids followed, another clock",
         [](Loop &l) { Show(l, 106, Kind::Leader, Kind::Leader, 9000); }, 108},
    };
    for (const Row &r : rows) {
        Loop loop;
        Follow(loop, false);
        r.run(loop);
        loop.Settle();
        bool began = false;
        for (const Received &got : loop.received) began = began || (r.begins && got.blockId == r.begins);
        EXPECT_EQ(began, r.begins != 0) << r.name;
        if (r.alone) {
            EXPECT_EQ(loop.received.size(), r.begins ? 1u : 0u) << r.name;
        }
    }
    // Waiting for leaders: only a leader begins a block, and a trailer is
    // still evidence.
    ReassemblerConfig waiting;
    waiting.waitForLeader = true;
    Loop loop(waiting);
    Follow(loop, false);
    loop.Deliver(Packet(Kind::Data, 112, false, 0));
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 0u);
    loop.Deliver(Packet(Kind::Leader, 112, false, 112000));
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 1u);
    Show(loop, 30000, Kind::Leader, Kind::Leader, 9000);
    EXPECT_EQ(loop.GetReassembler().OpenBlocks(), 2u);
}

} // namespace
