#include "net/packet_ring.h"
#include "net/socket.h"
#include "ring_frames.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace tarn::net;
using tarn::test::BlockFrame;
using tarn::test::RingBlockOf;
using tarn::test::UdpPacket;

namespace {

bool InNetns() { return std::getenv("TARN_IN_NETNS") != nullptr; }

constexpr uint32_t kHost = 0x7F000001, kCamera = 0x7F000002;
constexpr uint16_t kPort = 20202;

std::vector<uint8_t> Payload(size_t aSize, uint8_t aSeed)
{
    std::vector<uint8_t> p(aSize);
    for (size_t i = 0; i < aSize; ++i) p[i] = uint8_t(aSeed * 31 + i * 7);
    return p;
}

// Each frame of a block that parses, as (source, payload).
std::vector<std::pair<Endpoint, std::vector<uint8_t>>> Parsed(const std::vector<uint8_t> &aBlock, RingMatch aMatch,
                                                              size_t *aStray = nullptr)
{
    std::vector<std::pair<Endpoint, std::vector<uint8_t>>> out;
    RingBlock walk(aBlock.data(), aBlock.size());
    RingFrame frame;
    while (walk.Next(frame)) {
        RingDatagram d;
        if (ParseRingFrame(frame, aMatch, d)) out.push_back({d.from, std::vector<uint8_t>(d.data, d.data + d.size)});
        else if (aStray) ++*aStray;
    }
    return out;
}

struct Mutation {
    const char *name;
    std::function<void(BlockFrame &)> change;
    bool taken;
};

void Put16(std::vector<uint8_t> &aPacket, size_t aAt, uint16_t aValue)
{
    aPacket[aAt] = uint8_t(aValue >> 8);
    aPacket[aAt + 1] = uint8_t(aValue);
}

// A change to a byte the header checksum covers, with the checksum made
// right again: the frame is refused for what the byte says, not for that.
void Rechecked(BlockFrame &aFrame, size_t aAt, uint8_t aValue)
{
    aFrame.packet[aAt] = aValue;
    Put16(aFrame.packet, 10, 0);
    Put16(aFrame.packet, 10, tarn::test::OnesComplement(std::vector<uint8_t>(aFrame.packet.begin(), aFrame.packet.begin() + 20)));
}

const Mutation kMutations[] = {
    {"as sent", [](BlockFrame &) {}, true},
    {"sent from this host, UDP checksum never computed",
     [](BlockFrame &f) { f.packet[26] ^= 0x5A; f.status |= TP_STATUS_CSUMNOTREADY; }, true},
    {"UDP checksum verified by the card", [](BlockFrame &f) { f.packet[27] ^= 1; f.status |= TP_STATUS_CSUM_VALID; }, true},
    {"no UDP checksum", [](BlockFrame &f) { Put16(f.packet, 26, 0); }, true},
    {"padded by the link past its end", [](BlockFrame &f) { f.packet.resize(f.packet.size() + 6, 0); }, true},
    {"UDP checksum wrong", [](BlockFrame &f) { f.packet[27] ^= 1; }, false},
    {"payload changed under its UDP checksum", [](BlockFrame &f) { f.packet.back() ^= 0x10; }, false},
    {"cut short by the ring", [](BlockFrame &f) { f.length = uint32_t(f.packet.size() + 100); }, false},
    {"sent by this host (outgoing)", [](BlockFrame &f) { f.packetType = PACKET_OUTGOING; }, false},
    {"for another host", [](BlockFrame &f) { f.packetType = PACKET_OTHERHOST; }, false},
    {"header checksum wrong", [](BlockFrame &f) { f.packet[10] ^= 1; }, false},
    {"not IPv4", [](BlockFrame &f) { Rechecked(f, 0, 0x65); }, false},
    {"header shorter than its minimum", [](BlockFrame &f) { Rechecked(f, 0, 0x44); }, false},
    {"header longer than the packet", [](BlockFrame &f) { Rechecked(f, 0, 0x4F); f.packet.resize(40); }, false},
    {"total length past the packet", [](BlockFrame &f) { Rechecked(f, 2, uint8_t(f.packet[2] + 1)); }, false},
    {"a first fragment", [](BlockFrame &f) { Rechecked(f, 6, 0x20); }, false},
    {"a later fragment", [](BlockFrame &f) { Rechecked(f, 7, 0x10); }, false},
    {"TCP", [](BlockFrame &f) { Rechecked(f, 9, 6); }, false},
    // (the UDP checksum, which covers the address, taken as verified)
    {"to another address", [](BlockFrame &f) { Rechecked(f, 19, 9); f.status |= TP_STATUS_CSUM_VALID; }, false},
    {"to another port", [](BlockFrame &f) { Put16(f.packet, 22, kPort + 1); }, false},
    {"UDP length past the packet", [](BlockFrame &f) { Put16(f.packet, 24, uint16_t(f.packet.size() - 19)); }, false},
    {"UDP length below its header", [](BlockFrame &f) { Put16(f.packet, 24, 7); }, false},
    {"too short for a UDP header", [](BlockFrame &f) { f.packet.resize(24); Rechecked(f, 3, 24); }, false},
};

void PrintTo(const Mutation &aMutation, std::ostream *aOut) { *aOut << aMutation.name; }

class RingFrames : public ::testing::TestWithParam<Mutation>
{
};

} // namespace

// One frame changed as the table says, between two that are not: only it
// is taken or refused, and the walk goes on past it.
TEST_P(RingFrames, TakesOnlyWholeValidDatagramsForItsPort)
{
    const Mutation &m = GetParam();
    const std::vector<uint8_t> payload = Payload(301, 3);
    BlockFrame changed{UdpPacket(kCamera, 4000, kHost, kPort, payload)};
    m.change(changed);
    const BlockFrame plain{UdpPacket(kCamera, 4000, kHost, kPort, Payload(20, 1))};
    size_t stray = 0;
    auto got = Parsed(RingBlockOf({plain, changed, plain}), RingMatch{kHost, kPort}, &stray);
    ASSERT_EQ(got.size(), m.taken ? 3u : 2u) << m.name;
    EXPECT_EQ(stray, m.taken ? 0u : 1u) << m.name;
    if (m.taken) {
        EXPECT_EQ(got[1].second, payload) << m.name;
        EXPECT_EQ(got[1].first.ip, kCamera);
        EXPECT_EQ(got[1].first.port, 4000);
    }
}

namespace {

// A table row's test name: the letters and digits of its name.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row> &aInfo)
{
    std::string name;
    for (const char *c = aInfo.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Table, RingFrames, ::testing::ValuesIn(kMutations), RowName<Mutation>);

TEST(NetRingBlock, HeadersPointingOutsideEndTheWalkInsideTheBlock)
{
    const BlockFrame frame{UdpPacket(kCamera, 4000, kHost, kPort, Payload(100, 2))};
    const std::vector<uint8_t> good = RingBlockOf({frame, frame, frame});
    const size_t first = TPACKET_ALIGN(sizeof(tpacket_block_desc));
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> change;
        size_t frames;
    } cases[] = {
        {"as written", [](std::vector<uint8_t> &) {}, 3},
        {"more frames counted than written", [](std::vector<uint8_t> &b) { b[12] = 200; }, 3},
        {"first frame past the end", [](std::vector<uint8_t> &b) { b[16] = 0xFF; b[17] = 0xFF; }, 0},
        {"next offset past the end", [&](std::vector<uint8_t> &b) { b[first] = 0xF0; b[first + 1] = 0xFF; }, 1},
        {"next offset 0 before the last", [&](std::vector<uint8_t> &b) { std::memset(&b[first], 0, 4); }, 1},
        {"packet past the end", [&](std::vector<uint8_t> &b) { b[first + 12 + 1] = 0x7F; }, 0},
        {"cut in the middle", [](std::vector<uint8_t> &b) { b.resize(b.size() - 60); }, 2},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> block = good;
        c.change(block);
        // Exactly the block's size, so that AddressSanitizer sees a read past it.
        std::vector<uint8_t> exact(block);
        EXPECT_EQ(Parsed(exact, RingMatch{kHost, kPort}).size(), c.frames) << c.name;
    }
}

// ---- A ring on the loopback ---------------------------------------------

namespace {

#define NEEDS_RING()                                                                           \
    if (!InNetns()) GTEST_SKIP() << "opens sockets: run under tools/netns (make test)";       \
    if (!PacketRing::Open({RingMatch{0, 1}}).Valid()) GTEST_SKIP() << "no packet sockets here (CAP_NET_RAW)"

UdpSocket Bound(uint32_t aIp, uint16_t aPort)
{
    UdpSocket s = UdpSocket::Bind({aIp, aPort}, SocketOptions());
    EXPECT_TRUE(s.Valid());
    return s;
}

// Takes datagrams until aCount came or aIdleMs passed without one (five
// seconds at most).
std::vector<std::pair<Endpoint, std::vector<uint8_t>>> Collect(PacketRing &aRing, size_t aCount, int aIdleMs = 1000)
{
    std::vector<std::pair<Endpoint, std::vector<uint8_t>>> got;
    RingDatagram batch[16];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < aCount && std::chrono::steady_clock::now() < end) {
        pollfd p{aRing.GetFd(), POLLIN, 0};
        size_t n = aRing.Take(batch, 16);
        if (n == 0 && ::poll(&p, 1, aIdleMs) <= 0) break;
        for (size_t k = 0; k < n; ++k)
            got.push_back({batch[k].from, std::vector<uint8_t>(batch[k].data, batch[k].data + batch[k].size)});
        aRing.Release();
    }
    return got;
}

} // namespace

// Datagrams from two senders to the ring's port, among others to a port
// beside it and to another address: each of the port's arrives once, whole,
// in the order sent, with its source; jumbo ones too (the loopback's MTU).
TEST(NetPacketRing, TakesEachDatagramForItsPortOnceInOrder)
{
    NEEDS_RING();
    for (uint32_t localIp : {kHost, 0u}) {
        UdpSocket receiver = Bound(localIp, 0), beside = Bound(kHost, 0);
        const uint16_t port = receiver.Local().port;
        // Blocks of 128 KiB: the datagrams go round the ring a few times.
        PacketRing ring = PacketRing::Open({RingMatch{localIp, port}, 128 << 10, 4, 1});
        ASSERT_TRUE(ring.Valid());
        UdpSocket a = Bound(kCamera, 0), b = Bound(0x7F000003, 0);
        std::vector<std::pair<Endpoint, std::vector<uint8_t>>> sent, got;
        const size_t sizes[] = {1, 1400, 8192, 60000, 0, 9000};
        // Bound to any address, the port's datagrams to 127.0.0.9 are its too.
        const size_t each = localIp ? 1 : 2;
        for (int k = 0; k < 60; ++k) {
            const UdpSocket &from = k % 3 ? a : b;
            auto payload = Payload(sizes[k % 6], uint8_t(k));
            ASSERT_TRUE(from.SendTo(payload.data(), payload.size(), {kHost, port}));
            sent.push_back({from.Local(), payload});
            from.SendTo(payload.data(), payload.size(), {kHost, beside.Local().port});
            from.SendTo(payload.data(), payload.size(), {0x7F000009, port});
            // Taken six at a time, as a receiver keeps up.
            if (k % 6 == 5) {
                auto some = Collect(ring, 6 * each);
                got.insert(got.end(), some.begin(), some.end());
            }
        }
        const size_t expected = each * sent.size();
        auto rest = Collect(ring, 1, 20);
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got.size(), expected) << "local " << localIp;
        for (size_t k = 0, g = 0; k < sent.size(); ++k, ++g) {
            EXPECT_EQ(got[g].first.ip, sent[k].first.ip);
            EXPECT_EQ(got[g].first.port, sent[k].first.port);
            EXPECT_EQ(got[g].second, sent[k].second) << "datagram " << k;
            if (!localIp) ++g;
        }
        EXPECT_EQ(ring.Stray(), 0u);
    }
}

// Blocks not given back are not written over: the ring fills and the
// kernel drops instead; once they are given back it receives again.
TEST(NetPacketRing, KeepsWhatWasTakenUntilReleasedAndDropsMeanwhile)
{
    NEEDS_RING();
    UdpSocket receiver = Bound(kHost, 0), camera = Bound(kCamera, 0);
    const uint16_t port = receiver.Local().port;
    // The four first datagrams fit in one block, handed over 100 ms after
    // the first of them: on a loaded machine a shorter time may hand them
    // over in three blocks, the third dropped as the ring is full.
    PacketRing ring = PacketRing::Open({RingMatch{kHost, port}, 64 << 10, 2, 100});
    ASSERT_TRUE(ring.Valid());
    auto send = [&](int aFirst, int aCount) {
        for (int k = aFirst; k < aFirst + aCount; ++k) {
            auto payload = Payload(8000, uint8_t(k));
            camera.SendTo(payload.data(), payload.size(), {kHost, port});
        }
    };
    send(0, 4);
    // Taken, and none given back.
    RingDatagram held[4];
    size_t taken = 0;
    for (int k = 0; k < 100 && taken < 4; ++k) {
        pollfd p{ring.GetFd(), POLLIN, 0};
        ::poll(&p, 1, 10);
        taken += ring.Take(held + taken, 4 - taken);
    }
    ASSERT_EQ(taken, 4u);
    send(4, 40);   // more than the other block holds
    ::usleep(20000);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(std::vector<uint8_t>(held[k].data, held[k].data + held[k].size), Payload(8000, uint8_t(k)));
    EXPECT_GT(ring.TakeDrops(), 0u);
    ring.Release();
    ring.Discard();
    send(100, 3);
    auto after = Collect(ring, 3);
    ASSERT_EQ(after.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(after[k].second, Payload(8000, uint8_t(100 + k)));
}

// A discard drops what has arrived, handed over or not yet (the block
// being filled), and nothing sent after it.
TEST(NetPacketRing, DiscardDropsWhatArrivedBeforeIt)
{
    NEEDS_RING();
    UdpSocket receiver = Bound(kHost, 0), camera = Bound(kCamera, 0);
    const uint16_t port = receiver.Local().port;
    PacketRing ring = PacketRing::Open({RingMatch{kHost, port}, 1 << 20, 4, 50});
    ASSERT_TRUE(ring.Valid());
    for (int k = 0; k < 5; ++k) {
        auto payload = Payload(100, uint8_t(k));
        camera.SendTo(payload.data(), payload.size(), {kHost, port});
    }
    ::usleep(2000);   // arrived, in a block the kernel still fills (50 ms)
    ring.Discard();
    auto payload = Payload(100, 77);
    camera.SendTo(payload.data(), payload.size(), {kHost, port});
    auto got = Collect(ring, 2, 200);   // four times the block's time
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, payload);
}

namespace {

// Runs aBody in a child process of its own; its exit code, or -1 if it
// did not exit by itself.
int InChild(const std::function<int()> &aBody)
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(aBody());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool LoopbackUp(int aMtu)
{
    Fd s(::socket(AF_INET, SOCK_DGRAM, 0));
    ifreq r{};
    std::strcpy(r.ifr_name, "lo");
    r.ifr_mtu = aMtu;
    if (::ioctl(s.Get(), SIOCSIFMTU, &r) != 0) return false;
    if (::ioctl(s.Get(), SIOCGIFFLAGS, &r) != 0) return false;
    r.ifr_flags |= IFF_UP;
    return ::ioctl(s.Get(), SIOCSIFFLAGS, &r) == 0;
}

} // namespace

// On a link whose MTU is below the datagrams, they travel as fragments:
// the first that shows up is a stray, and from then on the ring takes them
// joined, whole.
TEST(NetPacketRing, TakesFragmentedDatagramsWholeOnceOneShowedUp)
{
    NEEDS_RING();
    const int code = InChild([] {
        if (::unshare(CLONE_NEWNET) != 0 || !LoopbackUp(1500)) return 77;
        UdpSocket receiver = Bound(kHost, 0), camera = Bound(kCamera, 0);
        const uint16_t port = receiver.Local().port;
        PacketRing ring = PacketRing::Open({RingMatch{kHost, port}, 1 << 20, 4, 1});
        if (!ring.Valid()) return 2;
        auto first = Payload(9000, 99);
        camera.SendTo(first.data(), first.size(), {kHost, port});
        if (!Collect(ring, 1, 50).empty() || ring.Stray() != 1) return 6;
        for (int k = 0; k < 8; ++k) {
            auto payload = Payload(8000 + k, uint8_t(k));
            camera.SendTo(payload.data(), payload.size(), {kHost, port});
        }
        auto got = Collect(ring, 8);
        if (got.size() != 8) return 3;
        for (int k = 0; k < 8; ++k)
            if (got[k].second != Payload(8000 + k, uint8_t(k))) return 4;
        return ring.Stray() == 1 ? 0 : 5;
    });
    if (code == 77) GTEST_SKIP() << "no network namespace of its own";
    EXPECT_EQ(code, 0);
}

// Without CAP_NET_RAW no ring opens, and the caller is told why.
TEST(NetPacketRing, WithoutTheCapabilityNoRingOpens)
{
    NEEDS_RING();
    const int code = InChild([] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return 77;
        data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
        if (::syscall(SYS_capset, &header, data) != 0) return 77;
        std::string error;
        PacketRing ring = PacketRing::Open({RingMatch{kHost, kPort}}, &error);
        return !ring.Valid() && error.find("packet socket") == 0 ? 0 : 1;
    });
    if (code == 77) GTEST_SKIP() << "capabilities cannot be dropped here";
    EXPECT_EQ(code, 0);
}

// ---- Rings sharing the process's group ----------------------------------

namespace {

struct Sharing {
    const char *name;
    size_t rings;
    int close;     // the ring closed half-way, under the others' traffic; -1: none
    bool reopen;   // then a ring opened on another port (the one parked, again)
    bool child;    // half-way, a forked child frees its copies of the rings
};

const Sharing kSharing[] = {
    {"two rings", 2, -1, false, false},
    {"the first of three closed", 3, 0, false, false},
    {"the last of three closed", 3, 2, false, false},
    {"the middle of three closed, another opened", 3, 1, true, false},
    {"a forked child frees its copies", 2, -1, false, true},
};

class RingSharing : public ::testing::TestWithParam<Sharing>
{
};

constexpr uint32_t kSends = 1600;

} // namespace

// One sender keeps sending numbered datagrams to every ring's port (and,
// once it is open, to the port of the ring opened half-way): each ring
// takes exactly its port's datagrams, every one from its first to the last
// sent, in order; none of another port, none of the port a reused ring had
// before, whatever closed or was freed meanwhile.
TEST_P(RingSharing, EachRingTakesExactlyItsPortsDatagrams)
{
    NEEDS_RING();
    const Sharing &c = GetParam();
    std::vector<UdpSocket> bound;
    for (size_t k = 0; k <= c.rings; ++k) bound.push_back(Bound(kHost, 0));
    std::vector<PacketRing> rings;
    for (size_t k = 0; k < c.rings; ++k) {
        rings.push_back(PacketRing::Open({RingMatch{kHost, bound[k].Local().port}, 64 << 10, 32, 1, true}));
        ASSERT_TRUE(rings.back().Shared()) << c.name;
    }
    // Each datagram says whose port it went to and its number.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> got(c.rings + 1);
    std::vector<std::atomic<bool>> live(c.rings + 1);
    for (size_t k = 0; k <= c.rings; ++k) live[k] = k < c.rings;
    std::atomic<uint32_t> sent{0}, taken{0};
    std::atomic<bool> over{false};
    std::thread sender([&] {
        UdpSocket camera = Bound(kCamera, 0);
        for (uint32_t n = 0; n < kSends; ++n) {
            // Never far ahead of the taking, so that no ring overflows.
            while (n > taken + 200 && !over) std::this_thread::sleep_for(std::chrono::microseconds(100));
            for (size_t k = 0; k < live.size(); ++k) {
                if (!live[k]) continue;
                uint32_t d[100] = {uint32_t(k), n};
                camera.SendTo(d, sizeof d, {kHost, bound[k].Local().port});
            }
            sent = n + 1;
        }
    });
    std::vector<size_t> owner(c.rings);   // the port whose datagrams each ring takes
    for (size_t k = 0; k < c.rings; ++k) owner[k] = k;
    bool acted = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (!acted && sent > kSends / 2) {
            acted = true;
            if (c.close >= 0) {
                live[size_t(c.close)] = false;
                rings[size_t(c.close)] = PacketRing();
                if (c.reopen) {
                    rings[size_t(c.close)] = PacketRing::Open({RingMatch{kHost, bound[c.rings].Local().port}, 64 << 10, 32, 1, true});
                    EXPECT_TRUE(rings[size_t(c.close)].Shared());
                    owner[size_t(c.close)] = c.rings;
                    live[c.rings] = true;
                }
            }
            if (c.child) {
                EXPECT_EQ(InChild([&] { rings.clear(); return 0; }), 0);
            }
        }
        uint32_t least = UINT32_MAX;
        size_t any = 0;
        for (size_t k = 0; k < c.rings; ++k) {
            if (!rings[k].Valid()) continue;
            RingDatagram batch[64];
            const size_t n = rings[k].Take(batch, 64);
            any += n;
            for (size_t i = 0; i < n; ++i) {
                uint32_t d[2] = {UINT32_MAX, 0};
                std::memcpy(d, batch[i].data, std::min(batch[i].size, sizeof d));
                got[owner[k]].push_back({d[0], d[1]});
            }
            rings[k].Release();
            // A ring opened half-way may wait for its first datagram.
            if (!got[owner[k]].empty()) least = std::min(least, got[owner[k]].back().second + 1);
            else if (owner[k] == k) least = 0;
        }
        taken = least;
        if (sent == kSends && least == kSends) break;
        if (!any) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    over = true;
    sender.join();
    for (size_t k = 0; k <= c.rings; ++k) {
        SCOPED_TRACE(std::string(c.name) + ", port " + std::to_string(k));
        const auto &g = got[k];
        if (k == c.rings && !c.reopen) {
            EXPECT_TRUE(g.empty());
            continue;
        }
        ASSERT_FALSE(g.empty());
        // A ring open from the start has the first; one that closed, up to
        // where it closed; every ring, no gap and no other port's.
        if (k < c.rings) {
            EXPECT_EQ(g.front().second, 0u);
        }
        for (size_t i = 0; i < g.size(); ++i) {
            ASSERT_EQ(g[i].first, k) << "datagram " << i;
            ASSERT_EQ(g[i].second, g.front().second + i) << "datagram " << i;
        }
        if (int(k) != c.close) {
            EXPECT_EQ(g.back().second, kSends - 1);
        }
    }
    for (PacketRing &ring : rings) EXPECT_EQ(ring.Stray(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RingSharing, ::testing::ValuesIn(kSharing), RowName<Sharing>);

// A child forked while another thread opens and closes shared rings (and so
// may hold the group's lock) opens a ring of its own: the group's lock is
// free in every child, and the child's group is its own.
TEST(RingSharing, AChildForkedWhileRingsOpenAndCloseOpensItsOwn)
{
    NEEDS_RING();
    std::atomic<bool> over{false};
    std::thread churn([&] {
        while (!over) {
            PacketRing ring = PacketRing::Open({RingMatch{kHost, 40000}, 64 << 10, 4, 1, true});
            ring = PacketRing::Open({RingMatch{kHost, 40001}, 64 << 10, 4, 1, true});
        }
    });
    int hung = 0;
    for (int k = 0; k < 15; ++k) {
        const int code = InChild([] {
            ::alarm(5);   // a child stuck on the parent's lock ends by the alarm
            return PacketRing::Open({RingMatch{kHost, 40002}, 64 << 10, 4, 1, true}).Shared() ? 0 : 1;
        });
        hung += code != 0;
    }
    over = true;
    churn.join();
    EXPECT_EQ(hung, 0);
}
