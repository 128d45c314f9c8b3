/*
 * Loads descriptions into node maps and checks how nodes read, write, cache and report access
 * against a MemoryPort whose bytes stand for the device. Tests on the NodeMapTest fixture each get
 * the camera description loaded over a fresh 4096-byte port. Through Mem they check the bytes a
 * write leaves and change bytes to stand for a device that moves underneath the map. Later groups
 * build small descriptions inline: refused descriptions with the error text each must give,
 * reference chains at and past the nesting limit, cache invalidation when registers overlap or a
 * selector moves, and access modes that follow a node's inputs.
 */
#include "tarn/genicam/Engine.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

using namespace ZU_GENAPI_NS;

namespace
{

// Google Test builds a new fixture object for each test, so every test starts from a fresh port of
// zeros and a freshly loaded map. mPort is declared before mMap, and members are destroyed in
// reverse order, so the map, which was given &mPort, goes before the port.
class NodeMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT failing in SetUp stops the test body from running, so no test works on a map
        // that failed to load.
        ZuResult lR = LoadNodeMap(kCameraXml, sizeof kCameraXml - 1, &mPort, mMap);
        ASSERT_TRUE(lR.IsOK()) << lR.GetDescription().GetAscii();
    }
    // A missing name records a failure naming it but still returns nullptr. Callers chain calls
    // straight onto the result, so every name they pass must exist in the description.
    INode *N(const char *aName)
    {
        INode *lN = mMap->GetNode(aName);
        EXPECT_NE(lN, nullptr) << aName;
        return lN;
    }
    int64_t Int(const char *aName)
    {
        // Starts at 0, so a failed read returns 0 after recording a failure with the node's name
        // and the engine's description of the error.
        int64_t lV = 0;
        ZuResult lR = N(aName)->GetIntValue(lV);
        EXPECT_TRUE(lR.IsOK()) << aName << ": " << lR.GetDescription().GetAscii();
        return lV;
    }
    double Float(const char *aName)
    {
        double lV = 0;
        ZuResult lR = N(aName)->GetFloatValue(lV);
        EXPECT_TRUE(lR.IsOK()) << aName << ": " << lR.GetDescription().GetAscii();
        return lV;
    }
    // A raw pointer into the port's bytes with no bounds check. Offsets must stay inside the 4096
    // bytes of mPort. Tests write through it to change the device behind the map's back and read
    // through it to see what a write left.
    uint8_t *Mem(size_t aOffset) { return mPort.Bytes().data() + aOffset; }

    MemoryPort mPort{4096};
    std::unique_ptr<INodeMap> mMap;
};

} // namespace

TEST_F(NodeMapTest, DescriptionAndTexts)
{
    // Texts and attributes read straight from the camera description. The two counts pin how many
    // features Root lists and how many entries Mode has.
    EXPECT_EQ(mMap->GetModelName(), "TestCam");
    EXPECT_EQ(mMap->GetSchemaMinor(), 1);
    INode *lW = N("Width");
    EXPECT_EQ(lW->GetKind(), NodeKind::Integer);
    EXPECT_EQ(lW->GetToolTip(), "Width of the image");
    EXPECT_EQ(lW->GetDisplayName(), "Image Width");
    EXPECT_EQ(N("Height")->GetDisplayName(), "Height");
    EXPECT_EQ(lW->GetNameSpace(), ZuGenNameSpaceStandard);
    EXPECT_EQ(lW->GetUnit(), "px");
    EXPECT_TRUE(lW->IsStreamable());
    EXPECT_EQ(N("Gain")->GetVisibility(), ZuGenVisibilityExpert);
    EXPECT_EQ(N("Gain")->GetRepresentation(), ZuGenRepresentationLogarithmic);
    EXPECT_EQ(lW->GetParentCategory(), N("ImageFormat"));
    EXPECT_EQ(N("Root")->GetFeatures().size(), 2u);
    EXPECT_EQ(N("Mode")->GetEntries().size(), 4u);
}

TEST_F(NodeMapTest, IntegerRangeIncrementAndLock)
{
    INode *lW = N("Width");
    ASSERT_TRUE(lW->SetIntValue(640).IsOK());
    EXPECT_EQ(Mem(0x10)[0], 0);
    EXPECT_EQ(Mem(0x10)[2], 0x02);
    EXPECT_EQ(Mem(0x10)[3], 0x80);
    EXPECT_EQ(Int("Width"), 640);
    int64_t lMin = 0, lMax = 0, lInc = 0;
    EXPECT_TRUE(lW->GetIntMin(lMin).IsOK());
    EXPECT_TRUE(lW->GetIntMax(lMax).IsOK());
    EXPECT_TRUE(lW->GetIntInc(lInc).IsOK());
    EXPECT_EQ(lMin, 16);
    EXPECT_EQ(lMax, 4096);
    EXPECT_EQ(lInc, 8);
    // Each of the three writes breaks one rule. 8 is below the minimum of 16, 5000 is above the
    // maximum of 4096, and 641 is off the grid of 16 + k*8 (641 - 16 = 625 leaves 1 over 8; 640 -
    // 16 = 624 = 78 * 8). A refused write leaves the value at 640.
    EXPECT_EQ(lW->SetIntValue(8).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(lW->SetIntValue(5000).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(lW->SetIntValue(641).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(Int("Width"), 640);
    // Setting Locked makes Width read-only, and a later write fails with a state error rather than
    // a parameter error.
    ASSERT_TRUE(N("Locked")->SetIntValue(1).IsOK());
    EXPECT_EQ(lW->GetAccessMode(), ZuGenAccessModeReadOnly);
    EXPECT_EQ(lW->SetIntValue(320).GetCode(), uint32_t(ZU_STATE_ERROR));
}

TEST_F(NodeMapTest, SignAndEndianness)
{
    // Bytes FE FF taken little-endian give 0xFFFE, which is -2 as a signed 16-bit value. The range
    // is that of a signed 16-bit integer, -32768..32767.
    Mem(0x20)[0] = 0xFE;
    Mem(0x20)[1] = 0xFF;
    EXPECT_EQ(Int("SignedLE"), -2);
    int64_t lMin = 0, lMax = 0;
    N("SignedLE")->GetIntMin(lMin);
    N("SignedLE")->GetIntMax(lMax);
    EXPECT_EQ(lMin, -32768);
    EXPECT_EQ(lMax, 32767);
    // SignedAlias covers the same bytes unsigned, so the same 0xFFFE reads as 65534.
    EXPECT_EQ(Int("SignedAlias"), 0xFFFE);
    // -300 in 16-bit two's complement is 65536 - 300 = 65236 = 0xFED4, stored low byte first as D4
    // FE.
    ASSERT_TRUE(N("SignedLE")->SetIntValue(-300).IsOK());
    EXPECT_EQ(Mem(0x20)[0], 0xD4);
    EXPECT_EQ(Mem(0x20)[1], 0xFE);
    // A register over the same bytes sees the write without an invalidator.
    EXPECT_EQ(Int("SignedAlias"), 0xFED4);
    // An unsigned 4-byte register tops out at 2^32 - 1 = 4294967295.
    N("WidthReg")->GetIntMax(lMax);
    EXPECT_EQ(lMax, 4294967295LL);
}

TEST_F(NodeMapTest, MaskedRegistersKeepOtherBits)
{
    // Big-endian bits are numbered from the most significant one.
    ASSERT_TRUE(N("LowNibble")->SetIntValue(0x5).IsOK());
    // Writing 5 lands in the low bits of byte 0x33.
    EXPECT_EQ(Mem(0x33)[0], 0x05);
    // Writing -1 sets the top four bits of byte 0x30 and leaves 0x33 as it was. Reading it back as
    // -1 shows HighNibble is a signed 4-bit field, while LowNibble is unsigned with a maximum of
    // 2^4 - 1 = 15.
    ASSERT_TRUE(N("HighNibble")->SetIntValue(-1).IsOK());
    EXPECT_EQ(Mem(0x30)[0], 0xF0);
    EXPECT_EQ(Mem(0x33)[0], 0x05);
    EXPECT_EQ(Int("HighNibble"), -1);
    EXPECT_EQ(Int("LowNibble"), 5);
    int64_t lMax = 0;
    N("LowNibble")->GetIntMax(lMax);
    EXPECT_EQ(lMax, 15);
    EXPECT_EQ(N("LowNibble")->SetIntValue(16).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    // Setting LEBit sets bit 1 of byte 0x35 and leaves byte 0x34 clear.
    ASSERT_TRUE(N("LEBit")->SetIntValue(1).IsOK());
    EXPECT_EQ(Mem(0x35)[0], 0x02);
    EXPECT_EQ(Mem(0x34)[0], 0x00);
    // Bytes FF FE 12 34. PairLow takes the last two as 0x1234, and PairHigh takes the first two as
    // signed 0xFFFE = -2.
    Mem(0x38)[0] = 0xFF;
    Mem(0x38)[1] = 0xFE;
    Mem(0x38)[2] = 0x12;
    Mem(0x38)[3] = 0x34;
    EXPECT_EQ(Int("PairLow"), 0x1234);
    EXPECT_EQ(Int("PairHigh"), -2);
}

TEST(NodeMapLegacy, SchemaOneZeroAcceptsLittleEndianBitNumbersOnBigEndianRegisters)
{
    // Builds the same 4-byte big-endian MaskedIntReg with LSB 0 and MSB 3 under a given schema
    // minor version. Only the minor version differs between the two loads.
    auto lXml = [](const char *aMinor) {
        return std::string("<RegisterDescription SchemaMajorVersion=\"1\" SchemaMinorVersion=\"") + aMinor +
               "\"><MaskedIntReg Name=\"M\"><Address>0</Address><Length>4</Length><pPort>P</pPort>"
               "<LSB>0</LSB><MSB>3</MSB><Endianess>BigEndian</Endianess></MaskedIntReg><Port Name=\"P\"/></RegisterDescription>";
    };
    MemoryPort lPort(16);
    // 0x0A in the last byte is the lowest nibble of the big-endian register. Numbering bits from
    // the least significant one, bits 0..3 hold exactly 0x0A.
    lPort.Bytes()[3] = 0x0A;
    std::unique_ptr<INodeMap> lMap;
    std::string lOld = lXml("0");
    ASSERT_TRUE(LoadNodeMap(lOld.data(), lOld.size(), &lPort, lMap).IsOK());
    int64_t lV = 0;
    ASSERT_TRUE(lMap->GetNode("M")->GetIntValue(lV).IsOK());
    EXPECT_EQ(lV, 0x0A);
    std::string lNew = lXml("1");
    // Loading again into lMap replaces the 1.0 map. Under 1.1 the same numbering still loads, but
    // reading it fails with ZU_INVALID_DATA_FORMAT.
    ASSERT_TRUE(LoadNodeMap(lNew.data(), lNew.size(), &lPort, lMap).IsOK());
    EXPECT_EQ(lMap->GetNode("M")->GetIntValue(lV).GetCode(), uint32_t(ZU_INVALID_DATA_FORMAT));
}

TEST_F(NodeMapTest, FloatRegisters)
{
    // 12.5 is stored as a 4-byte float at 0x40. Setting 60 is refused as out of Gain's range.
    ASSERT_TRUE(N("Gain")->SetFloatValue(12.5).IsOK());
    float lF = 0;
    std::memcpy(&lF, Mem(0x40), 4);
    EXPECT_EQ(lF, 12.5f);
    EXPECT_DOUBLE_EQ(Float("Gain"), 12.5);
    EXPECT_EQ(N("Gain")->SetFloatValue(60).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    // IEEE 754 -1.0 is 0xBFF0000000000000. Finding BF F0 in the first two bytes at 0x48 shows
    // DoubleReg is stored most significant byte first.
    ASSERT_TRUE(N("DoubleReg")->SetFloatValue(-1.0).IsOK());
    EXPECT_EQ(Mem(0x48)[0], 0xBF);
    EXPECT_EQ(Mem(0x48)[1], 0xF0);
    EXPECT_DOUBLE_EQ(Float("DoubleReg"), -1.0);
    EXPECT_EQ(N("Gain")->GetUnit(), "dB");
}

TEST_F(NodeMapTest, BooleanAndCommand)
{
    INode *lB = N("Enable");
    // Enable writes 5 for true and 2 for false. A byte of 9 matches neither, so once the cached
    // value is dropped by InvalidateNodes the read fails as bad data.
    ASSERT_TRUE(lB->SetBoolValue(true).IsOK());
    EXPECT_EQ(Mem(0x50)[0], 5);
    bool lV = false;
    ASSERT_TRUE(lB->GetBoolValue(lV).IsOK());
    EXPECT_TRUE(lV);
    ASSERT_TRUE(lB->SetBoolValue(false).IsOK());
    EXPECT_EQ(Mem(0x50)[0], 2);
    Mem(0x50)[0] = 9;
    mMap->InvalidateNodes();
    EXPECT_EQ(lB->GetBoolValue(lV).GetCode(), uint32_t(ZU_INVALID_DATA_FORMAT));

    INode *lC = N("Start");
    // Start writes 1 and reports not done while the byte still reads 1. It turns done only once
    // the device clears it.
    ASSERT_TRUE(lC->Execute().IsOK());
    EXPECT_EQ(Mem(0x54)[0], 1);
    bool lDone = true;
    ASSERT_TRUE(lC->IsDone(lDone).IsOK());
    EXPECT_FALSE(lDone);
    Mem(0x54)[0] = 0;  // the device clears it
    ASSERT_TRUE(lC->IsDone(lDone).IsOK());
    EXPECT_TRUE(lDone);
    // Fire writes 3 and is write-only, and it reports done right after Execute.
    ASSERT_TRUE(N("Fire")->Execute().IsOK());
    EXPECT_EQ(Mem(0x5C)[0], 3);
    ASSERT_TRUE(N("Fire")->IsDone(lDone).IsOK());
    EXPECT_TRUE(lDone);
    EXPECT_EQ(N("Fire")->GetAccessMode(), ZuGenAccessModeWriteOnly);
}

TEST_F(NodeMapTest, Enumeration)
{
    INode *lE = N("Mode");
    // Choosing an entry writes its value: On writes 1, and Special reads back as 7.
    ASSERT_TRUE(lE->SetEntryByName("On").IsOK());
    EXPECT_EQ(Mem(0x58)[0], 1);
    INode *lEntry = nullptr;
    ASSERT_TRUE(lE->GetEntry(lEntry).IsOK());
    EXPECT_EQ(lEntry->GetSymbolic(), "On");
    EXPECT_EQ(lEntry->GetToolTip(), "Always on");
    ASSERT_TRUE(lE->SetEntryByName("Special").IsOK());
    EXPECT_EQ(Int("Mode"), 7);
    // The three failures differ by cause. Auto exists but is not available yet (state error). 3 is
    // refused as a value (parameter error). Nope names no entry (not found).
    EXPECT_EQ(lE->SetEntryByName("Auto").GetCode(), uint32_t(ZU_STATE_ERROR));
    EXPECT_EQ(lE->SetIntValue(3).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(lE->SetEntryByName("Nope").GetCode(), uint32_t(ZU_NOT_FOUND));
    // Making AutoAvailable nonzero lets Auto be chosen, and ToString gives the entry's symbolic
    // name.
    ASSERT_TRUE(N("AutoAvailable")->SetIntValue(1).IsOK());
    EXPECT_TRUE(lE->SetEntryByName("Auto").IsOK());
    std::string lText;
    ASSERT_TRUE(lE->ToString(lText).IsOK());
    EXPECT_EQ(lText, "Auto");
    // 5 matches no entry, and InvalidateNodes is needed for the map to see the new byte at all.
    Mem(0x58)[0] = 5;
    mMap->InvalidateNodes();
    EXPECT_EQ(lE->GetEntry(lEntry).GetCode(), uint32_t(ZU_INVALID_DATA_FORMAT));
}

TEST_F(NodeMapTest, StringsAndRegisters)
{
    std::string lS;
    ASSERT_TRUE(N("Label")->GetStringValue(lS).IsOK());
    EXPECT_EQ(lS, "hello");
    // The 9-byte compare covers the text and a terminating NUL written after it.
    ASSERT_TRUE(N("DeviceName")->SetStringValue("camera-1").IsOK());
    EXPECT_EQ(std::memcmp(Mem(0x60), "camera-1\0", 9), 0);
    ASSERT_TRUE(N("DeviceName")->GetStringValue(lS).IsOK());
    EXPECT_EQ(lS, "camera-1");
    // 17 characters exceed DeviceName's maximum length of 16, which DeviceNameText reports as its
    // own below.
    EXPECT_EQ(N("DeviceName")->SetStringValue(std::string(17, 'x')).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    // A String may show the text of another node.
    ASSERT_TRUE(N("DeviceNameText")->GetStringValue(lS).IsOK());
    EXPECT_EQ(lS, "camera-1");
    ASSERT_TRUE(N("DeviceNameText")->SetStringValue("cam-2").IsOK());
    EXPECT_EQ(std::memcmp(Mem(0x60), "cam-2\0", 6), 0);
    int64_t lMaxLength = 0;
    ASSERT_TRUE(N("DeviceNameText")->GetStringMaxLength(lMaxLength).IsOK());
    EXPECT_EQ(lMaxLength, 16);

    uint8_t lIn[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // An 8-byte register whose last byte sits at 0x87, so it starts at 0x80.
    ASSERT_TRUE(N("Blob")->SetRegister(lIn, 8).IsOK());
    EXPECT_EQ(Mem(0x87)[0], 8);
    uint8_t lOut[10];
    std::memset(lOut, 0xEE, sizeof lOut);
    // With only 4 bytes offered the read fails before writing anything, which the 0xEE fill shows.
    // With 10 bytes offered exactly 8 are written and lOut[8] keeps the fill.
    EXPECT_EQ(N("Blob")->GetRegister(lOut, 4).GetCode(), uint32_t(ZU_BUFFER_TOO_SMALL));
    EXPECT_EQ(lOut[0], 0xEE);  // nothing written into too little memory
    ASSERT_TRUE(N("Blob")->GetRegister(lOut, 10).IsOK());
    EXPECT_EQ(lOut[7], 8);
    EXPECT_EQ(lOut[8], 0xEE);
    // Writing takes as many bytes as the register has, so 7 is too few, and a null buffer is
    // refused outright.
    EXPECT_EQ(N("Blob")->SetRegister(lIn, 7).GetCode(), uint32_t(ZU_BUFFER_TOO_SMALL));
    EXPECT_EQ(N("Blob")->GetRegister(nullptr, 8).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    // ToString gives two hex digits per byte, in order.
    ASSERT_TRUE(N("Blob")->ToString(lS).IsOK());
    EXPECT_EQ(lS, "0102030405060708");
}

TEST_F(NodeMapTest, SwissKnivesAndConverters)
{
    // With Width 640, Payload is 640 * 100 * 2 = 128000. Payload is read-only, so writing it
    // fails.
    ASSERT_TRUE(N("Width")->SetIntValue(640).IsOK());
    EXPECT_EQ(Int("Payload"), 640 * 100 * 2);
    EXPECT_EQ(Int("Halves"), 33);  // integer division
    ASSERT_TRUE(N("Gain")->SetFloatValue(3.0).IsOK());
    EXPECT_DOUBLE_EQ(Float("Ratio"), 6.5);
    EXPECT_EQ(N("Payload")->GetAccessMode(), ZuGenAccessModeReadOnly);
    EXPECT_NE(N("Payload")->SetIntValue(1).GetCode(), uint32_t(ZU_OK));

    // Exposure 12.5 is stored as 125, so the converter scales by 10. Its maximum is the 4-byte
    // register's 4294967295 / 10 = 429496729.5.
    ASSERT_TRUE(N("Exposure")->SetFloatValue(12.5).IsOK());
    EXPECT_EQ(Int("ExposureReg"), 125);
    EXPECT_DOUBLE_EQ(Float("Exposure"), 12.5);
    double lMax = 0;
    ASSERT_TRUE(N("Exposure")->GetFloatMax(lMax).IsOK());
    EXPECT_DOUBLE_EQ(lMax, 429496729.5);

    // -50 is stored as 50, and the converter's minimum is -100.
    ASSERT_TRUE(N("Offset")->SetIntValue(-50).IsOK());
    EXPECT_EQ(Int("OffsetReg"), 50);
    EXPECT_EQ(Int("Offset"), -50);
    int64_t lMin = 0;
    ASSERT_TRUE(N("Offset")->GetIntMin(lMin).IsOK());
    EXPECT_EQ(lMin, -100);
}

TEST_F(NodeMapTest, SelectorsMoveAddressesAndNotify)
{
    INode *lSel = N("Sel");
    // Sel selects two nodes, and SelValue lists one selecting node.
    ASSERT_EQ(lSel->GetSelectedNodes().size(), 2u);
    ASSERT_EQ(N("SelValue")->GetSelectingNodes().size(), 1u);
    int lCalls = 0;
    // Trace of lCalls. Writing 42 makes 1. Sel=2 makes 2, since SelValue is told when its selector
    // moves. Writing 43 makes 3. Sel=1 makes 4 and Sel=0 makes 5. After unregistering, Sel=1 adds
    // nothing, so the count stays 5.
    int lId = N("SelValue")->RegisterCallback([&](INode *) { ++lCalls; });
    ASSERT_TRUE(N("SelValue")->SetIntValue(42).IsOK());
    // With Sel 0 the write lands at 0x100, and with Sel 2 at 0x108. With Sel 1 the value read is
    // 0, and going back to 0 reads 42 again.
    EXPECT_EQ(Mem(0x100)[0], 42);
    EXPECT_EQ(lCalls, 1);
    ASSERT_TRUE(lSel->SetIntValue(2).IsOK());
    EXPECT_EQ(lCalls, 2);
    ASSERT_TRUE(N("SelValue")->SetIntValue(43).IsOK());
    EXPECT_EQ(Mem(0x108)[0], 43);
    EXPECT_EQ(Int("Indexed"), 99);
    lSel->SetIntValue(1);
    EXPECT_EQ(Int("Indexed"), 11);
    EXPECT_EQ(Int("SelValue"), 0);
    lSel->SetIntValue(0);
    EXPECT_EQ(Int("SelValue"), 42);
    N("SelValue")->UnregisterCallback(lId);
    lSel->SetIntValue(1);
    EXPECT_EQ(lCalls, 5);
}

TEST_F(NodeMapTest, CachingAndInvalidation)
{
    int lPayloadCalls = 0;
    N("Payload")->RegisterCallback([&](INode *) { ++lPayloadCalls; });
    // The first read reaches the port; the second must leave the access count as it was.
    EXPECT_EQ(Int("Width"), 0);
    uint64_t lBefore = mPort.GetAccessCount();
    EXPECT_EQ(Int("Width"), 0);
    EXPECT_EQ(mPort.GetAccessCount(), lBefore);  // served from the cache
    // A byte changed on the device stays unseen until InvalidateNodes drops the cached value.
    Mem(0x13)[0] = 32;
    EXPECT_EQ(Int("Width"), 0);
    mMap->InvalidateNodes();
    EXPECT_EQ(Int("Width"), 32);
    // The shadow register reads the same address and names WidthReg as invalidator.
    EXPECT_EQ(Int("Shadow"), 32);
    // Writing Width updates Shadow, which reads the same address, and tells Payload's callback
    // once.
    ASSERT_TRUE(N("Width")->SetIntValue(64).IsOK());
    EXPECT_EQ(Int("Shadow"), 64);
    EXPECT_EQ(lPayloadCalls, 1);
    lBefore = mPort.GetAccessCount();
    EXPECT_EQ(Int("Width"), 64);  // written through into the cache
    EXPECT_EQ(mPort.GetAccessCount(), lBefore);
    // Live is read from the port on each access, so two reads add exactly two accesses.
    Int("Live");
    Int("Live");
    EXPECT_EQ(mPort.GetAccessCount(), lBefore + 2);
}

TEST_F(NodeMapTest, PollingByPollingTime)
{
    int lCalls = 0;
    N("Temperature")->RegisterCallback([&](INode *) { ++lCalls; });
    EXPECT_EQ(Int("Temperature"), 0);
    Mem(0x90)[0] = 40;
    // The first poll of 50 neither refreshes Temperature nor calls back. The second poll of 60
    // reaches its polling time, reads the new 40 and calls back once.
    mMap->Poll(50);
    EXPECT_EQ(Int("Temperature"), 0);
    EXPECT_EQ(lCalls, 0);
    mMap->Poll(60);
    EXPECT_EQ(Int("Temperature"), 40);
    EXPECT_EQ(lCalls, 1);
}

TEST_F(NodeMapTest, AccessModes)
{
    int64_t lV = 0;
    // Not implemented and not available give different codes on read, ZU_NOT_IMPLEMENTED against
    // ZU_STATE_ERROR. A read-only node refuses writes and a write-only node refuses reads with a
    // state error.
    EXPECT_EQ(N("Ghost")->GetAccessMode(), ZuGenAccessModeNotImplemented);
    EXPECT_EQ(N("Ghost")->GetIntValue(lV).GetCode(), uint32_t(ZU_NOT_IMPLEMENTED));
    EXPECT_EQ(N("Hidden")->GetAccessMode(), ZuGenAccessModeNotAvailable);
    EXPECT_EQ(N("Hidden")->GetIntValue(lV).GetCode(), uint32_t(ZU_STATE_ERROR));
    EXPECT_EQ(N("Shadow")->SetIntValue(1).GetCode(), uint32_t(ZU_STATE_ERROR));
    EXPECT_EQ(N("WriteOnly")->GetIntValue(lV).GetCode(), uint32_t(ZU_STATE_ERROR));
    EXPECT_TRUE(N("WriteOnly")->SetIntValue(1).IsOK());
    EXPECT_EQ(N("Root")->GetAccessMode(), ZuGenAccessModeReadOnly);
}

TEST(NodeMapPorts, ReadOnlyPortAndMissingPort)
{
    // A read-only port makes the whole map's port read-only, and Width with it.
    MemoryPort lPort(4096, 0, ZuGenAccessModeReadOnly);
    std::unique_ptr<INodeMap> lMap;
    ASSERT_TRUE(LoadNodeMap(kCameraXml, sizeof kCameraXml - 1, &lPort, lMap).IsOK());
    EXPECT_EQ(lMap->GetPortAccessMode(), ZuGenAccessModeReadOnly);
    EXPECT_EQ(lMap->GetNode("Width")->GetAccessMode(), ZuGenAccessModeReadOnly);
    // Without a port the description still loads, but register reads fail as not implemented.
    ASSERT_TRUE(LoadNodeMap(kCameraXml, sizeof kCameraXml - 1, nullptr, lMap).IsOK());
    int64_t lV = 0;
    EXPECT_EQ(lMap->GetNode("Width")->GetIntValue(lV).GetCode(), uint32_t(ZU_NOT_IMPLEMENTED));
    EXPECT_EQ(lMap->GetPortAccessMode(), ZuGenAccessModeNotImplemented);
    // A register past the end of the memory is refused, not read.
    MemoryPort lSmall(0x12);
    ASSERT_TRUE(LoadNodeMap(kCameraXml, sizeof kCameraXml - 1, &lSmall, lMap).IsOK());
    EXPECT_EQ(lMap->GetNode("Width")->GetIntValue(lV).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
}

TEST_F(NodeMapTest, ChunkPortsReadAttachedData)
{
    int64_t lV = 0;
    EXPECT_EQ(N("ChunkCounter")->GetIntValue(lV).GetCode(), uint32_t(ZU_NO_AVAILABLE_DATA));
    // Image bytes, then chunk 0xABCD with 4 bytes, then its trailer.
    std::vector<uint8_t> lData = {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 4, 0x01, 0x02, 0x03, 0x04, 0, 0, 0xAB, 0xCD, 0, 0, 0, 4};
    ASSERT_TRUE(mMap->AttachDataChunks(lData.data(), static_cast<uint32_t>(lData.size())).IsOK());
    ASSERT_TRUE(N("ChunkCounter")->GetIntValue(lV).IsOK());
    EXPECT_EQ(lV, 0x01020304);
    EXPECT_EQ(N("ChunkCounter")->GetAccessMode(), ZuGenAccessModeReadOnly);
    // Index 15 is the last data byte, so after attaching again the value reads 0x01020305.
    lData[15] = 5;  // a new payload in the same memory, attached again
    ASSERT_TRUE(mMap->AttachDataChunks(lData.data(), static_cast<uint32_t>(lData.size())).IsOK());
    ASSERT_TRUE(N("ChunkCounter")->GetIntValue(lV).IsOK());
    EXPECT_EQ(lV, 0x01020305);
    ASSERT_TRUE(mMap->DetachDataChunks().IsOK());
    EXPECT_EQ(N("ChunkCounter")->GetIntValue(lV).GetCode(), uint32_t(ZU_NO_AVAILABLE_DATA));
    // The trailer claims 9 bytes of data, but only 2 precede it, so attaching fails as bad data.
    std::vector<uint8_t> lBad = {1, 2, 0, 0, 0xAB, 0xCD, 0, 0, 0, 9};
    EXPECT_EQ(mMap->AttachDataChunks(lBad.data(), static_cast<uint32_t>(lBad.size())).GetCode(), uint32_t(ZU_INVALID_DATA_FORMAT));
    // Well-formed chunks that hold no 0xABCD chunk attach, but ChunkCounter then reports
    // ZU_NOT_FOUND.
    std::vector<uint8_t> lOther = {1, 2, 3, 4, 0, 0, 0x12, 0x34, 0, 0, 0, 4};
    ASSERT_TRUE(mMap->AttachDataChunks(lOther.data(), static_cast<uint32_t>(lOther.size())).IsOK());
    EXPECT_EQ(N("ChunkCounter")->GetIntValue(lV).GetCode(), uint32_t(ZU_NOT_FOUND));
    EXPECT_TRUE(mMap->AttachDataChunks(nullptr, 0).IsOK());
}

// ---- Descriptions that must be refused -------------------------------------------

namespace
{

std::string Wrap(const std::string &aBody)
{
    // Wraps a body in a schema 1.1 root and appends the port named Device, which the pPort
    // references in these bodies resolve to.
    return "<RegisterDescription SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\">" + aBody + "<Port Name=\"Device\"/></RegisterDescription>";
}

// mLabel becomes the instance's test name. mExpected is text that must appear in the load's error
// description.
struct BadCase
{
    const char *mLabel;
    std::string mXml;
    const char *mExpected;
};

class BadXml : public ::testing::TestWithParam<BadCase>
{
};

} // namespace

TEST_P(BadXml, FailsWithXmlErrorNamingTheProblem)
{
    const BadCase &lC = GetParam();
    std::unique_ptr<INodeMap> lMap;
    ZuResult lR = LoadNodeMap(lC.mXml.data(), lC.mXml.size(), nullptr, lMap);
    // Every refused description must give the XML error code, leave no map, and name its cause in
    // the description.
    EXPECT_EQ(lR.GetCode(), uint32_t(ZU_GENICAM_XML_ERROR));
    EXPECT_EQ(lMap, nullptr);
    std::string lWhy = lR.GetDescription().GetAscii();
    EXPECT_NE(lWhy.find(lC.mExpected), std::string::npos) << lWhy;
}

INSTANTIATE_TEST_SUITE_P(
    Engine, BadXml,
    ::testing::Values(
        BadCase{"Malformed", "<RegisterDescription><Integer Name=\"A\">", "malformed XML"},
        BadCase{"NotXml", "\x01\x02garbage", "malformed XML"},
        BadCase{"WrongRoot", "<Foo/>", "<Foo>"},
        BadCase{"UnknownKind", Wrap("<Widget Name=\"W\"/>"), "unknown node kind <Widget>"},
        BadCase{"Dangling", Wrap("<Integer Name=\"A\"><pValue>Nowhere</pValue></Integer>"), "missing node 'Nowhere'"},
        BadCase{"DanglingSelected", Wrap("<Integer Name=\"A\"><pSelected>B</pSelected><Value>1</Value></Integer>"), "missing node 'B'"},
        BadCase{"Cycle", Wrap("<Integer Name=\"A\"><pValue>B</pValue></Integer><Integer Name=\"B\"><pMax>A</pMax><Value>1</Value></Integer>"), "reference cycle"},
        BadCase{"SelfCycle", Wrap("<IntSwissKnife Name=\"A\"><pVariable Name=\"X\">A</pVariable><Formula>X</Formula></IntSwissKnife>"), "reference cycle"},
        BadCase{"CategoryCycle", Wrap("<Category Name=\"A\"><pFeature>B</pFeature></Category><Category Name=\"B\"><pFeature>A</pFeature></Category>"), "category cycle"},
        BadCase{"BadFormula", Wrap("<IntSwissKnife Name=\"A\"><Formula>1 + * 2</Formula></IntSwissKnife>"), "does not parse"},
        BadCase{"UnknownVariable", Wrap("<IntSwissKnife Name=\"A\"><Formula>Q + 1</Formula></IntSwissKnife>"), "unknown name 'Q'"},
        BadCase{"ConverterWithoutFrom", Wrap("<Converter Name=\"C\"><FormulaTo>FROM</FormulaTo><pValue>I</pValue></Converter><Integer Name=\"I\"><Value>0</Value></Integer>"), "FormulaFrom"},
        BadCase{"Duplicate", Wrap("<Integer Name=\"A\"><Value>1</Value></Integer><Integer Name=\"A\"><Value>2</Value></Integer>"), "defined twice"},
        BadCase{"BadNumber", Wrap("<Integer Name=\"A\"><Value>12x</Value></Integer>"), "bad number '12x'"},
        BadCase{"RegisterWithoutLength", Wrap("<IntReg Name=\"R\"><Address>0</Address><pPort>Device</pPort></IntReg>"), "no <Length>"},
        BadCase{"PortIsNoPort", Wrap("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>X</pPort></IntReg><Integer Name=\"X\"><Value>0</Value></Integer>"), "no <Port>"},
        BadCase{"EnumWithoutEntries", Wrap("<Enumeration Name=\"E\"><Value>0</Value></Enumeration>"), "no entries"},
        BadCase{"NoName", Wrap("<Integer><Value>0</Value></Integer>"), "without a Name"},
        BadCase{"BadSchema", "<RegisterDescription SchemaMajorVersion=\"2\" SchemaMinorVersion=\"0\"/>", "schema version 2.0"},
        BadCase{"TextFromNumber", Wrap("<String Name=\"S\"><pValue>I</pValue></String><Integer Name=\"I\"><Value>0</Value></Integer>"), "holds none"},
        BadCase{"NumberFromText", Wrap("<Integer Name=\"I\"><pValue>S</pValue></Integer><String Name=\"S\"><Value>x</Value></String>"), "no numeric value"},
        BadCase{"BadAccess", Wrap("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>XX</AccessMode><pPort>Device</pPort></IntReg>"), "bad <AccessMode>"}),
    [](const ::testing::TestParamInfo<BadCase> &aInfo) { return std::string(aInfo.param.mLabel); });

TEST(NodeMapLoad, NullAndHugeNesting)
{
    std::unique_ptr<INodeMap> lMap;
    // A null buffer of length 0 is refused as an XML error.
    EXPECT_EQ(LoadNodeMap(nullptr, 0, nullptr, lMap).GetCode(), uint32_t(ZU_GENICAM_XML_ERROR));
    // A chain of references as long as the engine evaluates loads, and reads
    // from its top; one node more is refused, whichever order the nodes
    // come in (a first walk from the bottom sees only short paths).
    auto lChain = [](int aNodes, bool aBottomFirst) {
        // With aNodes = 3 this builds N0->N1 and N1->N2, then N2 holding 7. A read of N0 passes
        // through every link down to the constant.
        std::vector<std::string> lNodes;
        for (int lI = 0; lI + 1 < aNodes; ++lI)
            lNodes.push_back("<Integer Name=\"N" + std::to_string(lI) + "\"><pValue>N" + std::to_string(lI + 1) + "</pValue></Integer>");
        lNodes.push_back("<Integer Name=\"N" + std::to_string(aNodes - 1) + "\"><Value>7</Value></Integer>");
        // Reversing the list puts the constant first, so the nodes appear bottom first in the
        // document.
        if (aBottomFirst) std::reverse(lNodes.begin(), lNodes.end());
        std::string lBody;
        for (const std::string &lN : lNodes) lBody += lN;
        return Wrap(lBody);
    };
    for (bool lBottomFirst : {false, true}) {
        std::string lXml = lChain(256, lBottomFirst);
        ASSERT_TRUE(LoadNodeMap(lXml.data(), lXml.size(), nullptr, lMap).IsOK());
        int64_t lV = 0;
        ASSERT_TRUE(lMap->GetNode("N0")->GetIntValue(lV).IsOK());
        EXPECT_EQ(lV, 7);
        // A write to N0 also passes down the whole chain of 256 to the node holding a value.
        EXPECT_TRUE(lMap->GetNode("N0")->SetIntValue(8).IsOK());
        lXml = lChain(257, lBottomFirst);
        ZuResult lR = LoadNodeMap(lXml.data(), lXml.size(), nullptr, lMap);
        EXPECT_EQ(lR.GetCode(), uint32_t(ZU_GENICAM_XML_ERROR));
        EXPECT_NE(std::string(lR.GetDescription().GetAscii()).find("nested more than 256 deep at 'N0'"), std::string::npos)
            << lR.GetDescription().GetAscii();
        // lMap held the 256-node map before this load, so an empty lMap shows a refused load
        // leaves nothing behind.
        EXPECT_FALSE(lMap);
    }
    std::string lXml = lChain(5000, false);
    EXPECT_EQ(LoadNodeMap(lXml.data(), lXml.size(), nullptr, lMap).GetCode(), uint32_t(ZU_GENICAM_XML_ERROR));
    std::string lGroups;
    // Each pass wraps the previous string, giving 100 nested Group elements.
    for (int lI = 0; lI < 100; ++lI) lGroups = "<Group>" + lGroups + "</Group>";
    lXml = Wrap(lGroups);
    EXPECT_EQ(LoadNodeMap(lXml.data(), lXml.size(), nullptr, lMap).GetCode(), uint32_t(ZU_GENICAM_XML_ERROR));
}

// ---- Caches against a device that changes underneath ----------------------------------

namespace
{

uint32_t Le32(const std::vector<uint8_t> &aM, size_t aAt)
{
    // Assembles four bytes least significant first. Bytes 11 22 33 44 give 0x44332211.
    return uint32_t(aM[aAt]) | uint32_t(aM[aAt + 1]) << 8 | uint32_t(aM[aAt + 2]) << 16 | uint32_t(aM[aAt + 3]) << 24;
}

int64_t Read(INodeMap &aMap, const char *aName)
{
    // Starts at -1 so a failed read can't pass for the 0 many checks expect.
    int64_t lV = -1;
    ZuResult lR = aMap.GetNode(aName)->GetIntValue(lV);
    EXPECT_TRUE(lR.IsOK()) << aName << ": " << lR.GetDescription().GetAscii();
    return lV;
}

std::string Reg(const char *aName, const char *aWhere, int aLength, const char *aExtra = "")
{
    // aWhere supplies the Address, or a pAddress or pIndex in its place. aExtra is placed just
    // before the closing tag, and every register is read-write on Device.
    return std::string("<IntReg Name=\"") + aName + "\">" + aWhere + "<Length>" + std::to_string(aLength) +
           "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" + aExtra + "</IntReg>";
}

} // namespace

TEST(NodeMapCache, SelectorMovedOnTheDeviceIsNotServedFromTheOldAddress)
{
    // The selector is read from the device every time (the device may move
    // it); the values it selects are cached, keyed by address.
    std::string lXml = Wrap(Reg("Sel", "<Address>0x200</Address>", 4, "<Cachable>NoCache</Cachable>") +
                            Reg("ByIndex", "<Address>0x300</Address><pIndex Offset=\"4\">Sel</pIndex>", 4) +
                            Reg("ByAddress", "<pAddress>Where</pAddress>", 4) +
                            "<IntSwissKnife Name=\"Where\"><pVariable Name=\"S\">Sel</pVariable>"
                            "<Formula>0x400 + S * 8</Formula></IntSwissKnife>");
    MemoryPort lPort(4096);
    std::unique_ptr<INodeMap> lMap;
    ASSERT_TRUE(LoadNodeMap(lXml.data(), lXml.size(), &lPort, lMap).IsOK());
    std::vector<uint8_t> &lM = lPort.Bytes();
    // ByIndex reads 0x300 + Sel * 4 (Offset 4), and ByAddress reads 0x400 + Sel * 8 through Where.
    // Sel 0 gives 10 and 30; Sel 1 gives 20 and 40.
    lM[0x300] = 10;
    lM[0x304] = 20;
    lM[0x400] = 30;
    lM[0x408] = 40;
    EXPECT_EQ(Read(*lMap, "ByIndex"), 10);
    EXPECT_EQ(Read(*lMap, "ByAddress"), 30);
    // Unchanged selector: only the selector itself is read again.
    uint64_t lBefore = lPort.GetAccessCount();
    EXPECT_EQ(Read(*lMap, "ByIndex"), 10);
    // Only one access is made: the selector, marked NoCache, while ByIndex comes from the cache.
    EXPECT_EQ(lPort.GetAccessCount() - lBefore, 1u);
    lM[0x200] = 1;  // the device moves the selector
    EXPECT_EQ(Read(*lMap, "ByIndex"), 20);
    EXPECT_EQ(Read(*lMap, "ByAddress"), 40);
    lM[0x200] = 0;
    lM[0x300] = 11;  // changed while another address was selected
    lM[0x400] = 31;
    // Getting 11 and 31 shows the values held for selector 0 are not reused after the selector
    // moved to 1 and back.
    EXPECT_EQ(Read(*lMap, "ByIndex"), 11);
    EXPECT_EQ(Read(*lMap, "ByAddress"), 31);
}

TEST(NodeMapCache, WriteDropsEveryCachedRegisterItOverlaps)
{
    // Target covers 0x500..0x503. Straddles covers 0x502..0x505, Encloses 0x4FC..0x503, Inside
    // 0x501..0x502 and StartsBefore 0x4FF..0x500, so all overlap it. EndsBefore (0x4FC..0x4FF) and
    // StartsAfter (0x504..0x507) only touch its ends.
    std::string lXml = Wrap(Reg("Target", "<Address>0x500</Address>", 4) +
                            Reg("Straddles", "<Address>0x502</Address>", 4) +
                            Reg("Encloses", "<Address>0x4FC</Address>", 8) +
                            Reg("Inside", "<Address>0x501</Address>", 2) +
                            Reg("EndsBefore", "<Address>0x4FC</Address>", 4) +
                            Reg("StartsAfter", "<Address>0x504</Address>", 4) +
                            Reg("StartsBefore", "<Address>0x4FF</Address>", 2) +
                            "<Integer Name=\"InsideValue\"><pValue>Inside</pValue></Integer>");
    MemoryPort lPort(4096);
    std::unique_ptr<INodeMap> lMap;
    ASSERT_TRUE(LoadNodeMap(lXml.data(), lXml.size(), &lPort, lMap).IsOK());
    const char *kAll[] = {"Straddles", "Encloses", "Inside", "EndsBefore", "StartsAfter", "StartsBefore"};
    for (const char *lName : kAll) EXPECT_EQ(Read(*lMap, lName), 0) << lName;
    // What reads an overlapped register is read anew too, and told.
    EXPECT_EQ(Read(*lMap, "InsideValue"), 0);
    int lTold = 0;
    lMap->GetNode("InsideValue")->RegisterCallback([&](INode *) { ++lTold; });
    // 0x44332211 is stored low byte first: 11 at 0x500, then 22, 33, 44. Inside reads 22 33 as
    // 0x3322.
    ASSERT_TRUE(lMap->GetNode("Target")->SetIntValue(0x44332211).IsOK());
    EXPECT_EQ(lTold, 1);
    EXPECT_EQ(Read(*lMap, "InsideValue"), 0x3322);
    const std::vector<uint8_t> &lM = lPort.Bytes();
    ASSERT_EQ(Le32(lM, 0x500), 0x44332211u);
    // Overlapping in full or in part: read anew, one port access each.
    uint64_t lBefore = lPort.GetAccessCount();
    EXPECT_EQ(Read(*lMap, "Straddles"), Le32(lM, 0x502));
    // Encloses reads 00 00 00 00 11 22 33 44 low byte first, which is 0x44332211 << 32.
    // StartsBefore reads 00 11, which is 0x1100.
    EXPECT_EQ(Read(*lMap, "Encloses"), int64_t(uint64_t(Le32(lM, 0x500)) << 32));
    EXPECT_EQ(Read(*lMap, "StartsBefore"), 0x1100);
    EXPECT_EQ(Read(*lMap, "Inside"), 0x3322);
    // Four registers overlap Target but only three accesses are made, because Inside was already
    // read anew through InsideValue above.
    EXPECT_EQ(lPort.GetAccessCount() - lBefore, 3u);
    // Touching but not overlapping: still served from the cache.
    lBefore = lPort.GetAccessCount();
    EXPECT_EQ(Read(*lMap, "EndsBefore"), 0);
    EXPECT_EQ(Read(*lMap, "StartsAfter"), 0);
    EXPECT_EQ(lPort.GetAccessCount(), lBefore);
}

namespace
{

// A device port whose access changes with the device (control taken by
// another host) and that may fail writes.
class ChangingPort : public MemoryPort
{
public:
    using MemoryPort::MemoryPort;
    // Counts every call in a mutable field, since the method is const, so a test can see whether
    // the map asked.
    ZuGenAccessMode GetAccessMode() const override
    {
        ++mAccessAsked;
        return mAccess;
    }
    ZuResult Write(uint64_t aAddress, const void *aData, int64_t aLength) override
    {
        // When mFailWrites is set, the write fails with ZU_TIMEOUT and nothing reaches the bytes.
        if (mFailWrites) return ZuResult(ZU_TIMEOUT);
        return MemoryPort::Write(aAddress, aData, aLength);
    }
    // Tests change this between calls to stand for the device giving or taking write access.
    ZuGenAccessMode mAccess = ZuGenAccessModeReadWrite;
    bool mFailWrites = false;
    mutable int mAccessAsked = 0;
};

} // namespace

// A read that reached only cached registers is not computed again for every
// access; whatever may change what it gave must make it be read anew.
TEST(NodeMapCache, AReadHeldAcrossAccessesGoesWhenWhatItReadChanges)
{
    // Value reads the cached register at 0x100. Shown is available only while Gated, which reads
    // the uncached Gate register at 0x200, is nonzero, and it shows that same value.
    std::string lXml = Wrap(Reg("Reg", "<Address>0x100</Address>", 4) +
                            "<Integer Name=\"Value\"><pValue>Reg</pValue></Integer>" +
                            Reg("Gate", "<Address>0x200</Address>", 4, "<Cachable>NoCache</Cachable>") +
                            "<Integer Name=\"Gated\"><pValue>Gate</pValue></Integer>"
                            "<Integer Name=\"Shown\"><pIsAvailable>Gated</pIsAvailable><pValue>Gated</pValue></Integer>");
    ChangingPort lPort(4096);
    std::unique_ptr<INodeMap> lMap;
    ASSERT_TRUE(LoadNodeMap(lXml.data(), lXml.size(), &lPort, lMap).IsOK());
    std::vector<uint8_t> &lM = lPort.Bytes();
    INode *lValue = lMap->GetNode("Value");

    EXPECT_EQ(Read(*lMap, "Value"), 0);
    EXPECT_EQ(lValue->GetAccessMode(), ZuGenAccessModeReadWrite);
    // The device takes the port's write access away, and gives it back.
    lPort.mAccess = ZuGenAccessModeReadOnly;
    // The port's new mode shows in the node's access mode at once, without InvalidateNodes.
    EXPECT_EQ(lValue->GetAccessMode(), ZuGenAccessModeReadOnly);
    EXPECT_EQ(lValue->SetIntValue(1).GetCode(), uint32_t(ZU_STATE_ERROR));
    lPort.mAccess = ZuGenAccessModeReadWrite;
    EXPECT_EQ(lValue->GetAccessMode(), ZuGenAccessModeReadWrite);

    // A write the port refused leaves the register to be read from the device.
    lM[0x100] = 5;
    EXPECT_EQ(Read(*lMap, "Value"), 0);  // cached
    lPort.mFailWrites = true;
    EXPECT_EQ(lValue->SetIntValue(7).GetCode(), uint32_t(ZU_TIMEOUT));
    lPort.mFailWrites = false;
    // After the refused write of 7, the read gives the 5 already on the device, neither the cached
    // 0 nor the 7.
    EXPECT_EQ(Read(*lMap, "Value"), 5);

    // What reads an uncached register, directly or through a node another
    // path read first in the same access, follows the device every time.
    lM[0x200] = 1;
    // Shown reads Gated twice in one access, once for availability and once for its value, and
    // still follows every change at 0x200. A 0 there makes it not available.
    EXPECT_EQ(Read(*lMap, "Shown"), 1);
    lM[0x200] = 2;
    EXPECT_EQ(Read(*lMap, "Shown"), 2);
    lM[0x200] = 0;
    EXPECT_EQ(lMap->GetNode("Shown")->GetAccessMode(), ZuGenAccessModeNotAvailable);
    lM[0x200] = 3;
    EXPECT_EQ(Read(*lMap, "Shown"), 3);

    // Served from what was read, without reaching the device.
    uint64_t lBefore = lPort.GetAccessCount();
    for (int lI = 0; lI < 3; ++lI) EXPECT_EQ(Read(*lMap, "Value"), 5);
    EXPECT_EQ(lValue->GetAccessMode(), ZuGenAccessModeReadWrite);
    // Three reads and an access-mode query leave the access count unchanged.
    EXPECT_EQ(lPort.GetAccessCount(), lBefore);

    // What reads nothing never asks the port: a parameter going away, for
    // one, may do so after its owner's port is gone.
    int lAsked = lPort.mAccessAsked;
    // Registering and removing a callback must not call the port's GetAccessMode, which
    // mAccessAsked would show.
    int lId = lValue->RegisterCallback([](INode *) {});
    lValue->UnregisterCallback(lId);
    EXPECT_EQ(lPort.mAccessAsked, lAsked);
}

// ---- Access follows what a node reads -------------------------------------------------------

namespace
{

// Nodes that compute their value, or where it is, from others, over
// inputs whose availability "Gate" decides and whose being implemented
// "Impl" decides; "ClockId" is a real camera's 64-bit clock identifier, a
// swiss knife over two registers that are there only while IEEE 1588 is on.
const char kComputedXml[] = R"XML(<RegisterDescription SchemaMajorVersion="1" SchemaMinorVersion="1">
  <Integer Name="Gate"><Value>1</Value></Integer>
  <Integer Name="Impl"><Value>1</Value></Integer>
  <IntReg Name="High"><pIsAvailable>Gate</pIsAvailable><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Low"><Address>4</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Endianess>BigEndian</Endianess></IntReg>
  <IntSwissKnife Name="ClockId"><pVariable Name="H">High</pVariable><pVariable Name="L">Low</pVariable>
    <Formula>(H &lt;&lt; 32) | L</Formula></IntSwissKnife>
  <SwissKnife Name="Seconds"><pVariable Name="T">High</pVariable><Formula>T / 1000</Formula></SwissKnife>
  <IntReg Name="Target"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
  <Integer Name="Factor"><pIsImplemented>Impl</pIsImplemented><Value>2</Value></Integer>
  <IntConverter Name="Scaled"><pVariable Name="K">Factor</pVariable><FormulaTo>FROM / K</FormulaTo>
    <FormulaFrom>TO * K</FormulaFrom><pValue>Target</pValue></IntConverter>
  <FloatReg Name="Raw"><Address>16</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>
  <Float Name="Scale"><pIsAvailable>Gate</pIsAvailable><Value>0.5</Value></Float>
  <Converter Name="Gain"><pVariable Name="S">Scale</pVariable><FormulaTo>FROM / S</FormulaTo>
    <FormulaFrom>TO * S</FormulaFrom><pValue>Raw</pValue></Converter>
  <Integer Name="MovedAt"><pIsAvailable>Gate</pIsAvailable><Value>24</Value></Integer>
  <IntReg Name="Moved"><pAddress>MovedAt</pAddress><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
  <Integer Name="Wide"><pIsImplemented>Impl</pIsImplemented><Value>4</Value></Integer>
  <Register Name="Block"><Address>32</Address><pLength>Wide</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
  <Integer Name="Selector"><pIsAvailable>Gate</pIsAvailable><Value>0</Value></Integer>
  <IntReg Name="Lane"><Address>40</Address><pIndex Offset="4">Selector</pIndex><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort></IntReg>
  <Integer Name="Chosen"><pIndex>Selector</pIndex><pValueIndexed Index="0">Target</pValueIndexed>
    <ValueIndexed Index="1">7</ValueIndexed></Integer>
  <Integer Name="Sparse"><pIndex>Wide</pIndex><ValueIndexed Index="5">9</ValueIndexed></Integer>
  <Integer Name="GoValue"><pIsImplemented>Impl</pIsImplemented><Value>1</Value></Integer>
  <Command Name="Go"><pValue>Target</pValue><pCommandValue>GoValue</pCommandValue></Command>
  <Port Name="Device"/>
</RegisterDescription>)XML";

// A mode counts as readable only as RO or RW, and as writable only as WO or RW.
bool CanRead(ZuGenAccessMode aM) { return aM == ZuGenAccessModeReadOnly || aM == ZuGenAccessModeReadWrite; }
bool CanWrite(ZuGenAccessMode aM) { return aM == ZuGenAccessModeWriteOnly || aM == ZuGenAccessModeReadWrite; }

} // namespace

// A swiss knife over an unavailable variable reported itself readable and
// its read failed ("'High' is not readable"): whatever a node reads to
// compute its value, or to find it, decides its access too, so that the
// flags agree with what a read and a write do, for every node in every
// state of its inputs.
TEST(NodeMapAccess, ComputedNodesFollowTheirInputs)
{
    MemoryPort lPort(4096);
    std::unique_ptr<INodeMap> lMap;
    // sizeof counts the array's terminating NUL, so one is taken off to pass only the text.
    ASSERT_TRUE(LoadNodeMap(kComputedXml, sizeof kComputedXml - 1, &lPort, lMap).IsOK());
    struct State
    {
        int64_t mGate, mImpl;
        // Only the modes worth naming are listed for each state. The loop below checks every node
        // against its own reported mode anyway.
        std::vector<std::pair<const char *, ZuGenAccessMode>> mModes;  // of some nodes then
    };
    const ZuGenAccessMode NA = ZuGenAccessModeNotAvailable, NI = ZuGenAccessModeNotImplemented;
    // In the first state Sparse is not available, since Wide is 4 and only index 5 has a value.
    // With Impl 0, Wide itself is not implemented, so Sparse turns not implemented and Scaled,
    // Block and Go follow their unimplemented inputs.
    const State kStates[] = {
        {1, 1, {{"ClockId", ZuGenAccessModeReadOnly}, {"Chosen", ZuGenAccessModeReadWrite}, {"Sparse", NA}}},
        {0, 1, {{"ClockId", NA}, {"Seconds", NA}, {"Gain", NA}, {"Moved", NA}, {"Lane", NA}, {"Chosen", NA}}},
        {1, 0, {{"Scaled", NI}, {"Block", NI}, {"Sparse", NI}, {"Go", NI}}},
        {0, 0, {{"Lane", NA}, {"Sparse", NI}}}};
    for (const State &lS : kStates) {
        SCOPED_TRACE("Gate " + std::to_string(lS.mGate) + ", Impl " + std::to_string(lS.mImpl));
        // Gate and Impl are plain Integers holding values, so they can be written in every state
        // before the other nodes are checked.
        ASSERT_TRUE(lMap->GetNode("Gate")->SetIntValue(lS.mGate).IsOK());
        ASSERT_TRUE(lMap->GetNode("Impl")->SetIntValue(lS.mImpl).IsOK());
        for (const auto &lM : lS.mModes) EXPECT_EQ(lMap->GetNode(lM.first)->GetAccessMode(), lM.second) << lM.first;
        for (size_t lI = 0; lI < lMap->GetNodeCount(); ++lI) {
            INode &lN = *lMap->GetNodeByIndex(lI);
            // Ports and categories hold no value to read or write, so they are skipped.
            if (lN.GetInterface() == NodeInterface::Port || lN.GetInterface() == NodeInterface::Category) continue;
            const ZuGenAccessMode lMode = lN.GetAccessMode();
            // Read in its own interface, and what was read written back (a
            // command executes).
            const bool lCommand = lN.GetInterface() == NodeInterface::Command;
            // lText starts as "0", so a node whose read fails is still written with "0", and that
            // write must then fail as its mode says.
            std::string lText = "0";
            ZuResult lRead = lCommand ? ZuResult() : lN.ToString(lText);
            if (!lCommand) {
                EXPECT_EQ(CanRead(lMode), lRead.IsOK()) << lN.GetName() << ": " << lRead.GetDescription().GetAscii();
                // Not implemented must be reported exactly when the read fails with
                // ZU_NOT_IMPLEMENTED, not any other access error.
                EXPECT_EQ(lMode == ZuGenAccessModeNotImplemented, lRead.GetCode() == uint32_t(ZU_NOT_IMPLEMENTED)) << lN.GetName();
            }
            ZuResult lWrite = lCommand ? lN.Execute() : lN.FromString(lText);
            // A write, or an Execute for a command, must succeed exactly when the mode allows
            // writing. A read-only node therefore has to refuse even its own value written back.
            EXPECT_EQ(CanWrite(lMode), lWrite.IsOK()) << lN.GetName() << ": " << lWrite.GetDescription().GetAscii();
        }
    }
}
