/*
 * Tests the device model's user sets: saving register and source state to a per-device file,
 * loading it back, choosing the set loaded at start, and the text format of that file. Directory
 * points the model at a fresh directory through the environment for the life of one test. Camera
 * builds a model with one fake source, a recording sink and three integer features whose registers
 * the sink adds during Build. Selected acts as a register whose state is a table, storing one
 * entry per selector value when the store calls its Persist. Tests drive the sets through
 * WriteMemory on the standard user-set addresses.
 */
#include "fakes.h"
#include "softdevice/model/device_model.h"
#include "softdevice/model/user_sets.h"
#include "ZuSoftDeviceGEV.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace tarn::softdevice;
using tarn::test::CallLog;
using tarn::test::DefaultSource;
using tarn::test::FakeSource;
using tarn::test::RecordingSink;
using tarn::test::loopback;

namespace {

// A directory of its own for the test, named by TARN_USERSET_DIR.
struct Directory {
    std::string path;
    Directory()
    {
        char name[] = "/tmp/tarn-usersets-XXXXXX";
        // mkdtemp replaces the six X's in place and creates the directory, so the template must be
        // a writable array.
        path = mkdtemp(name);
        // Overwrites any earlier value, so the model reads and writes sets only inside this
        // directory.
        setenv("TARN_USERSET_DIR", path.c_str(), 1);
    }
    ~Directory()
    {
        unsetenv("TARN_USERSET_DIR");
        // Removes the user-set file with the directory, so no test sees another's sets.
        std::system(("rm -rf " + path).c_str());
    }
    // The file the model keeps for the device in these tests; tests open it directly to damage it
    // or compare it byte for byte.
    std::string File() const { return UserSetPath(path, "00000001", "02-00-7f-00-00-09"); }
};

// A register whose content depends on a selector it keeps itself: it
// persists each selector value under a suffix of its own.
struct Selected : IZuRegisterEventSink {
    // Picks the slot of values that a write lands in; Persist walks it through 0 and 1 and puts it
    // back.
    uint32_t selector = 0;
    uint32_t values[2] = {0, 0};
    IZuRegister *reg = nullptr;
    std::vector<std::string> persisted;
    // Any error here makes Persist return it before storing anything; throwing makes Persist throw
    // instead.
    ZuResult refusal{ZU_OK};
    bool throwing = false;
    // A write to the register lands in the slot the selector currently picks.
    void PostWrite(IZuRegister *r) override { r->ReadInt(values[selector]); }
    ZuResult Persist(IZuRegister *r, IZuRegisterStore *aStore) override
    {
        if (throwing) throw std::runtime_error("Persist");
        if (!refusal.IsOK()) return refusal;
        const uint32_t was = selector;
        for (uint32_t s = 0; s < 2; ++s) {
            // Each slot is made current and written to the register before the store persists it;
            // the suffixes "_0" and "_1" keep the two entries apart.
            selector = s;
            r->Write(values[s]);
            ZuResult p = aStore->Persist(r, ZuString(("_" + std::to_string(s)).c_str()));
            persisted.push_back(std::to_string(s) + (p.IsOK() ? " ok" : " failed"));
        }
        // Restores the selector so a save leaves the register as it found it.
        selector = was;
        return ZuResult(ZU_OK);
    }
};

struct Camera {
    ZuSoftDeviceGEV self;
    CallLog log;
    FakeSource source{&log, 64, 48};
    RecordingSink sink{log};
    DeviceModel model{self};
    Selected selected;
    // Two sets unless a test asks otherwise; set 0 is the default set, which a controller cannot
    // save to.
    explicit Camera(uint32_t aSets = 2)
    {
        model.AddStream(&source);
        model.Sinks().Add(&sink);
        model.SetUserSetCount(aSets);
        // These callbacks run during Build; the feature callback looks registers up by address, so
        // the register callback must have added them first.
        sink.onRegisters = [&](IZuRegisterFactory *f) {
            f->AddRegister(ZuString("KeptReg"), 0x20000, 4, ZuGenAccessModeReadWrite);
            f->AddRegister(ZuString("LostReg"), 0x20004, 4, ZuGenAccessModeReadWrite);
            // Only this register gets an event sink, so only it stores more than its current
            // value.
            f->AddRegister(ZuString("TableReg"), 0x20008, 4, ZuGenAccessModeReadWrite, &selected);
        };
        sink.onFeatures = [&](IZuGenApiFactory *f) {
            IZuRegisterMap &m = model.Registers();
            f->SetName(ZuString("Kept"));
            // Applies to Kept alone: after a restart Kept comes back from the saved set, while
            // Lost, made after it, stays 0.
            f->SetStreamable(true);
            f->CreateInteger(m.GetRegisterByAddress(0x20000));
            f->SetName(ZuString("Lost"));
            f->CreateInteger(m.GetRegisterByAddress(0x20004));
            f->SetName(ZuString("Table"));
            f->CreateInteger(m.GetRegisterByAddress(0x20008));
        };
    }
    uint16_t Write(const char *aName, uint32_t aValue)
    {
        // Register memory takes values most significant byte first: 2 becomes {0, 0, 0, 2}.
        const uint8_t b[4] = {uint8_t(aValue >> 24), uint8_t(aValue >> 16), uint8_t(aValue >> 8), uint8_t(aValue)};
        // Returns the status a controller would get, such as kStatusAccessDenied or
        // kStatusInvalidParameter.
        return model.WriteMemory(StandardAddress(aName), b, 4);
    }
    uint32_t Value(uint32_t aAddress)
    {
        uint32_t v = 0;
        // Reads the register itself, to see what a load put there.
        model.Registers().GetRegisterByAddress(aAddress)->ReadInt(v);
        return v;
    }
};

} // namespace

TEST(UserSets, SavedSetsAndTheDefaultSurviveARestart)
{
    Directory dir;
    {
        Camera c;
        ASSERT_TRUE(c.model.Build(loopback()).IsOK());
        // A source setting rather than a register, yet it is saved with the set too.
        c.source.width = 32;
        c.model.Registers().GetRegisterByAddress(0x20000)->Write(11u);
        c.model.Registers().GetRegisterByAddress(0x20004)->Write(22u);
        c.selected.values[0] = 5;
        c.selected.values[1] = 6;
        // Selector 2 then Save stores set 2; Default 2 makes it the set loaded at the next Build.
        ASSERT_EQ(c.Write("UserSetSelector", 2), kStatusSuccess);
        ASSERT_EQ(c.Write("UserSetSave", 1), kStatusSuccess);
        ASSERT_EQ(c.Write("UserSetDefault", 2), kStatusSuccess);
        // Once for the default set at start, once for set 2.
        EXPECT_EQ(c.selected.persisted, (std::vector<std::string>{"0 ok", "1 ok", "0 ok", "1 ok"}));
        // The default set cannot be overwritten by a controller.
        ASSERT_EQ(c.Write("UserSetSelector", 0), kStatusSuccess);
        // Refused with access denied, and no problem is recorded for it.
        EXPECT_EQ(c.Write("UserSetSave", 1), kStatusAccessDenied);
        EXPECT_EQ(c.model.UserSets().Problem(), "");
        // Torn down before the second Camera builds from the same directory, as a device restart
        // would.
        c.model.Teardown();
    }
    Camera c;
    ASSERT_TRUE(c.model.Build(loopback()).IsOK());
    // Set 2 was loaded at start: the streamable register and the source's
    // width came back, the plain register did not, the sink got its table.
    EXPECT_EQ(c.Value(0x20000), 11u);
    // Lost is not streamable, so the saved set held nothing for it.
    EXPECT_EQ(c.Value(0x20004), 0u);
    EXPECT_EQ(c.source.width, 32u);
    EXPECT_EQ(c.selected.values[0], 5u);
    EXPECT_EQ(c.selected.values[1], 6u);
    // Loading the default set brings back the state the device started with.
    c.model.Registers().GetRegisterByAddress(0x20000)->Write(99u);
    ASSERT_EQ(c.Write("UserSetSelector", 2), kStatusSuccess);
    // Kept was just set to 99; loading set 2 brings back the 11 it was saved with.
    ASSERT_EQ(c.Write("UserSetLoad", 1), kStatusSuccess);
    EXPECT_EQ(c.Value(0x20000), 11u);
    // Set 1 was never saved.
    ASSERT_EQ(c.Write("UserSetSelector", 1), kStatusSuccess);
    // A set absent from the file is refused as an invalid parameter.
    EXPECT_EQ(c.Write("UserSetLoad", 1), kStatusInvalidParameter);
}

TEST(UserSets, ASaveASinkCannotKeepFailsAndTheSetSavedBeforeStays)
{
    Directory dir;
    Camera c;
    // Persist refuses while Build stores the default set, yet Build still succeeds.
    c.selected.refusal = ZuResult(ZU_GENERIC_ERROR);
    // The default set is what could be read of the device as it started.
    ASSERT_TRUE(c.model.Build(loopback()).IsOK());
    c.selected.refusal = ZuResult(ZU_OK);
    c.model.Registers().GetRegisterByAddress(0x20000)->Write(11u);
    ASSERT_EQ(c.Write("UserSetSelector", 1), kStatusSuccess);
    ASSERT_EQ(c.Write("UserSetSave", 1), kStatusSuccess);
    // The file with set 1 at Kept 11, to compare after two failed saves.
    std::ifstream before(dir.File());
    const std::string saved((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    c.model.Registers().GetRegisterByAddress(0x20000)->Write(12u);
    c.selected.refusal = ZuResult(ZU_NOT_ENOUGH_MEMORY);
    // A refused Persist fails the whole save.
    EXPECT_EQ(c.Write("UserSetSave", 1), kStatusError);
    c.selected.refusal = ZuResult(ZU_OK);
    c.selected.throwing = true;
    // An exception from Persist is answered with kStatusError rather than escaping WriteMemory.
    EXPECT_EQ(c.Write("UserSetSave", 1), kStatusError);
    c.selected.throwing = false;
    std::ifstream after(dir.File());
    // Neither failed save touched the file.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), saved);
    ASSERT_EQ(c.Write("UserSetLoad", 1), kStatusSuccess);
    EXPECT_EQ(c.Value(0x20000), 11u);
    ASSERT_EQ(c.Write("UserSetSelector", 0), kStatusSuccess);
    ASSERT_EQ(c.Write("UserSetLoad", 1), kStatusSuccess);
    // The default set holds Kept as it was at Build, 0, although the table could not be stored
    // then.
    EXPECT_EQ(c.Value(0x20000), 0u);
}

TEST(UserSets, ADamagedFileLeavesTheDeviceStartingWithAClearReason)
{
    Directory dir;
    {
        std::ofstream out(dir.File());
        out << "tarn-user-sets 1\ndefault 1\nset 1\nKept 0000000\nend\n";
    }
    Camera c;
    // A damaged file does not stop Build; its reason is kept in Problem.
    ASSERT_TRUE(c.model.Build(loopback()).IsOK());
    EXPECT_NE(c.model.UserSets().Problem().find("line 4: a value is a name and an even number of hex digits"), std::string::npos)
        << c.model.UserSets().Problem();
    // Nothing was loaded from the damaged file, not even its default set 1.
    EXPECT_EQ(c.Value(0x20000), 0u);
    // A save replaces the damaged file with a good one.
    ASSERT_EQ(c.Write("UserSetSelector", 1), kStatusSuccess);
    ASSERT_EQ(c.Write("UserSetSave", 1), kStatusSuccess);
    UserSetFile file;
    bool exists = false;
    std::string error;
    // exists separates a missing file from one that failed to parse.
    ASSERT_TRUE(ReadUserSetFile(dir.File(), file, exists, error)) << error;
    EXPECT_TRUE(exists);
    EXPECT_EQ(file.sets.count(1), 1u);
}

TEST(UserSets, TheFileFormatReadsBackAndRefusesWhatItIsNot)
{
    UserSetFile f;
    // The default need not be the lowest set, and set numbers need not be consecutive.
    f.defaultSet = 3;
    f.sets[3]["A"] = {0x00, 0xAB};
    // An empty value and a name containing '#' both survive the round trip.
    f.sets[3]["B#1"] = {};
    f.sets[7]["C"] = {0xFF};
    UserSetFile back;
    std::string error;
    ASSERT_TRUE(ParseUserSets(FormatUserSets(f), back, error)) << error;
    EXPECT_EQ(back.defaultSet, 3u);
    EXPECT_EQ(back.sets, f.sets);
    // A file whose lines an editor ended with CR LF reads the same.
    std::string crlf;
    for (char c : FormatUserSets(f)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(ParseUserSets(crlf, back, error)) << error;
    EXPECT_EQ(back.sets, f.sets);
    // A value of 1 MiB is the longest a file holds.
    const std::string longest(2u << 20, '0');
    ASSERT_TRUE(ParseUserSets("tarn-user-sets 1\nset 1\nA " + longest + "\nend\n", back, error)) << error;
    EXPECT_EQ(back.sets[1]["A"].size(), 1u << 20);
    // What a file is not, and the reason the log gives for it.
    const std::pair<std::string, std::string> bad[] = {
        {"", "line 0: empty"},
        {"tarn-user-sets 2\n", "line 1: not a user-set file"},
        {"tarn-user-sets 1\nset 0\nend\n", "line 2: a set is numbered from 1"},
        {"tarn-user-sets 1\nset 1\nA 00\n", "line 3: the last set has no end"},
        {"tarn-user-sets 1\nset 1\nend\nset 1\nend\n", "line 4: set 1 appears twice"},
        {"tarn-user-sets 1\ndefault 4294967296\n", "line 2: the default set is no number"},
        {"tarn-user-sets 1\nset 1\nA 0G\nend\n", "line 3: a value is a name and an even number of hex digits"},
        {"tarn-user-sets 1\nset 1\nA 000\nend\n", "line 3: a value is a name and an even number of hex digits"},
        {"tarn-user-sets 1\nset 1\nA\nend\n", "line 3: a value is a name and an even number of hex digits"},
        {"tarn-user-sets 1\nwhat 1\n", "line 2: unexpected 'what'"},
        {"tarn-user-sets 1\nset 1\nA " + longest + "00\nend\n", "line 3: a value holds more than 1 MiB"},
    };
    // Each case must fail with exactly its reason and leave back.sets empty, although back held
    // the previous parse's sets. 4294967296 is one past the largest 32-bit number.
    for (const auto &[text, reason] : bad) {
        EXPECT_FALSE(ParseUserSets(text, back, error)) << reason;
        EXPECT_EQ(error, reason);
        EXPECT_TRUE(back.sets.empty());
    }
}

TEST(UserSets, ASetSavedWiderLoadsOverOffsetsThatWouldNotFitIt)
{
    Directory dir;
    // A source of its own that refuses any width and offset that together
    // leave its 64 by 48 pixels, as a sensor does.
    ZuSoftDeviceGEV self;
    CallLog log;
    RecordingSink sink{log};
    // This source checks every width, height and offset against its 64 by 48 pixels.
    DefaultSource source(64, 48);
    DeviceModel model{self};
    model.AddStream(&source);
    model.Sinks().Add(&sink);
    model.SetUserSetCount(1);
    ASSERT_TRUE(model.Build(loopback()).IsOK());
    auto write = [&](const char *aName, uint32_t aValue) {
        const uint8_t b[4] = {uint8_t(aValue >> 24), uint8_t(aValue >> 16), uint8_t(aValue >> 8), uint8_t(aValue)};
        return model.WriteMemory(StandardAddress(aName), b, 4);
    };
    // Saved state: 60 wide at x 2 ends at 62 of 64; 40 high at y 0 ends at 40 of 48.
    ASSERT_EQ(write("Width", 60), kStatusSuccess);
    ASSERT_EQ(write("Height", 40), kStatusSuccess);
    ASSERT_EQ(write("OffsetX", 2), kStatusSuccess);
    ASSERT_EQ(write("UserSetSelector", 1), kStatusSuccess);
    ASSERT_EQ(write("UserSetSave", 1), kStatusSuccess);
    // Now narrow and far to the right and bottom: the saved width and
    // height fit only once the offsets are out of the way.
    ASSERT_EQ(write("Width", 8), kStatusSuccess);
    ASSERT_EQ(write("OffsetX", 50), kStatusSuccess);
    ASSERT_EQ(write("Height", 8), kStatusSuccess);
    ASSERT_EQ(write("OffsetY", 30), kStatusSuccess);
    // Width 60 over the current OffsetX 50 would not fit, so this succeeds only if the offsets
    // move out of the way before width and height are applied.
    ASSERT_EQ(write("UserSetLoad", 1), kStatusSuccess);
    EXPECT_EQ(source.GetWidth(), 60u);
    EXPECT_EQ(source.GetHeight(), 40u);
    EXPECT_EQ(source.GetOffsetX(), 2u);
    // OffsetY returns to the saved 0, not the 30 written since.
    EXPECT_EQ(source.GetOffsetY(), 0u);
    model.Teardown();
}
