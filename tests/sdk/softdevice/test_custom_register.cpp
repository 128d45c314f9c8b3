/*
 * Checks the custom register machinery: how RegisterFactory places registers in a RegisterCatalog
 * and RegisterSpace, the event sinks run around each access, registers whose value lives in an
 * outside RegisterValue, and big-endian controller access under access modes. It also covers the
 * catalog's map lock, concurrent access while sinks are added and removed, and the feature-name
 * helpers. Most tests build a fresh Space, add registers through its factory, then drive them both
 * locally through IZuRegister and as a controller through RegisterSpace. Sink records each
 * notification with the value the register held at that moment, so expected call lists read as a
 * trace of the accesses.
 */
#include "fakes.h"
#include "softdevice/model/custom_register.h"
#include "softdevice/model/device_model.h"
#include "softdevice/model/feature_factory.h"
#include "ZuGenParameter.h"
#include "ZuGenParameterArray.h"
#include "ZuSoftDeviceGEV.h"
#include "tarn/genicam/Engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace tarn::softdevice;
using tarn::test::CallLog;
using tarn::test::FakeSource;
using tarn::test::RecordingSink;

namespace {

// catalog and space are declared before factory, so both are constructed before factory binds
// references to them.
struct Space {
    RegisterSpace space;
    RegisterCatalog catalog;
    RegisterFactory factory{catalog, space};
};

// Records what a sink sees, and refuses or throws when told to.
struct Sink : IZuRegisterEventSink {
    std::vector<std::string> calls;
    std::mutex lock;
    // UINT32_MAX means no value is ever refused.
    uint32_t refuseAbove = UINT32_MAX;
    bool throwInPreWrite = false;
    std::function<void(IZuRegister *)> onPreRead;
    // Add runs inside the register's own access and reads the register again to record its value.
    // Registers shorter than 4 bytes are logged with 0.
    void Add(const std::string &aCall, IZuRegister *r)
    {
        // As the notification sees it: a write's sinks, the value written.
        uint32_t v = 0;
        if (r->GetLength() >= 4) r->ReadInt(v);
        // The lock covers only the push, so the ReadInt above runs outside the sink's lock.
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(aCall + " " + std::to_string(v));
    }
    ZuResult PreRead(IZuRegister *r) override
    {
        Add("PreRead", r);
        // The hook runs after recording, so the record shows the value from before any refresh, as
        // in "PreRead 0" followed by "PostRead 42".
        if (onPreRead) onPreRead(r);
        return ZuResult(ZU_OK);
    }
    void PostRead(IZuRegister *r) override { Add("PostRead", r); }
    ZuResult PreWrite(IZuRegister *r) override
    {
        // Recorded before any throw, so a write that throws still leaves its PreWrite line.
        Add("PreWrite", r);
        if (throwInPreWrite) throw std::runtime_error("sink");
        uint32_t v = 0;
        static_cast<CustomRegister *>(r)->ReadInt(v);
        // Compares the value the register already holds during PreWrite. With refuseAbove 100, a
        // write of 500 gets ZU_INVALID_PARAMETER.
        return ZuResult(v > refuseAbove ? ZU_INVALID_PARAMETER : ZU_OK);
    }
    void PostWrite(IZuRegister *r) override { Add("PostWrite", r); }
};

IZuRegister *created(Space &s, uint32_t aAddress)
{
    // Looks the register up by its exact start address.
    return s.catalog.Find(aAddress);
}

} // namespace

TEST(CustomRegister, SinksRunAroundEveryAccessAndARefusedWriteKeepsTheOldValue)
{
    Space s;
    Sink sink;
    ASSERT_TRUE(s.factory.AddRegister(ZuString("Gain"), 0x20000, 4, ZuGenAccessModeReadWrite, &sink).IsOK());
    IZuRegister *r = created(s, 0x20000);
    ASSERT_NE(r, nullptr);
    // Set after the register exists: 7 passes, and 500 exceeds 100.
    sink.refuseAbove = 100;
    ASSERT_TRUE(r->Write(7u).IsOK());
    uint32_t v = 0;
    ASSERT_TRUE(r->ReadInt(v).IsOK());
    EXPECT_EQ(v, 7u);
    // The pre-write sink already sees the new value; its refusal is the result.
    ZuResult refused = r->Write(500u);
    EXPECT_EQ(refused.GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    ASSERT_TRUE(r->ReadInt(v).IsOK());
    EXPECT_EQ(v, 7u);
    // The refused write of 500 leaves PreWrite without a PostWrite, and the next read shows 7
    // again.
    const std::vector<std::string> expected = {"PreWrite 7", "PostWrite 7", "PreRead 7", "PostRead 7",
                                               "PreWrite 500", "PreRead 7", "PostRead 7"};
    EXPECT_EQ(sink.calls, expected);
    // A sink that throws: the old value stays and the exception goes on.
    sink.throwInPreWrite = true;
    EXPECT_THROW(r->Write(9u), std::runtime_error);
    sink.throwInPreWrite = false;
    ASSERT_TRUE(r->ReadInt(v).IsOK());
    EXPECT_EQ(v, 7u);
}

TEST(CustomRegister, AValueKeptElsewhereIsReadFromThereAndTakenOnlyOnceTheSinksAccept)
{
    // Load answers every read. Store records each attempt, then throws for 13, refuses anything
    // above 10 and keeps the rest.
    struct Owner : RegisterValue {
        uint32_t value = 3;
        std::vector<uint32_t> stored;
        uint32_t Load() override { return value; }
        ZuResult Store(uint32_t v) override
        {
            stored.push_back(v);
            if (v == 13) throw std::runtime_error("store");
            if (v > 10) return ZuResult(ZU_INVALID_PARAMETER);
            value = v;
            return ZuResult(ZU_OK);
        }
    } owner;
    Space s;
    Sink sink;
    ASSERT_TRUE(s.factory.AddRegister(ZuString("Mode"), 0x20000, 4, ZuGenAccessModeReadWrite, &sink).IsOK());
    auto *r = s.catalog.Find(0x20000);
    // From here on, reads come from the owner and writes that the sinks accept go to it.
    r->SetValue(&owner);
    // The sinks see the owner's value, read anew for every read.
    uint8_t out[4];
    // Controller bytes are big-endian, so the value 3 lands in out[3].
    ASSERT_EQ(r->ControllerRead(0, 4, out), kStatusSuccess);
    EXPECT_EQ(out[3], 3);
    owner.value = 4;
    uint32_t v = 0;
    ASSERT_TRUE(r->ReadInt(v).IsOK());
    EXPECT_EQ(v, 4u);
    // A sink's refusal never reaches the owner; the owner's refusal or
    // failure keeps the register as it was.
    sink.refuseAbove = 8;
    // refuseAbove 8 refuses 9 in PreWrite, and Store is never reached.
    EXPECT_EQ(r->Write(9u).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_TRUE(owner.stored.empty());
    sink.refuseAbove = UINT32_MAX;
    // 12 passes the sinks, reaches Store, and the owner refuses it.
    EXPECT_EQ(r->Write(12u).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    const uint8_t thirteen[4] = {0, 0, 0, 13};
    // Store throws for 13. ControllerWrite turns that into kStatusError instead of passing the
    // exception on.
    EXPECT_EQ(r->ControllerWrite(0, thirteen, 4), kStatusError);
    // 4 is the value last loaded from the owner, kept because neither 12 nor 13 was taken.
    EXPECT_EQ(r->Content()[3], 4);
    ASSERT_TRUE(r->Write(6u).IsOK());
    EXPECT_EQ(owner.value, 6u);
    // Every attempt that got past the sinks reached Store, in order.
    EXPECT_EQ(owner.stored, (std::vector<uint32_t>{12, 13, 6}));
    const std::vector<std::string> tail = {"PreWrite 6", "PostWrite 6"};
    EXPECT_EQ(std::vector<std::string>(sink.calls.end() - 2, sink.calls.end()), tail);
}

TEST(CustomRegister, ValuesTravelBigEndianAndControllersKeepToTheAccessMode)
{
    Space s;
    ASSERT_TRUE(s.factory.AddRegister(ZuString("Ro"), 0x20000, 8, ZuGenAccessModeReadOnly).IsOK());
    ASSERT_TRUE(s.factory.AddByteArray(ZuString("Text"), 0x20010, 16, ZuGenAccessModeWriteOnly).IsOK());
    IZuRegister *ro = created(s, 0x20000), *text = created(s, 0x20010);
    // Local writes ignore the access mode.
    ASSERT_TRUE(ro->WriteDouble(1.5).IsOK());
    std::vector<uint8_t> out;
    ASSERT_EQ(s.space.ReadMemory(0x20000, 8, out), kStatusSuccess);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x3F, 0xF8, 0, 0, 0, 0, 0, 0}));
    // A controller write to a read-only register is refused.
    EXPECT_EQ(s.space.WriteRegister(0x20000, 1), kStatusWriteProtect);
    // The second argument is an offset: the value goes to bytes 4 to 7, which the controller reads
    // as the word at 0x20004.
    ASSERT_TRUE(ro->Write(0x01020304u, 4).IsOK());
    uint32_t v = 0;
    ASSERT_EQ(s.space.ReadRegister(0x20004, v), kStatusSuccess);
    EXPECT_EQ(v, 0x01020304u);
    // The write-only byte array: a controller writes, never reads.
    const uint8_t hello[8] = {'h', 'e', 'l', 'l', 'o', 0, 0, 0};
    EXPECT_EQ(s.space.WriteMemory(0x20010, hello, 8), kStatusSuccess);
    EXPECT_EQ(s.space.ReadMemory(0x20010, 4, out), kStatusAccessDenied);
    ZuString str;
    // ReadString stops at the first zero byte, giving "hello".
    ASSERT_TRUE(text->ReadString(str).IsOK());
    EXPECT_EQ(str.Narrow(), "hello");
    // 17 characters do not fit in 16 bytes, so the write is refused.
    EXPECT_FALSE(text->Write(ZuString("seventeen chars!!")).IsOK());
    // A text that fills the register needs no terminating zero.
    ASSERT_TRUE(text->Write(ZuString("sixteen chars!!!")).IsOK());
    ASSERT_TRUE(text->ReadString(str).IsOK());
    EXPECT_EQ(str.Narrow(), "sixteen chars!!!");
    float f = 0;
    // The byte array takes a float too, and 2.5 round-trips exactly.
    ASSERT_TRUE(text->WriteFloat(2.5f).IsOK());
    ASSERT_TRUE(text->ReadFloat(f).IsOK());
    EXPECT_EQ(f, 2.5f);
    // Ranges past the end are refused, not clipped.
    uint8_t bytes[16];
    // The arguments are offset then length: offset 12 plus 4 bytes ends exactly at 16 and is
    // allowed, while 13 plus 4 or 16 plus 4 runs past the end. Writing 16 bytes at offset 1 is
    // refused the same way.
    EXPECT_FALSE(text->ReadBytes(bytes, 16, 4).IsOK());
    EXPECT_TRUE(text->ReadBytes(bytes, 12, 4).IsOK());
    EXPECT_FALSE(text->ReadBytes(bytes, 13, 4).IsOK());
    EXPECT_FALSE(text->Write(bytes, 1, 16).IsOK());
    // The 4-byte read at offset 6 ends at 10 and the one at offset 5 at 9, both past the 8-byte
    // register.
    EXPECT_FALSE(ro->ReadInt(v, 6).IsOK());
    EXPECT_FALSE(ro->ReadInt(v, 5).IsOK());
}

TEST(CustomRegister, TheFactoryRefusesBadLengthsOverlapsAndTheBootstrapBlock)
{
    Space s;
    // Occupies 0x11000 in the space, so D collides with it.
    s.space.AddValue(0x11000, 0, true);
    EXPECT_TRUE(s.factory.AddRegister(ZuString("A"), 0x20000, 4, ZuGenAccessModeReadWrite).IsOK());
    // A second register at the same address is refused with ZU_GENERIC_ERROR.
    EXPECT_EQ(s.factory.AddRegister(ZuString("B"), 0x20000, 4, ZuGenAccessModeReadWrite).GetCode(), uint32_t(ZU_GENERIC_ERROR));
    // 0x1FFFC plus 8 ends at 0x20004, overlapping A.
    EXPECT_FALSE(s.factory.AddRegister(ZuString("C"), 0x1FFFC, 8, ZuGenAccessModeReadWrite).IsOK());
    EXPECT_FALSE(s.factory.AddRegister(ZuString("D"), 0x11000, 4, ZuGenAccessModeReadWrite).IsOK());
    // 0x0A00 lies in the bootstrap block, which the factory keeps for itself.
    EXPECT_FALSE(s.factory.AddRegister(ZuString("E"), 0x0A00, 4, ZuGenAccessModeReadWrite).IsOK());
    // A length of 2 and an address of 0x30002 are refused, and so is a byte array of length 6:
    // lengths must be whole words at word-aligned addresses.
    EXPECT_FALSE(s.factory.AddRegister(ZuString("F"), 0x30000, 2, ZuGenAccessModeReadWrite).IsOK());
    EXPECT_FALSE(s.factory.AddRegister(ZuString("G"), 0x30002, 4, ZuGenAccessModeReadWrite).IsOK());
    EXPECT_FALSE(s.factory.AddByteArray(ZuString("H"), 0x30000, 6, ZuGenAccessModeReadWrite).IsOK());
    EXPECT_TRUE(s.factory.AddRegister(ZuString("I"), 0x20004, 8, ZuGenAccessModeReadWrite).IsOK());
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(s.factory.AddRegisterAuto(ZuString("J"), a, 8, ZuGenAccessModeReadWrite, nullptr).IsOK());
    ASSERT_TRUE(s.factory.AddRegisterAuto(ZuString("K"), b, 4, ZuGenAccessModeReadWrite, nullptr).IsOK());
    // The automatic address lies beyond I, which ends at 0x2000C, and is word-aligned; K must not
    // overlap J.
    EXPECT_TRUE(a >= 0x2000C && a % 4 == 0);
    EXPECT_TRUE(b >= a + 8 || b + 4 <= a);
    // Only A, I, J and K were kept; every refused addition left nothing behind.
    EXPECT_EQ(s.catalog.GetRegisterCount(), 4u);
    EXPECT_EQ(s.catalog.GetRegisterByIndex(4), nullptr);
    EXPECT_EQ(s.catalog.GetRegisterByAddress(0x20008), nullptr);
    EXPECT_EQ(s.catalog.GetRegisterByAddress(0x20004), s.catalog.GetRegisterByIndex(1));
}

TEST(CustomRegister, TheMapLockWaitsTimesOutAndAnswersOnlyWhileRunning)
{
    RegisterCatalog c;
    // Before SetRunning, Lock fails at once, with or without a timeout.
    EXPECT_EQ(c.Lock().GetCode(), uint32_t(ZU_STATE_ERROR));
    EXPECT_EQ(c.Lock(10).GetCode(), uint32_t(ZU_STATE_ERROR));
    c.SetRunning(true);
    ASSERT_TRUE(c.Lock().IsOK());
    // The holder's own second Lock times out, so the lock does not count repeated locks.
    EXPECT_EQ(c.Lock(20).GetCode(), uint32_t(ZU_TIMEOUT));
    std::atomic<bool> got{false};
    // Lock without a timeout waits until the main thread's Release.
    std::thread other([&] { got = c.Lock().IsOK(); });
    c.Release();
    other.join();
    EXPECT_TRUE(got);
    // Clearing waits for the holder's release.
    std::atomic<bool> cleared{false};
    std::thread clearing([&] {
        // The lock taken by the other thread is still held, so Clear blocks here.
        c.Clear();
        cleared = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(cleared);
    // Released from the main thread on behalf of the other thread's lock, which lets Clear go on.
    c.Release();
    clearing.join();
    // After Clear the catalog answers as if it had never been set running.
    EXPECT_EQ(c.Lock().GetCode(), uint32_t(ZU_STATE_ERROR));
}

TEST(CustomRegister, ASinkRefreshingItsRegisterInPreReadIsNotCalledAgain)
{
    Space s;
    Sink sink;
    ASSERT_TRUE(s.factory.AddRegister(ZuString("Clock"), 0x20000, 4, ZuGenAccessModeReadOnly, &sink).IsOK());
    IZuRegister *r = created(s, 0x20000);
    // Writes 42 from inside PreRead. A local write ignores the read-only mode, and the sink is not
    // told of this nested write.
    sink.onPreRead = [](IZuRegister *reg) { reg->Write(42u); };
    uint32_t v = 0;
    ASSERT_EQ(s.space.ReadRegister(0x20000, v), kStatusSuccess);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"PreRead 0", "PostRead 42"}));
    // Adding the same sink twice and adding null are refused, and a second removal fails.
    EXPECT_EQ(r->AddEventSink(&sink).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(r->AddEventSink(nullptr).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_TRUE(r->RemoveEventSink(&sink).IsOK());
    EXPECT_EQ(r->RemoveEventSink(&sink).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
}

TEST(CustomRegister, ConcurrentAccessesNeverTearAValueAndEverySuccessIsToldOnce)
{
    Space s;
    Sink sink;
    // Every byte of a value is the same, so the value passes exactly when that byte is at most
    // 0x7F. A byte of 0x7F is accepted, while 0x80 gives 0x80808080 and is refused.
    sink.refuseAbove = 0x7F7F7F7F;
    ASSERT_TRUE(s.factory.AddRegister(ZuString("Shared"), 0x20000, 8, ZuGenAccessModeReadWrite, &sink).IsOK());
    IZuRegister *r = created(s, 0x20000);
    std::atomic<int> torn{0}, written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Every byte of a value alike: a torn read shows mixed bytes.
                uint8_t b = uint8_t((t * 64 + i) & 0xFF);
                uint8_t bytes[8];
                std::memset(bytes, b, 8);
                // Threads 0 and 2 write bytes i and 128 + i; threads 1 and 3 read as a controller
                // and skip failed reads.
                if (t % 2 == 0) {
                    if (r->Write(bytes, 8).IsOK()) ++written;
                } else {
                    uint8_t out[8];
                    std::vector<uint8_t> wire;
                    if (s.space.ReadMemory(0x20000, 8, wire) == kStatusSuccess) std::memcpy(out, wire.data(), 8);
                    else continue;
                    for (int k = 1; k < 8; ++k)
                        if (out[k] != out[0]) ++torn;
                }
            }
        });
    // Sinks come and go meanwhile.
    Sink other;
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            r->AddEventSink(&other);
            r->RemoveEventSink(&other);
        }
    });
    for (auto &t : threads) t.join();
    EXPECT_EQ(torn, 0);
    // Refused writes were taken back: what stays is an accepted value.
    uint8_t last[8];
    ASSERT_TRUE(r->ReadBytes(last, 8).IsOK());
    // Every byte above 0x7F was refused, so what remains comes from an accepted write.
    EXPECT_LE(last[0], 0x7F);
    EXPECT_EQ(std::count(last, last + 8, last[0]), 8);
    int posts = 0;
    for (const std::string &c : sink.calls) posts += c.rfind("PostWrite", 0) == 0;
    // PostWrite lines go only to sink, not to other, and each must match one successful Write.
    EXPECT_EQ(posts, written.load());
}

// Set on the thread whose write a sink holds.
thread_local bool tHeld = false;

TEST(CustomRegister, OverlappingWritesEachMeetTheirOwnValueAndARefusedOneNeverStays)
{
    // One write is held inside its PreWrite sink, before or after the sink
    // reads its value, while a second write runs whole; then it goes on.
    // The sink refuses values above 0x7F.
    enum Hold { BeforeReading, AfterReading };
    // held and other are the two values written; hold says where in PreWrite the held write stops.
    struct Case {
        uint32_t held, other;
        Hold hold;
    } cases[] = {
        {0xFF, 0x10, BeforeReading}, {0x10, 0xFF, BeforeReading}, {0x10, 0x20, BeforeReading},
        {0xFF, 0xEE, BeforeReading}, {0xFF, 0x10, AfterReading},  {0x10, 0xFF, AfterReading},
        {0x10, 0x20, AfterReading},  {0xFF, 0xEE, AfterReading},
    };
    for (const Case &k : cases) {
        // What the sinks of each write read: [0] the held one's, [1] the other's.
        struct Holding : IZuRegisterEventSink {
            Hold hold;
            std::mutex lock;
            std::condition_variable changed;
            bool arrived = false, released = false;
            std::vector<uint32_t> seen[2], posted[2];
            // Signals that the held write has arrived, then blocks until the main thread releases
            // it.
            void Wait()
            {
                std::unique_lock<std::mutex> g(lock);
                arrived = true;
                changed.notify_all();
                changed.wait(g, [&] { return released; });
            }
            ZuResult PreWrite(IZuRegister *r) override
            {
                if (tHeld && hold == BeforeReading) Wait();
                uint32_t v = 0;
                r->ReadInt(v);
                if (tHeld && hold == AfterReading) Wait();
                std::lock_guard<std::mutex> g(lock);
                seen[tHeld ? 0 : 1].push_back(v);
                return ZuResult(v > 0x7F ? ZU_INVALID_PARAMETER : ZU_OK);
            }
            void PostWrite(IZuRegister *r) override
            {
                uint32_t v = 0;
                r->ReadInt(v);
                std::lock_guard<std::mutex> g(lock);
                posted[tHeld ? 0 : 1].push_back(v);
            }
        } sink;
        sink.hold = k.hold;
        Space s;
        ASSERT_TRUE(s.factory.AddRegister(ZuString("Shared"), 0x20000, 4, ZuGenAccessModeReadWrite).IsOK());
        IZuRegister *r = created(s, 0x20000);
        // Written before the sink is attached, so the sink sees only the two writes under test.
        ASSERT_TRUE(r->Write(0x05u).IsOK());
        ASSERT_TRUE(r->AddEventSink(&sink).IsOK());
        ZuResult heldResult;
        std::thread held([&] {
            tHeld = true;
            heldResult = r->Write(k.held);
        });
        {
            std::unique_lock<std::mutex> g(sink.lock);
            sink.changed.wait(g, [&] { return sink.arrived; });
        }
        // This write must finish while the held one waits in its PreWrite, so this line would not
        // return if the register blocked other writes for the whole of a write's sink calls.
        const ZuResult otherResult = r->Write(k.other);
        {
            std::lock_guard<std::mutex> g(sink.lock);
            sink.released = true;
            sink.changed.notify_all();
        }
        held.join();
        const std::string row = std::to_string(k.held) + (k.hold == BeforeReading ? " held before" : " held after") +
                                " reading, " + std::to_string(k.other) + " meanwhile";
        // Each write's sink read that write's value, and decided on it.
        EXPECT_EQ(sink.seen[0], std::vector<uint32_t>{k.held}) << row;
        EXPECT_EQ(sink.seen[1], std::vector<uint32_t>{k.other}) << row;
        EXPECT_EQ(heldResult.IsOK(), k.held <= 0x7F) << row;
        EXPECT_EQ(otherResult.IsOK(), k.other <= 0x7F) << row;
        // The register holds the value of the accepted write that ended
        // last, and PostWrite told each accepted write with its own value.
        const uint32_t expected = k.held <= 0x7F ? k.held : k.other <= 0x7F ? k.other : 0x05;
        uint32_t v = 0;
        ASSERT_TRUE(r->ReadInt(v).IsOK());
        EXPECT_EQ(v, expected) << row;
        for (int w = 0; w < 2; ++w) {
            const uint32_t value = w == 0 ? k.held : k.other;
            EXPECT_EQ(sink.posted[w], value <= 0x7F ? std::vector<uint32_t>{value} : std::vector<uint32_t>{}) << row;
        }
    }
}

// ---- Display names

TEST(FeatureNames, DisplayNamesFollowTheDocumentedExamples)
{
    // As these expectations show, a word begins where a lowercase letter meets a capital and a run
    // of capitals ends before its last letter. Digits stay with the word before them. A leading
    // word that also begins the category is dropped, unless it is the whole name.
    EXPECT_EQ(GeneratedDisplayName("DeviceType", "DeviceControl"), "Type");
    EXPECT_EQ(GeneratedDisplayName("WidthMax", "ImageFormatControl"), "Width Max");
    EXPECT_EQ(GeneratedDisplayName("EventTestTimestamp", "EventControl\\EventTestData"), "Test Timestamp");
    EXPECT_EQ(GeneratedDisplayName("GevSCPSPacketSize", ""), "Gev SCPS Packet Size");
    EXPECT_EQ(GeneratedDisplayName("Device", "DeviceControl"), "Device");
    EXPECT_EQ(GeneratedDisplayName("Line1Mode", "Digital"), "Line1 Mode");
    // A name starts with a letter and holds letters, digits or underscores; an empty name is
    // refused.
    EXPECT_TRUE(ValidFeatureName("A_1"));
    EXPECT_FALSE(ValidFeatureName("1A"));
    EXPECT_FALSE(ValidFeatureName("A-B"));
    EXPECT_FALSE(ValidFeatureName(""));
}
