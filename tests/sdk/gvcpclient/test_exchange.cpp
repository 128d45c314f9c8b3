// The one GVCP exchange of the host side, against devices a test scripts:
// which answers count, how broadcasts from several adapters collect, when
// PENDING_ACK is heeded, and the request ids every requester draws.
#include "gvcpclient/exchange.h"
#include "peer.h"

#include <cstdlib>
#include <set>

using namespace tarn::gvcp;
using tarn::gvcpclient::Counters;
using tarn::gvcpclient::Exchange;
using tarn::test::FakePeer;
using tarn::test::Impostor;
using Outcome = Exchange::Outcome;

namespace {

#define NEEDS_NETNS() \
    if (!std::getenv("TARN_IN_NETNS")) GTEST_SKIP() << "opens sockets: run under tools/netns (make test)"

// The devices here live on 127.0.8.x, which no other test binds: ctest
// runs tests side by side, and a device's port is taken by one at a time.
uint32_t Ip(const char *aText)
{
    uint32_t ip = 0;
    ParseIPv4(aText, ip);
    return ip;
}

Exchange::Request ReadRegister(std::chrono::milliseconds aWait, uint32_t aRetries = 0)
{
    Exchange::Request request;
    request.packet = ReadRegCmd{{0x938}}.Encode(0);
    request.answer = READREG_ACK;
    request.wait = aWait;
    request.retries = aRetries;
    return request;
}

// The value of the first READREG answer taken, 0 for none.
struct Taken {
    uint32_t value = 0;
    size_t route = 0;
    size_t count = 0;
    Exchange::Take Take(bool aEnough = true)
    {
        return [this, aEnough](const Exchange::Answer &aAnswer) {
            auto values = ReadRegAck::Decode(aAnswer.ack);
            if (!count++ && values && values->values.size() == 1) {
                value = values->values[0];
                route = aAnswer.route;
            }
            return aEnough;
        };
    }
};

} // namespace

TEST(RequestIds, EachIsTheOneAfterTheLastAndNeverZero)
{
    for (uint32_t first : {0u, 1u, 0x7FFFu, 0xFFFEu, 0xFFFFu}) {
        RequestIds ids{uint16_t(first)};
        uint16_t last = ids.Next();
        EXPECT_NE(last, 0) << first;
        for (int k = 0; k < 70000; ++k) {
            const uint16_t id = ids.Next();
            ASSERT_NE(id, 0) << first << " after " << k;
            ASSERT_EQ(id, last == 0xFFFF ? 1 : last + 1) << first << " after " << k;
            last = id;
        }
    }
    // Drawn from two threads at once, no id is given twice within a round.
    RequestIds shared;
    std::vector<uint16_t> a, b;
    std::thread other([&] {
        for (int k = 0; k < 30000; ++k) b.push_back(shared.Next());
    });
    for (int k = 0; k < 30000; ++k) a.push_back(shared.Next());
    other.join();
    std::set<uint16_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), a.size() + b.size());
    EXPECT_EQ(all.count(0), 0u);
}

TEST(Exchange, AnAnswerCountsOnlyWithTheIdTheAnswerCommandAndTheSourceAsked)
{
    NEEDS_NETNS();
    // Before the device's own answer (7), or instead of it, come answers
    // that must not count; a broadcast takes an answer from anyone.
    const uint32_t elsewhereIp = Ip("127.0.8.2");
    struct Case {
        const char *what;
        bool broadcast;
        std::function<std::vector<Bytes>(const Command &)> answers;
        // What the device's neighbour sends first: from elsewhere on the
        // device's port, or from the device's address on another port.
        bool neighbourElsewhere, neighbourOtherPort;
        Outcome outcome;
        uint32_t value;
    } cases[] = {
        {"the answer", false, [](const Command &c) { return std::vector<Bytes>{ReadRegAck{{7}}.Encode(c.header.reqId)}; }, false, false, Outcome::Answered, 7},
        {"another id", false, [](const Command &c) { return std::vector<Bytes>{ReadRegAck{{7}}.Encode(uint16_t(c.header.reqId + 1))}; }, false, false, Outcome::TimedOut, 0},
        {"another command", false, [](const Command &c) { return std::vector<Bytes>{WriteAck{1}.Encode(WRITEREG_ACK, c.header.reqId)}; }, false, false, Outcome::TimedOut, 0},
        {"truncated", false, [](const Command &c) { Bytes b = ReadRegAck{{7}}.Encode(c.header.reqId); b.resize(7); return std::vector<Bytes>{b}; }, false, false, Outcome::TimedOut, 0},
        {"not asked, then the answer", false, [](const Command &c) { return std::vector<Bytes>{ReadRegAck{{7}}.Encode(c.header.reqId)}; }, true, true, Outcome::Answered, 7},
        {"broadcast, anyone", true, [](const Command &) { return std::vector<Bytes>{}; }, true, false, Outcome::Answered, 666},
    };
    for (const Case &k : cases) {
        tarn::net::UdpSocket elsewhere = Impostor(elsewhereIp, kPort);
        tarn::net::UdpSocket otherPort;
        FakePeer *self = nullptr;
        FakePeer peer("127.0.8.1", [&](const Command &c) {
            Bytes forged = ReadRegAck{{666}}.Encode(c.header.reqId);
            if (k.neighbourElsewhere) elsewhere.SendTo(forged.data(), forged.size(), self->From());
            if (k.neighbourOtherPort) otherPort.SendTo(forged.data(), forged.size(), self->From());
            return k.answers(c);
        });
        self = &peer;
        otherPort = Impostor(peer.Ip());
        peer.DelayLast(50);
        Exchange exchange;
        ASSERT_TRUE(exchange.Add({{Ip("127.0.0.1"), 0}, {{peer.Ip(), kPort}}, k.broadcast}));
        // Only the cases that must time out wait in vain.
        const auto wait = std::chrono::milliseconds(k.outcome == Outcome::Answered ? 10000 : 200);
        Taken taken;
        EXPECT_EQ(exchange.Ask(ReadRegister(wait), taken.Take()), k.outcome) << k.what;
        EXPECT_EQ(taken.value, k.value) << k.what;
    }
}

TEST(Exchange, ABroadcastFromSeveralAdaptersHearsEachUntilTheTakerHasEnough)
{
    NEEDS_NETNS();
    auto answer = [](uint32_t aValue) {
        return [aValue](const Command &c) { return std::vector<Bytes>{ReadRegAck{{aValue}}.Encode(c.header.reqId)}; };
    };
    FakePeer first("127.0.8.11", answer(11));
    FakePeer second("127.0.8.12", answer(12));
    for (bool enough : {false, true}) {
        Exchange exchange;
        // A route that cannot be made is left out; the others still ask.
        EXPECT_FALSE(exchange.Add({{Ip("192.0.2.1"), 0}, {{first.Ip(), kPort}}, true}));
        ASSERT_TRUE(exchange.Add({{Ip("127.0.8.21"), 0}, {{first.Ip(), kPort}}, true}));
        ASSERT_TRUE(exchange.Add({{Ip("127.0.8.22"), 0}, {{second.Ip(), kPort}}, true}));
        std::set<std::pair<size_t, uint32_t>> heard;
        const auto started = tarn::gvcpclient::Clock::now();
        const auto wait = std::chrono::milliseconds(enough ? 20000 : 2000);
        const auto outcome = exchange.Ask(ReadRegister(wait), [&](const Exchange::Answer &aAnswer) {
            heard.insert({aAnswer.route, ReadRegAck::Decode(aAnswer.ack)->values.at(0)});
            return enough;
        });
        if (enough) {
            // The first answer ends it, long before the wait.
            EXPECT_EQ(outcome, Outcome::Answered);
            EXPECT_EQ(heard.size(), 1u);
            EXPECT_LT(tarn::gvcpclient::Clock::now() - started, std::chrono::seconds(10));
        } else {
            // Every answer, each with the route that heard it.
            EXPECT_EQ(outcome, Outcome::TimedOut);
            EXPECT_EQ(heard, (std::set<std::pair<size_t, uint32_t>>{{0, 11}, {1, 12}}));
        }
    }
    // Without a route nothing leaves.
    Exchange none;
    Taken taken;
    EXPECT_EQ(none.Ask(ReadRegister(std::chrono::milliseconds(10)), taken.Take()), Outcome::NotSent);
}

TEST(Exchange, PendingAckIsHeededOnlyWhereTheRequesterAllowsItAndAddsTheAnnouncedTimeToTheUsualWait)
{
    NEEDS_NETNS();
    // The device announces a time and answers so much after PENDING.
    struct Case {
        const char *what;
        uint16_t announcedMs;
        int answerMs;
        int waitMs;
        bool heeded;
        Outcome outcome;
    } cases[] = {
        {"within the announced time, four waits later", 3000, 400, 100, true, Outcome::Answered},
        {"PENDING not asked for", 3000, 400, 100, false, Outcome::TimedOut},
        // As its slow command completes, past the announced time but within
        // the answer time that follows it.
        {"past the announced time", 50, 300, 10000, true, Outcome::Answered},
    };
    for (const Case &k : cases) {
        FakePeer peer("127.0.8.31", [&](const Command &c) {
            return std::vector<Bytes>{PendingAck{k.announcedMs}.Encode(c.header.reqId), ReadRegAck{{5}}.Encode(c.header.reqId)};
        });
        peer.DelayLast(k.answerMs);
        Exchange exchange;
        ASSERT_TRUE(exchange.Add({{Ip("127.0.0.1"), 0}, {{peer.Ip(), kPort}}}));
        Exchange::Request request = ReadRegister(std::chrono::milliseconds(k.waitMs));
        if (k.heeded) request.pendingLimit = tarn::gvcpclient::Clock::now() + std::chrono::seconds(60);
        Counters counters;
        Taken taken;
        const auto before = exchange.LastAnswer();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(exchange.Ask(request, taken.Take(), &counters), k.outcome) << k.what;
        const bool answered = k.outcome == Outcome::Answered;
        EXPECT_EQ(taken.value, answered ? 5u : 0u) << k.what;
        EXPECT_EQ(counters.pendingAcks, k.heeded ? 1u : 0u) << k.what;
        EXPECT_EQ(counters.commands, 1u) << k.what;
        EXPECT_EQ(counters.timeouts, answered ? 0u : 1u) << k.what;
        // PENDING with the request's id is an answer from the device.
        EXPECT_GT(exchange.LastAnswer(), before) << k.what;
    }
}

TEST(Exchange, NothingIsSentOrWaitedForPastTheDeadline)
{
    NEEDS_NETNS();
    using tarn::gvcpclient::Clock;
    // The device answers a request with PENDING alone, then each after it
    // as asked: a request past its deadline would be answered.
    std::atomic<bool> pendingOnly{false};
    FakePeer peer("127.0.8.41", [&](const Command &c) {
        if (pendingOnly) return std::vector<Bytes>{PendingAck{5000}.Encode(c.header.reqId)};
        return std::vector<Bytes>{ReadRegAck{{9}}.Encode(c.header.reqId)};
    });
    Exchange exchange;
    ASSERT_TRUE(exchange.Add({{Ip("127.0.0.1"), 0}, {{peer.Ip(), kPort}}}));
    // A deadline already passed: nothing leaves. The request that follows
    // leaves after it on the same socket, so once it is answered the device
    // has seen whatever came before.
    Exchange::Request late = ReadRegister(std::chrono::milliseconds(60000), 3);
    late.deadline = Clock::now() - std::chrono::milliseconds(1);
    Taken taken;
    EXPECT_EQ(exchange.Ask(late, taken.Take()), Outcome::TimedOut);
    EXPECT_EQ(taken.count, 0u);
    Exchange::Request next = ReadRegister(std::chrono::milliseconds(60000));
    ASSERT_EQ(exchange.Ask(next, taken.Take()), Outcome::Answered);
    EXPECT_EQ(peer.Commands().size(), 1u);
    // A deadline ends the wait for an answer, and for what PENDING
    // announced, however much longer either would last.
    pendingOnly = true;
    for (bool heeded : {false, true}) {
        Exchange::Request soon = ReadRegister(std::chrono::milliseconds(60000));
        const auto started = Clock::now();
        soon.deadline = started + std::chrono::milliseconds(50);
        if (heeded) soon.pendingLimit = started + std::chrono::seconds(60);
        EXPECT_EQ(exchange.Ask(soon, taken.Take()), heeded ? Outcome::KeptPending : Outcome::TimedOut) << heeded;
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(30)) << heeded;
    }
}
