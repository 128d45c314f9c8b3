// The serial port's own behaviour over the software camera's loopback
// bridge, without a network: flow control past the device's buffer, the
// receive buffer dropping its oldest bytes, echo sinks, a device that goes.

#include "ZuDeviceSerialPort.h"
#include "gev/bridge.h"
#include "softdevice/model/bridges.h"
#include "space_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using tarn::softdevice::RegisterSpace;
using tarn::softdevice::SerialLoopback;

namespace {

// Each test gets a fresh register space with the loopback laid into it, and the adapter is built
// on that space. The port is declared last, so it is destroyed first, before the adapter and space
// it was opened on.
struct Bridge : ::testing::Test {
    RegisterSpace space;
    SerialLoopback loop;
    SpaceAdapter adapter{space};
    ZuDeviceSerialPort port;
    // Runs before every test, so each Open finds the loopback's registers already in the space.
    void SetUp() override { loop.Layout(space); }

    // Reads until count bytes came or nothing more arrives.
    std::vector<uint8_t> ReadAll(size_t aCount)
    {
        // Collects in chunks of at most 5000 bytes. Each read asks only for what is still missing,
        // so for 3000 bytes one read asks for exactly 3000. The first non-OK result, such as a 2 s
        // time-out or a lost device, ends the loop, and the caller gets the shorter vector.
        std::vector<uint8_t> out;
        uint8_t chunk[5000];
        while (out.size() < aCount) {
            uint32_t n = 0;
            ZuResult r = port.Read(chunk, uint32_t(std::min(sizeof chunk, aCount - out.size())), n, 2000);
            if (!r.IsOK()) break;
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }
};

// Records every echoed byte under its lock so the test can compare whole strings afterwards.
// OnDataSent also checks that the echo names the adapter "space" and Serial1, the port the echo
// test opens.
struct Recorder : ZuDeviceSerialPortEchoSink {
    std::mutex lock;
    std::string sent, received;
    int completes = 0;
    void OnDataSent(const ZuString &aId, ZuDeviceSerial aPort, const uint8_t *d, uint32_t n) override
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(aId.Narrow(), "space");
        EXPECT_EQ(aPort, ZuDeviceSerial1);
        sent.append(reinterpret_cast<const char *>(d), n);
    }
    void OnDataReceived(const ZuString &, ZuDeviceSerial, const uint8_t *d, uint32_t n) override
    {
        std::lock_guard<std::mutex> g(lock);
        received.append(reinterpret_cast<const char *>(d), n);
    }
    void OnReadComplete(const ZuString &, ZuDeviceSerial) override { ++completes; }
};

} // namespace

TEST_F(Bridge, BytesComeBackInOrderPastTheDevicesBufferAndWindow)
{
    ASSERT_TRUE(port.Open(&adapter, ZuDeviceSerialBulk3).IsOK());
    // More than the device holds at once and many windows' worth: the write
    // waits for room instead of losing bytes.
    std::vector<uint8_t> data(3 * SerialLoopback::kFifoSize + 123);
    // Adding k/256 keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
    // 7937 mod 256 = 1. A block delivered twice or out of order therefore shows up in the
    // comparison.
    for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 31 + k / 256);
    uint32_t written = 0;
    // The write runs on its own thread because it waits for room, and the reading below runs at
    // the same time.
    std::thread writer([&] { EXPECT_TRUE(port.Write(data.data(), uint32_t(data.size()), written).IsOK()); });
    std::vector<uint8_t> back = ReadAll(data.size());
    writer.join();
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(back, data);
    // Once the write has finished, progress reports done equal to total, both the full length. The
    // byte counters then agree with it until ResetStatistics zeroes them.
    uint32_t done = 0, total = 0;
    ASSERT_TRUE(port.GetWriteProgress(done, total).IsOK());
    EXPECT_EQ(done, data.size());
    EXPECT_EQ(total, data.size());
    EXPECT_EQ(port.GetBytesSent(), data.size());
    EXPECT_EQ(port.GetBytesReceived(), data.size());
    port.ResetStatistics();
    EXPECT_EQ(port.GetBytesSent(), 0u);
    EXPECT_EQ(port.GetBytesReceived(), 0u);
}

TEST_F(Bridge, AFullReceiveBufferDropsTheOldestBytes)
{
    ASSERT_TRUE(port.Open(&adapter, ZuDeviceSerial0).IsOK());
    // Capacity 10 against two 7-byte writes, "0123456" then "789abcd": 14 bytes arrive, the oldest
    // 4 are dropped, and "456789abcd" remains.
    ASSERT_TRUE(port.SetRxBufferSize(10).IsOK());
    uint32_t capacity = 0;
    ASSERT_TRUE(port.GetRxBufferSize(capacity).IsOK());
    EXPECT_EQ(capacity, 10u);
    const std::string text = "0123456789abcdefghij";
    for (int round = 0; round < 2; ++round) {
        uint32_t written = 0;
        ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t *>(text.data() + round * 7), 7, written).IsOK());
        // Until the receiving side has taken all of it from the device.
        while (port.GetBytesReceived() < uint64_t(7 * (round + 1))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint32_t ready = 0;
    ASSERT_TRUE(port.GetRxBytesReady(ready).IsOK());
    EXPECT_EQ(ready, 10u);
    uint8_t out[16] = {};
    uint32_t n = 0;
    // A zero time-out returns at once with whatever is buffered.
    ASSERT_TRUE(port.Read(out, sizeof out, n, 0).IsOK());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "456789abcd");
    // Wrapping around the ring once more keeps the order.
    uint32_t written = 0;
    // The ring has already taken 14 bytes into 10 slots, so "XYZ" is stored across its end once
    // more.
    ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t *>("XYZ"), 3, written).IsOK());
    EXPECT_EQ(ReadAll(3), std::vector<uint8_t>({'X', 'Y', 'Z'}));
}

TEST_F(Bridge, ResizingAndFlushingEmptyTheReceiveBuffer)
{
    ASSERT_TRUE(port.Open(&adapter, ZuDeviceSerial0).IsOK());
    uint32_t written = 0, ready = 0;
    // The unary plus turns both captureless lambdas into plain function pointers, giving the
    // braced list a single element type.
    for (auto change : {+[](ZuDeviceSerialPort &p) { return p.FlushRxBuffer(); },
                        +[](ZuDeviceSerialPort &p) { return p.SetRxBufferSize(100); }}) {
        ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t *>("abcd"), 4, written).IsOK());
        while (port.GetBytesReceived() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(change(port).IsOK());
        ASSERT_TRUE(port.GetRxBytesReady(ready).IsOK());
        EXPECT_EQ(ready, 0u);
        // Zeroing the counters makes the next round's wait for 4 received bytes wait for that
        // round's own bytes.
        port.ResetStatistics();
    }
    // A buffer of zero bytes is rejected rather than applied.
    EXPECT_EQ(port.SetRxBufferSize(0).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
}

TEST_F(Bridge, ReadWaitsForWhatWasAskedOrTheTimeOut)
{
    ASSERT_TRUE(port.Open(&adapter, ZuDeviceSerial0).IsOK());
    uint8_t out[8];
    uint32_t n = 99;
    // With nothing buffered and no time to wait, the port answers ZU_TIMEOUT and sets the count to
    // 0 (it was 99).
    EXPECT_EQ(port.Read(out, sizeof out, n, 0).GetCode(), uint32_t(ZU_TIMEOUT));
    EXPECT_EQ(n, 0u);
    uint32_t written = 0;
    ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t *>("ab"), 2, written).IsOK());
    // Two bytes of eight by the time-out: OK with what came.
    ASSERT_TRUE(port.Read(out, sizeof out, n, 300).IsOK());
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 2), "ab");
}

TEST_F(Bridge, AWaitingReadIsWokenByTheBytesItAskedFor)
{
    ASSERT_TRUE(port.Open(&adapter, ZuDeviceSerial0).IsOK());
    std::mutex lock;
    std::condition_variable changed;
    // The flag is set under the lock the main thread waits on, so a return that happens before the
    // wait starts is still seen by the predicate.
    bool returned = false;
    uint32_t n = 0;
    uint8_t out[3] = {};
    // A time-out far beyond the bound below: only the bytes' arrival can
    // end the read in time.
    std::thread reader([&] {
        EXPECT_TRUE(port.Read(out, sizeof out, n, 600000).IsOK());
        std::lock_guard<std::mutex> guard(lock);
        returned = true;
        changed.notify_all();
    });
    // Give the reader time to start waiting (were it late, it would find
    // the bytes without waiting, and the test would pass either way).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint32_t written = 0;
    ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t *>("xyz"), 3, written).IsOK());
    bool woken = false;
    {
        std::unique_lock<std::mutex> guard(lock);
        // wait_for with a predicate returns the predicate's value, so woken is false only if 20 s
        // passed without the reader returning.
        woken = changed.wait_for(guard, std::chrono::seconds(20), [&] { return returned; });
    }
    port.Close();  // ends a read that was never woken
    reader.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "xyz");
}

TEST_F(Bridge, EchoSinksHearAllTrafficUntilUnregistered)
{
    Recorder echo;
    // Registration is static, so a second registration of the same sink is refused with
    // ZU_NOT_SUPPORTED.
    ASSERT_TRUE(ZuDeviceSerialPort::RegisterEchoSink(&echo).IsOK());
    EXPECT_EQ(ZuDeviceSerialPort::RegisterEchoSink(&echo).GetCode(), uint32_t(ZU_NOT_SUPPORTED));
    ASSERT_TRUE(port.Open(&adapter, ZuDeviceSerial1).IsOK());
    uint32_t written = 0;
    // More than one window: each piece is echoed as it goes, in order.
    std::string text = "ping";
    // Builds "ping0,1,2,…" until it reaches at least 3000 characters.
    for (int k = 0; text.size() < 3000; ++k) text += std::to_string(k) + ",";
    ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()), written).IsOK());
    EXPECT_EQ(ReadAll(text.size()).size(), text.size());
    ASSERT_TRUE(port.NotifyReadComplete().IsOK());
    // Removed before "more" is written, so that write is not echoed and sent and received must
    // equal text exactly.
    ASSERT_TRUE(ZuDeviceSerialPort::UnregisterEchoSink(&echo).IsOK());
    EXPECT_EQ(ZuDeviceSerialPort::UnregisterEchoSink(&echo).GetCode(), uint32_t(ZU_NOT_FOUND));
    ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t *>("more"), 4, written).IsOK());
    EXPECT_EQ(ReadAll(4).size(), 4u);
    std::lock_guard<std::mutex> g(echo.lock);
    EXPECT_EQ(echo.sent, text);
    EXPECT_EQ(echo.received, text);
    // The single NotifyReadComplete above produces exactly one completion.
    EXPECT_EQ(echo.completes, 1);
    EXPECT_EQ(ZuDeviceSerialPort::RegisterEchoSink(nullptr).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(ZuDeviceSerialPort::UnregisterEchoSink(nullptr).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
}

TEST_F(Bridge, AGoneDeviceEndsWaitsAndOperations)
{
    ASSERT_TRUE(port.Open(&adapter, ZuDeviceSerial0).IsOK());
    std::thread leave([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Clearing connected 50 ms in is what ends the 60 s read below.
        adapter.connected = false;
    });
    uint8_t out[4];
    uint32_t n = 7;
    // Ends when the device goes, not at the (long) time-out.
    EXPECT_EQ(port.Read(out, sizeof out, n, 60000).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    leave.join();
    // Both failing calls zero their out-counts; the starting values 7 and 9 show that.
    EXPECT_EQ(n, 0u);
    uint32_t written = 9;
    EXPECT_EQ(port.Write(out, 4, written).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(port.Close().IsOK());
    // The first Close after the device went still succeeds; a second finds the port already
    // closed.
    EXPECT_EQ(port.Close().GetCode(), uint32_t(ZU_NOT_CONNECTED));
}

// A device that vanished while the receiving thread waits on one of its
// requests (a real controller waits out its answer time-outs there).
struct StallingAdapter : SpaceAdapter {
    using SpaceAdapter::SpaceAdapter;
    // While hold is set, every register read spins in place, and held counts the reads caught that
    // way so the test knows a thread is stuck.
    std::atomic<bool> hold{false};
    std::atomic<int> held{0};
    ZuResult ReadRegister(int64_t aAddress, uint32_t &aValue) override
    {
        if (hold) {
            ++held;
            while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return SpaceAdapter::ReadRegister(aAddress, aValue);
    }
};

TEST(SerialPortStalled, AReadAfterTheDeviceWentAnswersNotConnectedAtOnce)
{
    RegisterSpace space;
    SerialLoopback loop;
    loop.Layout(space);
    StallingAdapter adapter{space};
    ZuDeviceSerialPort port;
    ASSERT_TRUE(port.Open(&adapter, ZuDeviceSerial0).IsOK());
    uint32_t n = 0;
    ASSERT_TRUE(port.Write(reinterpret_cast<const uint8_t *>("ab"), 2, n).IsOK());
    // The comma expression refreshes n before each n < 2 test; the loop gives up after about 5000
    // polls of 1 ms.
    for (int k = 0; k < 5000 && (port.GetRxBytesReady(n), n < 2); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(n, 2u);
    adapter.hold = true;
    // Waits until some register read is caught in the hold before the device is marked gone.
    for (int k = 0; k < 5000 && !adapter.held; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(adapter.held);
    adapter.connected = false;
    uint8_t out[8];
    // What came before the device went is still read; then the port says so.
    ASSERT_TRUE(port.Read(out, sizeof out, n, 0).IsOK());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "ab");
    EXPECT_EQ(port.Read(out, sizeof out, n, 0).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    // Even with a 1000 ms time-out, the answer comes at once while the receiving thread stays
    // held.
    EXPECT_EQ(port.Read(out, sizeof out, n, 1000).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    EXPECT_EQ(n, 0u);
    // Lets the held read return before the port is closed.
    adapter.hold = false;
    EXPECT_TRUE(port.Close().IsOK());
}

TEST_F(Bridge, OpeningChecksTheAdapterThePortAndTheState)
{
    // Arguments are checked first: a null adapter is an invalid parameter, and an unknown or
    // out-of-range port is not supported.
    EXPECT_EQ(port.Open(nullptr, ZuDeviceSerial0).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(port.Open(&adapter, ZuDeviceSerialInvalid).GetCode(), uint32_t(ZU_NOT_SUPPORTED));
    EXPECT_EQ(port.Open(&adapter, ZuDeviceSerial(10)).GetCode(), uint32_t(ZU_NOT_SUPPORTED));
    EXPECT_TRUE(ZuDeviceSerialPort::IsSupported(&adapter, ZuDeviceSerialBulk7));
    EXPECT_FALSE(ZuDeviceSerialPort::IsSupported(&adapter, ZuDeviceSerial(10)));
    EXPECT_FALSE(ZuDeviceSerialPort::IsSupported(nullptr, ZuDeviceSerial0));
    ASSERT_TRUE(port.Open(&adapter, ZuDeviceSerialBulk7).IsOK());
    EXPECT_TRUE(port.IsOpened());
    // Opening a port that is already open is a state error, whatever port is asked for.
    EXPECT_EQ(port.Open(&adapter, ZuDeviceSerial0).GetCode(), uint32_t(ZU_STATE_ERROR));
    adapter.connected = false;
    EXPECT_FALSE(ZuDeviceSerialPort::IsSupported(&adapter, ZuDeviceSerial0));
    ZuDeviceSerialPort other;
    // A fresh port on a disconnected adapter fails with ZU_NOT_CONNECTED.
    EXPECT_EQ(other.Open(&adapter, ZuDeviceSerial0).GetCode(), uint32_t(ZU_NOT_CONNECTED));
}

TEST(SerialPortWithoutBridge, IsNotSupported)
{
    RegisterSpace space;  // a device with nothing at the bridge's addresses
    // Puts a value at the first port's base that the code treats as no bridge, so neither port is
    // supported.
    space.AddValue(tarn::bridge::serial::PortBase(0), 0x12345678, false);
    SpaceAdapter adapter(space);
    EXPECT_FALSE(ZuDeviceSerialPort::IsSupported(&adapter, ZuDeviceSerial0));
    EXPECT_FALSE(ZuDeviceSerialPort::IsSupported(&adapter, ZuDeviceSerial1));
    ZuDeviceSerialPort port;
    EXPECT_EQ(port.Open(&adapter, ZuDeviceSerial0).GetCode(), uint32_t(ZU_NOT_SUPPORTED));
    EXPECT_FALSE(port.IsOpened());
}

TEST(SerialPortClosed, AnswersNotConnectedAndZeroCounts)
{
    ZuDeviceSerialPort port;
    uint8_t b[4] = {};
    uint32_t n = 5, m = 5;
    EXPECT_EQ(port.Write(b, 4, n).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    EXPECT_EQ(n, 0u);
    n = 5;
    EXPECT_EQ(port.Read(b, 4, n, 0).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    EXPECT_EQ(n, 0u);
    // Unlike the other calls, write progress on a never-opened port reports a state error.
    EXPECT_EQ(port.GetWriteProgress(n, m).GetCode(), uint32_t(ZU_STATE_ERROR));
    // Member-function pointers apply the same expectation to each of the three argument-less
    // calls.
    for (auto op : {&ZuDeviceSerialPort::FlushRxBuffer, &ZuDeviceSerialPort::NotifyReadComplete, &ZuDeviceSerialPort::Close})
        EXPECT_EQ((port.*op)().GetCode(), uint32_t(ZU_NOT_CONNECTED));
    EXPECT_EQ(port.GetRxBytesReady(n).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    EXPECT_EQ(port.SetRxBufferSize(8).GetCode(), uint32_t(ZU_NOT_CONNECTED));
}
