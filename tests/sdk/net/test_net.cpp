/*
 * Tests the tarn::net wrappers: descriptor ownership, parsing of the kernel route table, adapter
 * listing, binding and options of UDP sockets including multicast, how the poll loop stops and
 * dispatches, and TCP writes split into pieces with deadlines. Tests that open sockets skip unless
 * the TARN_IN_NETNS variable is set. RunBounded and the TCP helpers keep any thread or peer that
 * stops responding from hanging the run.
 */
#include "net/adapters.h"
#include "net/poll_loop.h"
#include "net/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <future>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarn::net;

namespace {

// Only the variable's presence matters; its value is not read.
bool InNetns() { return std::getenv("TARN_IN_NETNS") != nullptr; }

// Expands to a bare if-statement, so it must stand as a statement of its own. GTEST_SKIP returns
// from the test body.
#define NEEDS_NETNS() \
    if (!InNetns()) GTEST_SKIP() << "opens sockets: run under tools/netns (make test)"

constexpr uint32_t kLoopback = 0x7F000001;

// F_GETFD returns -1 on a descriptor that is not open.
bool IsOpen(int aFd) { return ::fcntl(aFd, F_GETFD) != -1; }

// Runs the loop on another thread; a loop that never returns fails the
// test after a generous bound instead of hanging it.
PollLoop::Exit RunBounded(PollLoop &aLoop, int aTimeoutMs, const std::function<void()> &aMeanwhile = {})
{
    auto exit = std::async(std::launch::async, [&] { return aLoop.Run(aTimeoutMs); });
    if (aMeanwhile) aMeanwhile();
    // When the run has not returned within 10 seconds, Stop is called so that exit.get() below can
    // still return.
    if (exit.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        aLoop.Stop();
        ADD_FAILURE() << "the poll loop did not return";
    }
    return exit.get();
}

} // namespace

TEST(NetFd, ClosesOnceAndHandsOverOnMove)
{
    int raw[2];
    ASSERT_EQ(::pipe(raw), 0);
    ::close(raw[1]);
    {
        Fd a(raw[0]);
        Fd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.Get(), raw[0]);
        Fd c;
        c = std::move(b);
        // After two moves, only c owns the descriptor, so it stays open until c's scope ends. The
        // descriptor is then closed once, since a and b are empty.
        EXPECT_TRUE(IsOpen(raw[0]));
    }
    EXPECT_FALSE(IsOpen(raw[0]));
}

TEST(NetRoutes, ParsesTheKernelTable)
{
    // Hex fields are in the kernel's byte order: 0101A8C0 reads as 0xC0A80101. The header, the
    // line with too few fields, and the line whose destination is not hex are all dropped.
    std::istringstream text(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "broken line\n"
        "eth1\tZZ\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    std::vector<Route> routes = ParseRoutes(text);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].interfaceName, "eth0");
    EXPECT_EQ(routes[0].destination, 0u);
    EXPECT_EQ(routes[0].gateway, 0xC0A80101u);  // 192.168.1.1
    EXPECT_EQ(routes[1].destination, 0xC0A80100u);
    EXPECT_EQ(routes[1].mask, 0xFFFFFF00u);
    EXPECT_EQ(routes[1].gateway, 0u);
    std::istringstream empty("");
    EXPECT_TRUE(ParseRoutes(empty).empty());
}

TEST(NetAdapters, ListsTheLoopback)
{
    NEEDS_NETNS();
    bool found = false;
    for (const Adapter &a : ListAdapters()) {
        if (a.name != "lo") continue;
        found = true;
        ASSERT_FALSE(a.addresses.empty());
        EXPECT_EQ(a.addresses[0].ip, kLoopback);
        EXPECT_EQ(a.addresses[0].mask, 0xFF000000u);
        EXPECT_EQ(a.gateway, 0u);
    }
    EXPECT_TRUE(found);
    EXPECT_NE(InterfaceIndex("lo"), 0u);
    // An unknown interface name gives index 0.
    EXPECT_EQ(InterfaceIndex("tarn-no-such-if"), 0u);
}

TEST(NetUdpSocket, DatagramsCarryTheirAddressesInHostOrder)
{
    NEEDS_NETNS();
    SocketOptions info;
    // packetInfo lets Receive report the arriving interface and local address. nonBlocking makes
    // an empty queue return -1 at once.
    info.packetInfo = true;
    info.nonBlocking = true;
    UdpSocket receiver = UdpSocket::Bind({kLoopback, 0}, info);
    UdpSocket sender = UdpSocket::Bind({0x7F000002, 0}, SocketOptions{});
    ASSERT_TRUE(receiver.Valid() && sender.Valid());
    const Endpoint at = receiver.Local();
    EXPECT_EQ(at.ip, kLoopback);
    EXPECT_NE(at.port, 0);

    char buf[16];
    EXPECT_EQ(receiver.Receive(buf, sizeof buf), -1);  // nothing waiting, no block
    ASSERT_TRUE(sender.SendTo("hello", 5, at));
    Arrival arrival;
    ASSERT_EQ(receiver.Receive(buf, sizeof buf, &arrival), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(arrival.from.ip, 0x7F000002u);
    EXPECT_EQ(arrival.from.port, sender.Local().port);
    EXPECT_EQ(arrival.interfaceIndex, InterfaceIndex("lo"));
    EXPECT_EQ(arrival.localAddress, kLoopback);
}

TEST(NetUdpSocket, SharesAPortOnlyWhenAskedAndSaysWhyBindFails)
{
    NEEDS_NETNS();
    SocketOptions shared;
    shared.reuseAddress = true;
    UdpSocket first = UdpSocket::Bind({0x7F000003, 0}, shared);
    ASSERT_TRUE(first.Valid());
    const uint16_t port = first.Local().port;
    // Both sockets asked for reuseAddress, so the second can bind the first one's port on another
    // address.
    EXPECT_TRUE(UdpSocket::Bind({0x7F000004, port}, shared).Valid());

    std::string error;
    // Without the option, binding the first socket's address and port fails, and the error names
    // the address.
    UdpSocket taken = UdpSocket::Bind({0x7F000003, port}, SocketOptions{}, &error);
    EXPECT_FALSE(taken.Valid());
    EXPECT_EQ(error.rfind("bind 127.0.0.3: ", 0), 0u) << error;
}

TEST(NetUdpSocket, MembersOfAGroupShareItsPortAndEachHearsIt)
{
    NEEDS_NETNS();
    if (std::system("ip link set lo multicast on && ip route replace 239.0.0.0/8 dev lo") != 0)
        GTEST_SKIP() << "this namespace does not let loopback carry multicast";
    constexpr uint32_t kGroup = 0xEFC00207;  // 239.192.2.7
    SocketOptions options;
    UdpSocket first = UdpSocket::BindReceiver({kLoopback, 0}, kGroup, options);
    ASSERT_TRUE(first.Valid());
    const uint16_t port = first.Local().port;
    // A group receiver binds the wildcard address and then joins the group.
    EXPECT_EQ(first.Local().ip, kAnyAddress);
    UdpSocket second = UdpSocket::BindReceiver({kLoopback, port}, kGroup, options);
    ASSERT_TRUE(second.Valid());
    SocketOptions out;
    out.multicast = true;
    // Loopback of multicast lets a sender on the same host hear its own group traffic.
    out.multicastLoop = true;
    UdpSocket sender = UdpSocket::Bind({kLoopback, 0}, out);
    ASSERT_TRUE(sender.SendTo("group", 5, {kGroup, port}));
    for (UdpSocket *member : {&first, &second}) {
        // A timeout turns a lost datagram into a failure instead of a hang.
        ASSERT_TRUE(member->SetReceiveTimeout(std::chrono::seconds(10)));
        char buf[16];
        ASSERT_EQ(member->Receive(buf, sizeof buf), 5);
        EXPECT_EQ(std::string(buf, 5), "group");
    }
    // Without a group the socket is bound as asked; an address that is no
    // group is refused with its reason.
    EXPECT_EQ(UdpSocket::BindReceiver({kLoopback, 0}, 0, options).Local().ip, kLoopback);
    std::string error;
    EXPECT_FALSE(UdpSocket::BindReceiver({kLoopback, 0}, 0x0A000001, options, &error).Valid());
    EXPECT_EQ(error, "the multicast group could not be joined");
}

TEST(NetPollLoop, AStopIsNeverLost)
{
    PollLoop loop;
    ASSERT_TRUE(loop.Valid());
    // A stop made before Run is remembered and ends the next run.
    loop.Stop();  // before the run: the run returns at once
    EXPECT_EQ(RunBounded(loop, -1), PollLoop::Exit::Stopped);
    // One stop ends one run; the next waits for its own.
    EXPECT_EQ(RunBounded(loop, 50), PollLoop::Exit::TimedOut);
    EXPECT_EQ(RunBounded(loop, -1, [&] {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  loop.Stop();
              }),
              PollLoop::Exit::Stopped);
}

TEST(NetPollLoop, DispatchesToTheReadableDescriptorUntilItsHandlerIsDone)
{
    NEEDS_NETNS();
    // Alone, and behind more idle descriptors than the loop keeps on its stack.
    for (size_t idle : {size_t(0), size_t(10)}) {
        SocketOptions options;
        options.nonBlocking = true;
        std::vector<UdpSocket> others;
        PollLoop loop;
        for (size_t k = 0; k < idle; ++k) {
            others.push_back(UdpSocket::Bind({kLoopback, 0}, options));
            // Each idle descriptor's handler fails the test if it is ever called.
            loop.Watch(others.back().GetFd(), [](int) { ADD_FAILURE() << "an idle descriptor was served"; return true; });
        }
        UdpSocket a = UdpSocket::Bind({kLoopback, 0}, options);
        UdpSocket b = UdpSocket::Bind({kLoopback, 0}, options);
        ASSERT_TRUE(a.Valid() && b.Valid());
        int fromA = 0, fromB = 0;
        char buf[8];
        loop.Watch(a.GetFd(), [&](int fd) {
            EXPECT_EQ(fd, a.GetFd());
            while (a.Receive(buf, sizeof buf) > 0) ++fromA;
            return true;
        });
        loop.Watch(b.GetFd(), [&](int fd) {
            EXPECT_EQ(fd, b.GetFd());
            while (b.Receive(buf, sizeof buf) > 0) ++fromB;
            // Returning false after the second datagram ends the run with Exit::Done. Both
            // datagrams may arrive in one call or in two.
            return fromB < 2;
        });
        ASSERT_TRUE(a.SendTo("x", 1, b.Local()));
        ASSERT_TRUE(a.SendTo("y", 1, b.Local()));
        EXPECT_EQ(RunBounded(loop, 5000), PollLoop::Exit::Done) << idle << " idle";
        // a only sends, so it never becomes readable.
        EXPECT_EQ(fromA, 0);
        EXPECT_EQ(fromB, 2);
    }
}

namespace {

// Reads everything from aConnection until it closes (bounded by a generous
// poll per read, so a writer that stopped fails instead of hanging).
std::vector<uint8_t> ReadAll(const TcpConnection &aConnection)
{
    std::vector<uint8_t> got;
    uint8_t buf[7000];
    for (;;) {
        pollfd p{aConnection.GetFd(), POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            ADD_FAILURE() << "the writer went silent";
            return got;
        }
        // 0 means the peer shut down. A negative result is dropped, and the loop polls again.
        const long n = aConnection.Receive(buf, sizeof buf);
        if (n == 0) return got;
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
}

// The connection a listener took (it accepts without blocking).
TcpConnection Accepted(const TcpListener &aListener)
{
    pollfd p{aListener.GetFd(), POLLIN, 0};
    ::poll(&p, 1, 10000);
    return aListener.Accept();
}

} // namespace

TEST(NetTcp, PiecesArriveInOrderThroughPartialWrites)
{
    NEEDS_NETNS();
    TcpListener listener = TcpListener::Listen({kLoopback, 0});
    ASSERT_TRUE(listener.Valid());
    TcpConnection client = TcpConnection::Connect(listener.Local(), 0, 5000);
    ASSERT_TRUE(client.Valid());
    TcpConnection server = Accepted(listener);
    ASSERT_TRUE(server.Valid());
    EXPECT_EQ(server.Peer().port, client.Local().port);
    EXPECT_EQ(client.Peer().port, listener.Local().port);
    // Far more than the socket buffers hold, in pieces of many sizes (some
    // empty), so that writes end inside a piece.
    server.SetSendBuffer(4096);
    std::vector<std::vector<uint8_t>> data;
    std::vector<TcpConnection::Piece> pieces;
    std::vector<uint8_t> expected;
    for (size_t k = 0; k < 700; ++k) {
        // Sizes are (k × 977) mod 9000: k = 0 gives an empty piece, and k = 10 gives 9770 mod 9000
        // = 770.
        data.emplace_back((k * 977) % 9000);
        for (size_t i = 0; i < data.back().size(); ++i) data.back()[i] = uint8_t(k + i);
        expected.insert(expected.end(), data.back().begin(), data.back().end());
    }
    for (const auto &d : data) pieces.push_back({d.data(), d.size()});
    // The reader must run at the same time, or the server's writes would stall with full buffers.
    auto reader = std::async(std::launch::async, [&] { return ReadAll(client); });
    EXPECT_TRUE(server.SendPieces(pieces.data(), pieces.size(), 5000));
    // The shutdown lets the client's Receive return 0, which ends ReadAll.
    server.Shutdown();
    EXPECT_EQ(reader.get(), expected);
}

TEST(NetTcp, APeerThatStopsReadingFailsTheWriteInsteadOfBlockingIt)
{
    NEEDS_NETNS();
    TcpListener listener = TcpListener::Listen({kLoopback, 0});
    TcpConnection client = TcpConnection::Connect(listener.Local(), 0, 5000);
    ASSERT_TRUE(client.Valid());
    TcpConnection server = Accepted(listener);
    ASSERT_TRUE(server.Valid());
    server.SetSendBuffer(4096);
    std::vector<uint8_t> block(1 << 20);
    const TcpConnection::Piece piece{block.data(), block.size()};
    // client never reads, so the 1 MiB block cannot fit, and the 50 passed to SendPieces makes the
    // write give up.
    auto sent = std::async(std::launch::async, [&] { return server.SendPieces(&piece, 1, 50); });
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(sent.get());
    // A peer that went away fails the next write too.
    client = TcpConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool failed = false;
    // Up to 100 tries, because a write may still succeed until the peer's closing reaches the
    // server.
    for (int k = 0; k < 100 && !failed; ++k) failed = !server.SendPieces(&piece, 1, 50);
    EXPECT_TRUE(failed);
}
