// GenDC containers: building, parsing, and reading damaged or cut memory
// without ever reaching outside it (also run under AddressSanitizer).
#include "ZuBuffer.h"
#include "ZuGenDCManager.h"
#include "tarn/BufferBinding.h"
#include "tarn/GenDCCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Eight chunk bytes that Sample stores as chunk 0x42 and the parse test compares back byte for
// byte; the build test also offers its first 3 and 4 bytes, and only the 4-byte chunk is accepted.
const uint8_t kChunk[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// A container of two components: an image (2D part, 4 x 3 Mono8) and
// metadata (a chunk part on flow 1, an H.264 part on flow 2).
std::vector<uint8_t> Sample()
{
    ZuGenDCManager manager;
    IZuGenericDataContainer *container = manager.GetGenDC();
    // AddComponent returns the new component's index, so the two calls must give 0 and then 1.
    EXPECT_EQ(container->AddComponent(ZuComponentIntensity), 0u);
    EXPECT_EQ(container->AddComponent(ZuComponentMetadata), 1u);
    // The second argument is the flow; the returned index counts parts within the component, so
    // the H.264 part on flow 2 is index 1 of component 1.
    EXPECT_EQ(container->GetComponent(0)->AddPart(ZuGenDCPart2D, 0), 0u);
    EXPECT_EQ(container->GetComponent(1)->AddPart(ZuGenDCPartMetadataGenICamChunk, 1), 0u);
    EXPECT_EQ(container->GetComponent(1)->AddPart(ZuGenDCPart2DH264, 2), 1u);
    // The 2D fields are written straight into the header through the mutable pointer, before the
    // total payload size is read.
    GenDCPartHeader2DBase *image = static_cast<GenDCPartHeader2DBase *>(container->GetComponent(0)->GetPart(0)->GetMutableHeader());
    image->SizeX = 4;
    image->SizeY = 3;
    image->Format = ZuPixelMono8;
    // 12 bytes is 4 x 3 pixels at one byte each for Mono8; the image view reports this as its
    // image size.
    image->DataSize = 12;
    EXPECT_TRUE(container->GetComponent(1)->GetPart(0)->GetGenDCChunkWriter()->AddChunk(0x42, kChunk, 8).IsOK());
    // The total is read only after every part and the chunk exist, so it covers the 12 image bytes
    // and the chunk part's data (28 data bytes in all, as the parse test checks).
    uint64_t size = manager.GetTotalPayloadSize();
    // The image bytes are filled with 0xAB so that the parse test can read the last one, index 11,
    // back from the copy.
    std::memset(container->GetComponent(0)->GetPart(0)->GetDataPointer(), 0xAB, 12);
    // The payload is copied into the vector, so the bytes stay usable after the manager goes out
    // of scope.
    return std::vector<uint8_t>(manager.GetPayload(), manager.GetPayload() + size);
}

// A span is inside when it starts within [aData, aData + aSize] and at least aBytes remain from
// it. For example, with aSize 100 and the pointer at aData + 96, 4 bytes pass and 8 fail; a
// zero-byte span at the very end passes.
bool Within(const void *aPointer, uint64_t aBytes, const uint8_t *aData, uint64_t aSize)
{
    const uint8_t *p = static_cast<const uint8_t *>(aPointer);
    return p >= aData && p <= aData + aSize && uint64_t(aData + aSize - p) >= aBytes;
}

void Inside(const void *aPointer, uint64_t aBytes, const uint8_t *aData, uint64_t aSize)
{
    // A null pointer passes: accessors may refuse by returning null, and only pointers actually
    // handed out are checked.
    if (aPointer) {
        EXPECT_TRUE(Within(aPointer, aBytes, aData, aSize));
    }
}

// Reads everything a container offers and checks that every pointer it
// hands out lies within the memory, for as many bytes as it claims.
void Walk(IZuGenericDataContainer *aContainer, const uint8_t *aData, uint64_t aSize)
{
    // The results are not checked: the calls exist so that AddressSanitizer sees every read they
    // make on damaged memory.
    aContainer->IsValid();
    aContainer->GetDataSize();
    Inside(aContainer->GetHeader(), sizeof(GenDCContainerHeader), aData, aSize);
    uint32_t components = aContainer->GetComponentCount();
    // The loop runs to the count inclusive, so one index past the end is also asked for and must
    // give null or stay inside; the cap of 64 bounds the loop when a damaged count is huge.
    for (uint32_t c = 0; c <= components && c < 64; ++c) {
        IZuGenericDataComponent *component = aContainer->GetComponent(c);
        if (!component)
            continue;
        Inside(component->GetHeader(), sizeof(GenDCComponentHeader), aData, aSize);
        component->GetTypeIDEnum();
        component->GetTimestamp();
        uint32_t parts = component->GetPartCount();
        // As with components, one index past the part count is probed, and at most 64 parts are
        // tried.
        for (uint32_t p = 0; p <= parts && p < 64; ++p) {
            component->GetPartHeaderOffset(p);
            IZuGenericDataPart *part = component->GetPart(p);
            if (!part)
                continue;
            // These are the part header sizes seen in PartKindsAndCodes (40 custom, 56 2D, 64 1D
            // and metadata, 72 H.264); a view at each size must either be null or fit.
            for (uint64_t bytes : {40, 56, 64, 72})
                Inside(ZuGenDCPartHeaderView(part, bytes), bytes, aData, aSize);
            // The data pointer must cover as many bytes as the part claims, whatever a damaged
            // header says.
            Inside(part->GetDataPointer(), part->GetDataSize(), aData, aSize);
            ZuGenDCPartMetadataFields metadata;
            ZuGenDCPart1DFields one;
            ZuGenDCPart2DFields two;
            ZuGenDCPartH264Fields h264;
            part->GetMetadataSpecificFields(metadata);
            part->Get1DSpecificFields(one);
            part->Get2DSpecificFields(two);
            part->GetH264SpecificFields(h264);
            part->GetHeaderTypeEnum();
            if (IZuGenDCImage *image = part->GetGenDCImage()) {
                Inside(image->GetDataPointer(), image->GetImageSize(), aData, aSize);
                image->GetBitsPerPixel();
                image->GetOffsetX();
            }
            if (IZuGenDCChunkData *chunks = part->GetGenDCChunkData()) {
                // Chunk indices also run one past the count, so out-of-range lookups are exercised
                // too.
                for (uint32_t i = 0; i <= chunks->GetChunkCount(); ++i) {
                    // The id starts at zero so the by-ID lookup below has a defined id even if the
                    // lookup by index fails.
                    uint32_t id = 0;
                    chunks->GetChunkIDByIndex(i, id);
                    Inside(chunks->GetChunkRawDataByIndex(i), chunks->GetChunkSizeByIndex(i), aData, aSize);
                    Inside(chunks->GetChunkRawDataByID(id), chunks->GetChunkSizeByID(id), aData, aSize);
                }
                chunks->GetChunkLayoutID();
            }
        }
    }
}

// A buffer over exactly aSize bytes of a heap block of that size, so that
// AddressSanitizer sees any read past them.
struct Exact
{
    // At least one byte is allocated even for a size of 0, so the buffer is always given a
    // non-null pointer; the block is exactly aSize bytes otherwise.
    explicit Exact(const uint8_t *aBytes, uint64_t aSize) : memory(new uint8_t[aSize ? aSize : 1]), buffer(ZuPayloadTypeGenDC)
    {
        if (aSize)
            std::memcpy(memory.get(), aBytes, aSize);
        buffer.Attach(memory.get(), uint32_t(aSize));
    }
    // Declared before buffer, so the buffer is destroyed first and never outlives the memory it is
    // attached to.
    std::unique_ptr<uint8_t[]> memory;
    ZuBuffer buffer;
};

}

TEST(GenDCLayout, BuiltContainerParsesBackAsBuilt)
{
    std::vector<uint8_t> bytes = Sample();
    // The standalone validator and the buffer's parser are both checked on the same bytes.
    ASSERT_TRUE(ZuGenDCValidate(bytes.data(), bytes.size()).IsOK());
    Exact exact(bytes.data(), bytes.size());
    IZuGenericDataContainer *container = exact.buffer.GetGenDC();
    ASSERT_TRUE(container && container->IsValid());
    ASSERT_EQ(container->GetComponentCount(), 2u);
    IZuGenericDataComponent *image = container->GetComponent(0);
    EXPECT_EQ(image->GetTypeIDEnum(), ZuComponentIntensity);
    ASSERT_EQ(image->GetPartCount(), 1u);
    IZuGenDCImage *view = image->GetPart(0)->GetGenDCImage();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetWidth(), 4u);
    EXPECT_EQ(view->GetHeight(), 3u);
    EXPECT_EQ(view->GetPixelType(), ZuPixelMono8);
    EXPECT_EQ(view->GetImageSize(), 12u);
    EXPECT_EQ(view->GetDataPointer()[11], 0xAB);
    IZuGenericDataComponent *metadata = container->GetComponent(1);
    EXPECT_EQ(metadata->GetTypeIDEnum(), ZuComponentMetadata);
    IZuGenDCChunkData *chunks = metadata->GetPart(0)->GetGenDCChunkData();
    ASSERT_TRUE(chunks);
    EXPECT_EQ(chunks->GetChunkCount(), 1u);
    EXPECT_EQ(chunks->GetChunkSizeByID(0x42), 8u);
    EXPECT_EQ(std::memcmp(chunks->GetChunkRawDataByID(0x42), kChunk, 8), 0);
    EXPECT_EQ(metadata->GetPart(1)->GetHeaderType(), TypeH264);
    EXPECT_EQ(metadata->GetPart(1)->GetFlowID(), 2u);
    // Data follow the descriptor and the flow table, part after part.
    EXPECT_GE(container->GetHeader()->DataOffset, int64_t(container->GetDescriptorSize() + sizeof(GenDCFlowTable)));
    // 12 image bytes plus 16 bytes for the chunk part holding the single 8-byte chunk.
    EXPECT_EQ(container->GetDataSize(), 12u + 16u);
}

TEST(GenDCLayout, EveryTruncationFailsAndReadsNothingOutside)
{
    std::vector<uint8_t> bytes = Sample();
    // Every proper prefix, from 1 byte to one short of the whole, must be refused and must still
    // be walkable without any read past its end.
    for (uint64_t size = 1; size < bytes.size(); ++size) {
        EXPECT_FALSE(ZuGenDCValidate(bytes.data(), size).IsOK()) << size;
        Exact exact(bytes.data(), size);
        Walk(exact.buffer.GetGenDC(), exact.memory.get(), size);
    }
    // Null memory of size zero is reported as too small rather than as a format fault.
    EXPECT_EQ(ZuGenDCValidate(nullptr, 0).GetCode(), uint32_t(ZU_BUFFER_TOO_SMALL));
}

TEST(GenDCLayout, RandomDamageReadsNothingOutside)
{
    std::vector<uint8_t> sample = Sample();
    // A fixed seed makes each run apply the same damage, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = sample;
        // Between 1 and 8 bytes are overwritten with random values; the same byte may be hit
        // twice.
        int changes = 1 + int(random() % 8);
        for (int i = 0; i < changes; ++i)
            bytes[random() % bytes.size()] = uint8_t(random());
        // Two rounds in three keep the full length; when round % 3 is 0 the damaged bytes are also
        // cut to a random length from 1 to the full size.
        uint64_t size = round % 3 ? bytes.size() : 1 + random() % bytes.size();
        Exact exact(bytes.data(), size);
        Walk(exact.buffer.GetGenDC(), exact.memory.get(), size);
    }
    for (int round = 0; round < 300; ++round) {
        // Random lengths from 1 to 512 bytes of random content.
        std::vector<uint8_t> bytes(1 + random() % 512);
        for (uint8_t &b : bytes)
            b = uint8_t(random());
        // The sample's first up to 16 bytes, where the signature and version sit (offsets 0 and 4
        // in FaultsAreNamed), are kept, so the random rest is read past those first checks.
        std::memcpy(bytes.data(), sample.data(), std::min<size_t>(bytes.size(), 16));
        Exact exact(bytes.data(), bytes.size());
        Walk(exact.buffer.GetGenDC(), exact.memory.get(), bytes.size());
    }
}

TEST(GenDCLayout, FaultsAreNamed)
{
    std::vector<uint8_t> bytes = Sample();
    struct Case
    {
        uint64_t offset;
        uint8_t value;
        uint32_t code;
        const char *text;
    };
    // The header is copied out to find where component 0's header starts, for the last case.
    GenDCContainerHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // Each case overwrites one byte of an otherwise intact sample and expects both the result code
    // and the exact description.
    const Case cases[] = {
        {0, 'X', ZU_INVALID_DATA_FORMAT, "no GenDC signature"},
        {4, 2, ZU_BAD_VERSION, "GenDC major version 2 is not supported"},
        {9, 0x20, ZU_INVALID_DATA_FORMAT, "the first header is not a container header"},
        {uint64_t(header.ComponentOffsets[0]), 0x70, ZU_INVALID_DATA_FORMAT, "the header of component 0 is not a component header"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> damaged = bytes;
        damaged[c.offset] = c.value;
        ZuResult result = ZuGenDCValidate(damaged.data(), damaged.size());
        EXPECT_EQ(result.GetCode(), c.code);
        EXPECT_STREQ(result.GetDescription().GetAscii(), c.text);
    }
}

namespace {

// aComponents components sharing one header, whose aParts parts share one
// 1D part header: offsets, almost nothing else.
std::vector<uint8_t> SharedHeaders(uint32_t aComponents, uint32_t aParts)
{
    // Component offsets follow the container header base, 8 bytes each, and the shared component
    // header starts at the next multiple of 8; for example 53 bytes round up to 56.
    const uint64_t component = (sizeof(GenDCContainerHeaderBase) + 8 * uint64_t(aComponents) + 7) / 8 * 8;
    // The shared part header follows the component header base and its table of 8-byte part
    // offsets.
    const uint64_t part = component + sizeof(GenDCComponentHeaderBase) + 8 * uint64_t(aParts);
    // The bytes end exactly at the end of the single 1D part header, so no data follows.
    const uint64_t size = part + sizeof(GenDCPartHeader1DBase);
    std::vector<uint8_t> bytes(size, 0);
    GenDCContainerHeaderBase header = {};
    header.Signature = Signature_GNDC;
    header.VersionMajor = VersionMajorCurrent;
    header.HeaderType = TypeContainer;
    header.HeaderSize = GenDCHeaderSize(sizeof header + 8 * uint64_t(aComponents));
    // Descriptor and data offset both equal the whole size: everything is descriptor and the data
    // section is empty.
    header.DescriptorSize = GenDCDescriptorSize(size);
    header.DataOffset = GenDCOffset(size);
    header.ComponentCount = aComponents;
    std::memcpy(bytes.data(), &header, sizeof header);
    for (uint32_t c = 0; c < aComponents; ++c)
        std::memcpy(&bytes[sizeof header + 8 * size_t(c)], &component, 8);
    GenDCComponentHeaderBase shared = {};
    shared.HeaderType = TypeComponent;
    shared.HeaderSize = GenDCHeaderSize(sizeof shared + 8 * uint64_t(aParts));
    shared.PartCount = GenDCPartCount(aParts);
    std::memcpy(&bytes[component], &shared, sizeof shared);
    for (uint32_t p = 0; p < aParts; ++p)
        std::memcpy(&bytes[component + sizeof shared + 8 * size_t(p)], &part, 8);
    GenDCPartHeaderBase one = {};
    one.HeaderType = Type1D;
    // The header size is exactly the 1D base size, which passes the check; the test below breaks
    // it.
    one.HeaderSize = sizeof(GenDCPartHeader1DBase);
    std::memcpy(&bytes[part], &one, sizeof one);
    return bytes;
}

}

// Every component's parts were checked again however many components
// shared them: 480 KB of offsets took half a minute.
TEST(GenDCLayout, SharedHeadersAreCheckedOnce)
{
    // Two tables of 30000 offsets at 8 bytes each make about 480 KB, which the next line confirms
    // stays under 500000 bytes.
    std::vector<uint8_t> bytes = SharedHeaders(30000, 30000);
    ASSERT_LT(bytes.size(), 500000u);
    Exact exact(bytes.data(), bytes.size());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(exact.buffer.GetGenDC()->IsValid());
    // Validating the shared headers must finish within 5 seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    // A fault in what they share is still found, and named by the first
    // component that reaches it.
    bytes[bytes.size() - sizeof(GenDCPartHeader1DBase) + 4] = 0xFF; // the part's header size
    // The broken header size lies in the shared part header, and the fault is reported under the
    // first component and part whose offsets lead to it.
    ZuResult result = ZuGenDCValidate(bytes.data(), bytes.size());
    EXPECT_STREQ(result.GetDescription().GetAscii(), "the header size of part 0 of component 0 does not fit its type");
}

TEST(GenDCLayout, MisalignedHeadersAreNotHandedOut)
{
    std::vector<uint8_t> bytes = Sample();
    // One spare byte in front lets the copy start at an odd address, so every header in it is
    // misaligned.
    std::vector<uint8_t> shifted(bytes.size() + 1);
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    ZuBuffer buffer(ZuPayloadTypeGenDC);
    buffer.Attach(shifted.data() + 1, uint32_t(bytes.size()));
    IZuGenericDataContainer *container = buffer.GetGenDC();
    // Misalignment does not make the container invalid.
    EXPECT_TRUE(container->IsValid());
    // Header getters return null instead of a misaligned pointer, for the container, component and
    // part alike.
    EXPECT_EQ(container->GetHeader(), nullptr);
    EXPECT_EQ(container->GetComponent(0)->GetHeader(), nullptr);
    EXPECT_EQ(container->GetComponent(0)->GetPart(0)->GetHeader(), nullptr);
    // Field values stay readable through the image view even though the raw header is not handed
    // out.
    EXPECT_EQ(container->GetComponent(0)->GetPart(0)->GetGenDCImage()->GetWidth(), 4u);
}

TEST(GenDCBuild, RefusalsLeaveTheContainerAsItWas)
{
    ZuBuffer buffer(ZuPayloadTypeGenDC);
    // Fixed memory of 300 bytes, so a chunk bigger than that must be refused.
    ASSERT_TRUE(buffer.Alloc(300).IsOK());
    IZuGenericDataContainer *container = buffer.GetGenDC();
    // An unknown component type gives the invalid index and adds nothing, so the next component
    // still gets index 0.
    EXPECT_EQ(container->AddComponent(ZuComponentType(77)), uint32_t(GenDCInvalidComponentIndex));
    ASSERT_EQ(container->AddComponent(ZuComponentCustom), 0u);
    EXPECT_EQ(container->GetComponent(0)->GetTypeID(), uint64_t(GDC_CUSTOM_COMPONENT));
    IZuGenericDataComponent *component = container->GetComponent(0);
    // An unknown part kind is refused, as is flow 65536 on the next line.
    EXPECT_EQ(component->AddPart(ZuGenDCPartUnknown, 0), uint32_t(GenDCInvalidPartIndex));
    EXPECT_EQ(component->AddPart(ZuGenDCPart1D, 65536), uint32_t(GenDCInvalidPartIndex));
    ASSERT_EQ(component->AddPart(ZuGenDCPartMetadataGenICamChunk, 0), 0u);
    IZuGenDCChunkWriter *writer = component->GetPart(0)->GetGenDCChunkWriter();
    ASSERT_TRUE(writer);
    // A chunk of length 3 and a null source are refused as invalid parameters, while length 4 is
    // accepted below.
    EXPECT_EQ(writer->AddChunk(1, kChunk, 3).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(writer->AddChunk(1, nullptr, 4).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    std::vector<uint8_t> large(400);
    // 400 bytes cannot fit in the 300 allocated, so this gives too-small rather than
    // invalid-parameter.
    EXPECT_EQ(writer->AddChunk(1, large.data(), 400).GetCode(), uint32_t(ZU_BUFFER_TOO_SMALL));
    EXPECT_TRUE(writer->AddChunk(1, kChunk, 4).IsOK());
    // After all these refusals the container is still valid and holds exactly the one chunk added.
    EXPECT_TRUE(container->IsValid());
    EXPECT_EQ(component->GetPart(0)->GetGenDCChunkData()->GetChunkCount(), 1u);
    // Resetting the chunks empties the part's data entirely.
    writer->ResetChunks();
    EXPECT_EQ(component->GetPart(0)->GetDataSize(), 0u);
    EXPECT_FALSE(component->GetPart(0)->GetGenDCChunkData()->HasChunks());
}

TEST(GenDCBuild, PartKindsAndCodes)
{
    ZuGenDCManager manager;
    IZuGenericDataContainer *container = manager.GetGenDC();
    container->AddComponent(ZuComponentIntensity);
    IZuGenericDataComponent *component = container->GetComponent(0);
    const struct
    {
        ZuGenDCPartType kind;
        uint16_t code;
        uint32_t headerSize;
    } kinds[] = {
        {ZuGenDCPartMetadataGenICamXML, TypeMetadataGenICamXML, 64}, {ZuGenDCPart1D, Type1D, 64},
        {ZuGenDCPart2DJpeg, TypeJPEG, 56}, {ZuGenDCPart2DH264, TypeH264, 72},
        {ZuGenDCPartMetadataCustom, TypeMetadataCustom, 64}, {ZuGenDCPart1DCustom, Type1DCustom, 64},
        {ZuGenDCPart2DCustom, Type2DCustom, 56}, {ZuGenDCPartCustom, TypeCustomPart, 40},
    };
    for (const auto &k : kinds) {
        // All parts go on flow 0; each must report its header type code, its kind and its header
        // size.
        uint32_t index = component->AddPart(k.kind, 0);
        IZuGenericDataPart *part = component->GetPart(index);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->GetHeaderType(), k.code);
        EXPECT_EQ(part->GetHeaderTypeEnum(), k.kind);
        EXPECT_EQ(part->GetHeaderSize(), k.headerSize);
    }
    EXPECT_TRUE(container->IsValid());
    // Pointers taken before the reset stay usable and report an empty container, component and
    // part list.
    manager.ResetContainer();
    EXPECT_EQ(container->GetComponentCount(), 0u);
    EXPECT_FALSE(container->IsValid());
    EXPECT_EQ(component->GetPartCount(), 0u);
    EXPECT_EQ(component->GetPart(0), nullptr);
}

TEST(GenDCBuild, AttachedBuffersCarryContainersOfTheirOwnLaidOutAsTheManagers)
{
    ZuGenDCManager manager;
    ZuBuffer image;
    // A buffer created without the GenDC payload type refuses the manager.
    EXPECT_EQ(image.AttachGenDCManager(manager).GetCode(), ZU_INVALID_PARAMETER);
    IZuGenericDataContainer *layout = manager.GetGenDC();
    layout->AddComponent(ZuComponentIntensity);
    layout->GetComponent(0)->AddPart(ZuGenDCPart1D, 0);
    layout->GetComponent(0)->GetPart(0)->GetMutableHeader()->DataSize = 24;
    // The total is read after the 24-byte data size is set, so it includes those bytes.
    const uint64_t total = manager.GetTotalPayloadSize();

    ZuBuffer first(ZuPayloadTypeGenDC), second(ZuPayloadTypeGenDC);
    IZuGenericDataContainer *own = first.GetGenDC();
    // Two buffers attach the same manager; each gets its own container laid out like the
    // manager's.
    ASSERT_TRUE(first.AttachGenDCManager(manager).IsOK());
    ASSERT_TRUE(second.AttachGenDCManager(manager).IsOK());
    EXPECT_EQ(first.GetSize(), total);
    // Attaching keeps the container object handed out before the attach.
    EXPECT_EQ(first.GetGenDC(), own);
    ASSERT_TRUE(first.GetGenDC()->IsValid());
    ASSERT_EQ(first.GetGenDC()->GetComponentCount(), 1u);
    IZuGenericDataPart *a = first.GetGenDC()->GetComponent(0)->GetPart(0);
    IZuGenericDataPart *b = second.GetGenDC()->GetComponent(0)->GetPart(0);
    ASSERT_EQ(a->GetDataSize(), 24u);
    std::memset(a->GetDataPointer(), 0x5A, 24);
    std::memset(b->GetDataPointer(), 0xA5, 24);
    EXPECT_EQ(a->GetDataPointer()[23], 0x5A);
    // The two buffers do not share data memory: writing 0xA5 through the second leaves the first's
    // 0x5A in place.
    EXPECT_NE(a->GetDataPointer(), b->GetDataPointer());
    first.Reset(ZuPayloadTypeImage);
    // Changing the payload type away from GenDC drops the container.
    EXPECT_EQ(first.GetGenDC(), nullptr);
}

TEST(GenDCBuild, EarlierLayoutStaysReadableWhileShared)
{
    ZuGenDCManager manager;
    IZuGenericDataContainer *container = manager.GetGenDC();
    container->AddComponent(ZuComponentRange);
    GenDCContainerHeader *before = container->GetMutableHeader();
    // The share keeps the memory under the current header alive for as long as it is held.
    tarn::MemoryShare share = ZuGenDCShareMemory(container, before);
    ASSERT_TRUE(share.block);
    EXPECT_GE(share.bytes, sizeof(GenDCContainerHeader));
    container->AddComponent(ZuComponentRange);
    // Adding a component moves the header to new memory, yet the old header stays readable with
    // its old count of 1.
    EXPECT_NE(container->GetMutableHeader(), before);
    EXPECT_EQ(before->ComponentCount, 1u);
    EXPECT_EQ(container->GetHeader()->ComponentCount, 2u);
}

TEST(GenDCBuild, ClaimsBeyondTheMemoryAreRefusedBeforeAllocating)
{
    std::vector<uint8_t> bytes = Sample();
    // 64 spare bytes leave room for another part header, so only the claimed data size can cause
    // the refusal.
    bytes.resize(bytes.size() + 64);
    ZuBuffer buffer(ZuPayloadTypeGenDC);
    buffer.Attach(bytes.data(), uint32_t(bytes.size()));
    IZuGenericDataContainer *container = buffer.GetGenDC();
    // A data size of 3 GiB claims far more memory than the 64 spare bytes.
    container->GetComponent(0)->GetPart(0)->GetMutableHeader()->DataSize = uint64_t(3) << 30;
    // AddPart is refused and the component keeps its two parts.
    EXPECT_EQ(container->GetComponent(1)->AddPart(ZuGenDCPart1D, 0), uint32_t(GenDCInvalidPartIndex));
    EXPECT_EQ(container->GetComponent(1)->GetPartCount(), 2u);

    ZuGenDCManager manager;
    manager.GetGenDC()->AddComponent(ZuComponentRange);
    manager.GetGenDC()->GetComponent(0)->AddPart(ZuGenDCPart1D, 0);
    // With a claimed size of 2^40 bytes, the manager reports a total payload size of 0.
    manager.GetGenDC()->GetComponent(0)->GetPart(0)->GetMutableHeader()->DataSize = uint64_t(1) << 40;
    EXPECT_EQ(manager.GetTotalPayloadSize(), 0u);
}
