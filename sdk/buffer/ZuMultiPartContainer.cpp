/*
 * Implements the multi-part payload container behind a buffer: up to kMaxParts sections, each an
 * image, JPEG or chunk-data part, are declared by the Add*Part calls, given memory by
 * AllocAllParts, AllocPart or AttachPart, optionally confirmed with a final height or length, and
 * checked by Validate. Each Section holds its descriptors, a shared Block that keeps its bytes
 * alive, and three typed views that read that same state live; the section hands out only the view
 * matching its type. Every change of a section's memory goes through SetMemory under the buffer's
 * turn lock, and allocation happens inside a tarn::BufferAccess::MemoryChange. ZuMultiPartReceived
 * instead fills the sections from a received payload, and the free functions at the end map
 * interface pointers back to their section or buffer.
 */
#include "BufferImpl.h"
#include "tarn/BufferBinding.h"
#include "ZuImage.h"
#include "ZuImageJPEG.h"
#include "ZuChunkData.h"
#include "ZuPixelTypeInfo.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Shared ownership of a part's bytes: one Block may own an allocation shared by several parts, or
// alias a larger received payload while pointing inside it.
typedef std::shared_ptr<uint8_t> Block;

// What the part index of a stream leader of the GigE Vision standard holds.
const uint32_t kMaxParts = 10;
// A chunk's trailer: its ID and its data length, big-endian.
const uint32_t kTrailerSize = 8;

// Stores aValue big-endian, so 0x01020304 becomes the bytes 01 02 03 04, the trailer order that
// ReadWord and ChunkView::Parse expect.
void WriteWord(uint8_t *aOut, uint32_t aValue)
{
    for (int i = 0; i < 4; ++i)
        aOut[i] = uint8_t(aValue >> (24 - 8 * i));
}

// Inverse of WriteWord: folds four bytes, most significant first, so 01 02 03 04 reads back as
// 0x01020304; the caller must have four readable bytes at aIn.
uint32_t ReadWord(const uint8_t *aIn)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | aIn[i];
    return value;
}

// Pairs an error code with its message for the returns below; success paths return a default
// ZuResult.
ZuResult Fail(uint32_t aCode, const char *aText) { return ZuResult(aCode, ZuString(aText)); }

class Section;

// Every getter reads the section's state at call time, so the view follows later changes of type,
// height or memory instead of holding a copy.
class ImageView : public IZuImage
{
public:
    explicit ImageView(Section &aSection) : mSection(aSection) {}
    const uint8_t *GetDataPointer() const override;
    uint8_t *GetDataPointer() override;
    uint32_t GetImageSize() const override;
    uint32_t GetWidth() const override;
    uint32_t GetHeight() const override;
    ZuPixelType GetPixelType() const override;
    uint32_t GetOffsetX() const override;
    uint32_t GetOffsetY() const override;
    uint16_t GetPaddingX() const override;
    uint16_t GetPaddingY() const override { return 0; }
    uint64_t GetBlockID() const override;
    uint64_t GetTimestamp() const override;
    uint64_t GetReceptionTime() const override;
    // The owning section; the view is a member of it, so the reference is valid for as long as the
    // section exists.
    Section &mSection;
};

// Reads the section live like ImageView; flag, tick frequency and data format come straight from
// section fields, which Clear resets to 0.
class JPEGView : public IZuImageJPEG
{
public:
    explicit JPEGView(Section &aSection) : mSection(aSection) {}
    const uint8_t *GetDataPointer() const override;
    uint8_t *GetDataPointer() override;
    uint8_t GetFlag() const override;
    uint64_t GetTimestampTickFrequency() const override;
    uint32_t GetDataFormat() const override;
    uint64_t GetDataSize() const override;
    Section &mSection;
};

// Chunks of a chunk-data part, in the GenICam layout, in the part's memory.
class ChunkView : public IZuChunkData
{
public:
    // One chunk in memory order: offset runs from the start of the part's memory to the chunk's
    // data, and size excludes the 8-byte trailer.
    struct Chunk { uint32_t id, offset, size; };

    explicit ChunkView(Section &aSection) : mSection(aSection) {}
    void ResetChunks() override;
    ZuResult AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength) override;
    void SetChunkLayoutID(uint32_t aChunkLayoutID) override;
    bool HasChunks() const override { return !mChunks.empty(); }
    uint32_t GetChunkCount() override { return uint32_t(mChunks.size()); }
    ZuResult GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID) override;
    uint32_t GetChunkSizeByIndex(uint32_t aIndex) override;
    uint32_t GetChunkSizeByID(uint32_t aID) override;
    uint8_t *GetChunkRawDataByIndex(uint32_t aIndex) override;
    uint8_t *GetChunkRawDataByID(uint32_t aID) override;
    uint32_t GetChunkLayoutID() override;
    uint32_t GetChunkDataSize() const override { return mUsed; }
    uint32_t GetChunkDataCapacity() const override;

    // Reads the chunks of the first aUsed bytes, walking back from the end.
    void Parse(uint32_t aUsed);
    // Linear search that returns the first chunk with aID, so when IDs repeat the ByID getters see
    // the earliest one.
    const Chunk *Find(uint32_t aID) const;

    Section &mSection;
    // Chunks in the order they lie in memory, rebuilt by Parse and appended to by AddChunk.
    std::vector<Chunk> mChunks;
    // Bytes taken from the part's start by chunks and their trailers; AddChunk writes the next
    // chunk at this offset.
    uint32_t mUsed = 0;
};

class Container;

class Section : public IZuMultiPartSection
{
public:
    // The views are members holding *this, so a view pointer handed out by GetImage, GetJPEG or
    // GetChunkData lives as long as the section, which the container keeps for its own lifetime.
    explicit Section(Container &aContainer) : mContainer(aContainer), mImage(*this), mJPEG(*this), mChunks(*this) {}

    const uint8_t *GetDataPointer() const override { return mData; }
    uint8_t *GetDataPointer() override { return mData; }
    uint32_t GetSize() const override { return mSize; }
    uint32_t GetEffectiveSize() const override;
    ZuMultiPartDataType GetDataType() const override { return mType; }
    // Each accessor returns its view only when the section's type matches; every other kind gets
    // nullptr.
    const IZuImage *GetImage() const override { return IsImage() ? &mImage : nullptr; }
    const IZuImageJPEG *GetJPEG() const override { return IsJPEG() ? &mJPEG : nullptr; }
    const IZuChunkData *GetChunkData() const override { return IsChunk() ? &mChunks : nullptr; }
    IZuImage *GetImage() override { return IsImage() ? &mImage : nullptr; }
    IZuImageJPEG *GetJPEG() override { return IsJPEG() ? &mJPEG : nullptr; }
    IZuChunkData *GetChunkData() override { return IsChunk() ? &mChunks : nullptr; }
    uint32_t GetSourceID() const override { return mSourceID; }
    uint32_t GetDataPurposeID() const override { return mPurposeID; }
    uint32_t GetRegionID() const override { return mRegionID; }
    uint32_t GetAdditionalZones() const override { return mZones; }
    uint32_t GetZoneDirectionMask() const override { return mZoneMask; }

    // Treats every type from ZuMultiPart2DImage to ZuMultiPartConfidenceMap, inclusive, as an
    // image, so it depends on those enumerators forming one contiguous range.
    bool IsImage() const { return mType >= ZuMultiPart2DImage && mType <= ZuMultiPartConfidenceMap; }
    bool IsJPEG() const { return mType == ZuMultiPartJPEGImage || mType == ZuMultiPartJPEG2000Image; }
    bool IsChunk() const { return mType == ZuMultiPartChunkData; }
    // An image's final height and any other part's final length share mFinalValue; until Confirm
    // or a received payload sets mFinal, the declared maximum is used.
    uint32_t FinalHeight() const { return mFinal ? mFinalValue : mMaxHeight; }
    uint32_t FinalLength() const { return mFinal ? mFinalValue : mMaxLength; }

    void Clear();
    // Where the part's memory lies changes in its buffer's turn.
    void SetMemory(Block aBlock, uint8_t *aData, uint64_t aLength, bool aAttached);
    tarn::MemoryShare Share(const void *aPointer) const;
    std::recursive_mutex *Turn() const;

    Container &mContainer;
    ZuMultiPartDataType mType = ZuMultiPartInvalid;
    // Geometry from AddImagePart or from a received payload; mMaxHeight is the height that mSize
    // is computed from.
    uint32_t mWidth = 0, mMaxHeight = 0, mOffsetX = 0, mOffsetY = 0;
    uint16_t mPaddingX = 0;
    ZuPixelType mPixelType = ZuPixelUndefined;
    // Maximum byte length of a JPEG or chunk part, and the upper bound Confirm accepts for it.
    uint32_t mMaxLength = 0;
    bool mFinal = false;
    uint32_t mFinalValue = 0;
    uint8_t mFlag = 0;
    uint64_t mTickFrequency = 0;
    uint32_t mDataFormat = 0, mLayoutID = 0;
    uint32_t mSourceID = 0, mPurposeID = 0, mRegionID = 0, mZones = 0, mZoneMask = 0;
    // Bytes the part needs: the image size at maximum height, or the maximum length. Allocation
    // reserves exactly this, and AttachPart requires at least this.
    uint32_t mSize = 0;
    // Keeps mData alive; it may be shared with other sections or alias a received payload.
    Block mBlock;
    uint8_t *mData = nullptr;
    // Bytes reachable from mData; for attached memory this can exceed mSize, and Share measures
    // against it.
    uint64_t mLength = 0;
    bool mAttached = false;
    ImageView mImage;
    JPEGView mJPEG;
    ChunkView mChunks;
};

class Container : public IZuMultiPartContainer
{
public:
    explicit Container(ZuBuffer *aBuffer) : mBuffer(aBuffer)
    {
        // Every section lives as long as the container: one handed out
        // before a Reset never points at a destroyed object.
        for (uint32_t i = 0; i < kMaxParts; ++i)
            mSections.emplace_back(new Section(*this));
    }

    // Callers see zero parts while the buffer's payload type is not multi-part, even if sections
    // were defined before.
    uint32_t GetPartCount() override { return IsMultiPart() ? mCount : 0; }
    const IZuMultiPartSection *GetPart(uint32_t aIndex) const override { return Part(aIndex); }
    IZuMultiPartSection *GetPart(uint32_t aIndex) override { return Part(aIndex); }

    // Releases each section's memory and descriptors but keeps the Section objects, so pointers
    // handed out earlier stay valid and report no data.
    void Reset() override
    {
        mCount = 0;
        for (auto &section : mSections)
            section->Clear();
    }

    ZuResult AddImagePart(ZuMultiPartDataType aDataType, uint32_t aWidth, uint32_t aMaxHeight, ZuPixelType aPixelType,
                          uint32_t aOffsetX, uint32_t aOffsetY, uint16_t aPaddingX) override;
    ZuResult AddJPEGPart(ZuMultiPartDataType aDataType, uint32_t aMaxLength, uint8_t aFlag,
                         uint64_t aTimestampTickFrequency, uint32_t aDataFormat) override;
    ZuResult AddChunkPart(uint32_t aMaxLength, uint32_t aChunkLayoutID) override;
    ZuResult SetPartIDs(uint32_t aIndex, uint32_t aSourceID, uint32_t aDataPurposeID, uint32_t aRegionID) override;
    ZuResult SetPartZoneInfo(uint32_t aIndex, uint8_t aAdditionalZones, uint32_t aZoneDirectionMask) override;
    ZuResult AllocAllParts() override;
    ZuResult AllocPart(uint32_t aIndex) override;
    ZuResult AttachPart(uint32_t aIndex, void *aBuffer, uint64_t aLength) override;
    ZuResult SetPartFinalLength(uint32_t aIndex, uint32_t aLength) override;
    ZuResult SetPartFinalImageHeight(uint32_t aIndex, uint32_t aHeight) override;
    ZuResult Validate() override;

    // With a null mBuffer the container is never multi-part, so every call that needs a part
    // fails.
    bool IsMultiPart() const { return mBuffer && mBuffer->GetPayloadType() == ZuPayloadTypeMultiPart; }
    // Indexes at or past mCount give nullptr even though all kMaxParts sections exist.
    Section *Part(uint32_t aIndex) const { return IsMultiPart() && aIndex < mCount ? mSections[aIndex].get() : nullptr; }
    // The next section to define, or the reason there is none.
    ZuResult NextPart(Section *&aSection);
    // The part at aIndex, or the code that tells why there is none.
    ZuResult Lookup(uint32_t aIndex, uint32_t aNotMultiPart, uint32_t aMissing, Section *&aSection) const;
    // A part that takes IDs and zones.
    ZuResult Described(uint32_t aIndex, Section *&aSection) const;
    // Confirms the final height (image) or length (the other kinds).
    ZuResult Confirm(uint32_t aIndex, bool aImage, uint32_t aValue);

    ZuBuffer *mBuffer;
    // Always kMaxParts entries, created in the constructor and never removed; entries past mCount
    // stay cleared.
    std::vector<std::unique_ptr<Section>> mSections;
    uint32_t mCount = 0;
};

// ---- Sections ----------------------------------------------------------------

uint32_t Section::GetEffectiveSize() const
{
    // Recomputed from width, final height, pixel type and row padding, so a confirmed height
    // changes the result while mSize keeps the maximum.
    if (IsImage())
        return uint32_t(tarn::ComputeImageSize(mWidth, FinalHeight(), mPixelType, mPaddingX, 0));
    // JPEG and chunk parts report the confirmed length, or their maximum while none is confirmed.
    return FinalLength();
}

void Section::Clear()
{
    // Goes through SetMemory so the old block is released under the buffer's turn lock and the
    // chunk list is emptied.
    SetMemory(Block(), nullptr, 0, false);
    mType = ZuMultiPartInvalid;
    mWidth = mMaxHeight = mOffsetX = mOffsetY = 0;
    mPaddingX = 0;
    mPixelType = ZuPixelUndefined;
    mMaxLength = 0;
    mFinal = false;
    mFinalValue = 0;
    mFlag = 0;
    mTickFrequency = 0;
    mDataFormat = mLayoutID = 0;
    mSourceID = mPurposeID = mRegionID = mZones = mZoneMask = 0;
    mSize = 0;
}

// The lock is looked up from the container's buffer on every call rather than stored.
std::recursive_mutex *Section::Turn() const { return tarn::BufferBinding::TurnOf(mContainer.mBuffer); }

void Section::SetMemory(Block aBlock, uint8_t *aData, uint64_t aLength, bool aAttached)
{
    // The turn is held for the whole swap, so a reader in the same turn never sees mData and
    // mLength from different memories.
    tarn::MemoryTurn turn(Turn());
    mBlock = std::move(aBlock);
    mData = aData;
    // Without data the length and the attached flag are forced off, whatever the caller passed.
    mLength = aData ? aLength : 0;
    mAttached = aAttached && aData;
    // Memory given with a confirmed length already holds its chunks.
    mChunks.Parse(mData && IsChunk() && mFinal ? mFinalValue : 0);
}

tarn::MemoryShare Section::Share(const void *aPointer) const
{
    tarn::MemoryTurn turn(Turn());
    uintptr_t at = reinterpret_cast<uintptr_t>(aPointer), start = reinterpret_cast<uintptr_t>(mData);
    // The pointer must lie from the start up to the end, inclusive: with mData at 0x1000 and
    // mLength 100, a pointer at 0x1010 shares the block with 84 bytes left, and one at 0x1064
    // shares it with 0. Anything outside gives an empty share.
    if (!mData || !aPointer || at < start || at - start > mLength)
        return tarn::MemoryShare();
    // The share holds mBlock, so the bytes stay alive for the receiver even after the section gets
    // other memory.
    return tarn::MemoryShare{mBlock, mLength - (at - start)};
}

// ---- Typed views ---------------------------------------------------------------

const uint8_t *ImageView::GetDataPointer() const { return mSection.IsImage() ? mSection.mData : nullptr; }
// Each getter checks the kind again because a view pointer can be kept across Reset or an Add call
// that gives the section another type; such a view then reads 0 or nullptr.
uint8_t *ImageView::GetDataPointer() { return mSection.IsImage() ? mSection.mData : nullptr; }
uint32_t ImageView::GetImageSize() const { return mSection.IsImage() ? mSection.GetEffectiveSize() : 0; }
uint32_t ImageView::GetWidth() const { return mSection.IsImage() ? mSection.mWidth : 0; }
uint32_t ImageView::GetHeight() const { return mSection.IsImage() ? mSection.FinalHeight() : 0; }
ZuPixelType ImageView::GetPixelType() const { return mSection.IsImage() ? mSection.mPixelType : ZuPixelUndefined; }
uint32_t ImageView::GetOffsetX() const { return mSection.IsImage() ? mSection.mOffsetX : 0; }
uint32_t ImageView::GetOffsetY() const { return mSection.IsImage() ? mSection.mOffsetY : 0; }
uint16_t ImageView::GetPaddingX() const { return mSection.IsImage() ? mSection.mPaddingX : 0; }
// Block ID, timestamp and reception time come from the buffer, are shared by all parts, and are
// not gated on the kind.
uint64_t ImageView::GetBlockID() const { return mSection.mContainer.mBuffer->GetBlockID(); }
uint64_t ImageView::GetTimestamp() const { return mSection.mContainer.mBuffer->GetTimestamp(); }
uint64_t ImageView::GetReceptionTime() const { return mSection.mContainer.mBuffer->GetReceptionTime(); }

const uint8_t *JPEGView::GetDataPointer() const { return mSection.IsJPEG() ? mSection.mData : nullptr; }
uint8_t *JPEGView::GetDataPointer() { return mSection.IsJPEG() ? mSection.mData : nullptr; }
// Not gated on the kind; a cleared or non-JPEG section reads 0 here.
uint8_t JPEGView::GetFlag() const { return mSection.mFlag; }
uint64_t JPEGView::GetTimestampTickFrequency() const { return mSection.mTickFrequency; }
uint32_t JPEGView::GetDataFormat() const { return mSection.mDataFormat; }
uint64_t JPEGView::GetDataSize() const { return mSection.IsJPEG() ? mSection.GetEffectiveSize() : 0; }

uint32_t ChunkView::GetChunkDataCapacity() const
{
    // Capacity is the part's full size, not its confirmed length, so AddChunk can fill up to
    // mSize. With no memory or another kind it is 0, which stops both AddChunk and Parse.
    return mSection.IsChunk() && mSection.mData ? mSection.mSize : 0;
}

void ChunkView::ResetChunks()
{
    // Forgets the chunk list without touching the bytes in memory.
    mUsed = 0;
    mChunks.clear();
}

void ChunkView::Parse(uint32_t aUsed)
{
    // Parse(0) therefore just empties the list; SetMemory relies on this for memory without a
    // confirmed length.
    ResetChunks();
    const uint8_t *base = GetChunkDataCapacity() ? mSection.mData : nullptr;
    // A used size past the part's size is ignored, leaving no chunks and mUsed at 0.
    if (!base || aUsed > mSection.mSize)
        return;
    mUsed = aUsed;
    std::vector<Chunk> found;
    uint32_t end = aUsed;
    // Each step reads a trailer that ends at end: its length from the last 4 bytes and its ID from
    // the 4 before. Then end moves to the start of that chunk's data. With aUsed 20, a 4-byte
    // chunk A, then an empty chunk B: at end 20, B's length 0 is read at 16, giving B at offset
    // 12; at end 12, A's length 4 is read at 8, giving A at offset 0; end 0 stops.
    while (end >= kTrailerSize) {
        uint32_t size = ReadWord(base + end - 4);
        // A length reaching before the part's start ends the walk; bytes below end stay out of the
        // list, though mUsed still counts them.
        if (size > end - kTrailerSize)
            break;
        found.push_back(Chunk{ReadWord(base + end - kTrailerSize), end - kTrailerSize - size, size});
        end -= kTrailerSize + size;
    }
    // Found last to first, so the list is reversed into memory order to match what AddChunk
    // appends.
    mChunks.assign(found.rbegin(), found.rend());
}

ZuResult ChunkView::AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength)
{
    // Zero capacity covers both a non-chunk section and a chunk section with no memory yet.
    uint32_t capacity = GetChunkDataCapacity();
    if (!capacity)
        return Fail(ZU_STATE_ERROR, "the part has no memory for chunks");
    if (aLength && !aData)
        return Fail(ZU_INVALID_PARAMETER, "no chunk data");
    // Summed in 64 bits so a length near UINT32_MAX cannot wrap. With capacity 32 and mUsed 12, a
    // 10-byte chunk needs 30 and fits; a following empty chunk would need 38 and fails.
    if (uint64_t(mUsed) + aLength + kTrailerSize > capacity)
        return Fail(ZU_BUFFER_TOO_SMALL, "the chunk does not fit the part");
    uint8_t *at = mSection.mData + mUsed;
    // memmove tolerates aData pointing into the part's own memory; a zero-length chunk copies
    // nothing but still gets a trailer.
    if (aLength)
        std::memmove(at, aData, aLength);
    // The trailer follows the data, ID then length, big-endian, which is the layout Parse reads
    // back.
    WriteWord(at + aLength, aID);
    WriteWord(at + aLength + 4, aLength);
    mChunks.push_back(Chunk{aID, mUsed, aLength});
    mUsed += aLength + kTrailerSize;
    return ZuResult();
}

void ChunkView::SetChunkLayoutID(uint32_t aChunkLayoutID) { mSection.mLayoutID = aChunkLayoutID; }
uint32_t ChunkView::GetChunkLayoutID() { return mSection.mLayoutID; }

ZuResult ChunkView::GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID)
{
    if (aIndex >= mChunks.size())
        return Fail(ZU_NOT_FOUND, "no chunk at that index");
    aID = mChunks[aIndex].id;
    return ZuResult();
}

const ChunkView::Chunk *ChunkView::Find(uint32_t aID) const
{
    for (const Chunk &chunk : mChunks)
        if (chunk.id == aID)
            return &chunk;
    return nullptr;
}

// An out-of-range index or an unknown ID reads as size 0, which an empty chunk also reports.
uint32_t ChunkView::GetChunkSizeByIndex(uint32_t aIndex) { return aIndex < mChunks.size() ? mChunks[aIndex].size : 0; }

uint32_t ChunkView::GetChunkSizeByID(uint32_t aID)
{
    const Chunk *chunk = Find(aID);
    return chunk ? chunk->size : 0;
}

// nullptr for an out-of-range index or a section with no memory.
uint8_t *ChunkView::GetChunkRawDataByIndex(uint32_t aIndex)
{
    return aIndex < mChunks.size() && mSection.mData ? mSection.mData + mChunks[aIndex].offset : nullptr;
}

uint8_t *ChunkView::GetChunkRawDataByID(uint32_t aID)
{
    const Chunk *chunk = Find(aID);
    return chunk && mSection.mData ? mSection.mData + chunk->offset : nullptr;
}

// ---- Container -------------------------------------------------------------------

Block NewBlock(uint64_t aSize)
{
    // The () zero-fills the bytes, and nothrow turns an allocation failure into an empty Block
    // instead of an exception; the deleter matches new[].
    uint8_t *memory = new (std::nothrow) uint8_t[aSize]();
    return memory ? Block(memory, std::default_delete<uint8_t[]>()) : Block();
}

// Checks in order: a multi-part payload, no part after a chunk-data part, then room left. It
// returns the next free section without counting it, so each Add call increments mCount only after
// its own checks pass.
ZuResult Container::NextPart(Section *&aSection)
{
    if (!IsMultiPart())
        return Fail(ZU_NOT_SUPPORTED, "the buffer is not a multi-part buffer");
    // A chunk-data part closes the payload: once one is defined, no further part can follow it.
    if (mCount && mSections[mCount - 1]->IsChunk())
        return Fail(ZU_STATE_ERROR, "the chunk-data part is the last part");
    if (mCount == kMaxParts)
        return Fail(ZU_ERR_OVERFLOW, "the payload holds no more parts");
    aSection = mSections[mCount].get();
    return ZuResult();
}

ZuResult Container::AddImagePart(ZuMultiPartDataType aDataType, uint32_t aWidth, uint32_t aMaxHeight,
                                 ZuPixelType aPixelType, uint32_t aOffsetX, uint32_t aOffsetY, uint16_t aPaddingX)
{
    Section *section = nullptr;
    ZuResult result = NextPart(section);
    if (!result.IsOK())
        return result;
    if (aDataType < ZuMultiPart2DImage || aDataType > ZuMultiPartConfidenceMap)
        return Fail(ZU_INVALID_PARAMETER, "the data type is not an image kind");
    if (aWidth == 0 || aMaxHeight == 0)
        return Fail(ZU_INVALID_PARAMETER, "an image part needs a width and a height");
    if (ZuPixelTypeGetBitsPerPixel(aPixelType) == 0)
        return Fail(ZU_INVALID_PARAMETER, "the pixel type has no bits per pixel");
    uint64_t size = tarn::ComputeImageSize(aWidth, aMaxHeight, aPixelType, aPaddingX, 0);
    // mSize and the part interfaces hold 32-bit sizes, so anything larger is refused before the
    // section is touched.
    if (size > UINT32_MAX)
        return Fail(ZU_ERR_OVERFLOW, "the image needs 4 GiB or more");
    // Clearing only after every check means a rejected call leaves the next section and mCount as
    // they were; the new part has no memory until an Alloc or Attach call.
    section->Clear();
    section->mType = aDataType;
    section->mWidth = aWidth;
    section->mMaxHeight = aMaxHeight;
    section->mPixelType = aPixelType;
    section->mOffsetX = aOffsetX;
    section->mOffsetY = aOffsetY;
    section->mPaddingX = aPaddingX;
    // The size at the maximum height is what allocation reserves, even if a smaller height is
    // confirmed later.
    section->mSize = uint32_t(size);
    ++mCount;
    return result;
}

ZuResult Container::AddJPEGPart(ZuMultiPartDataType aDataType, uint32_t aMaxLength, uint8_t aFlag,
                                uint64_t aTimestampTickFrequency, uint32_t aDataFormat)
{
    Section *section = nullptr;
    ZuResult result = NextPart(section);
    if (!result.IsOK())
        return result;
    if (aDataType != ZuMultiPartJPEGImage && aDataType != ZuMultiPartJPEG2000Image)
        return Fail(ZU_INVALID_PARAMETER, "the data type is not a JPEG kind");
    if (aMaxLength == 0)
        return Fail(ZU_INVALID_PARAMETER, "a JPEG part needs a maximum length");
    section->Clear();
    section->mType = aDataType;
    // For JPEG parts the reserved size equals the maximum length.
    section->mMaxLength = section->mSize = aMaxLength;
    section->mFlag = aFlag;
    section->mTickFrequency = aTimestampTickFrequency;
    section->mDataFormat = aDataFormat;
    ++mCount;
    return result;
}

ZuResult Container::AddChunkPart(uint32_t aMaxLength, uint32_t aChunkLayoutID)
{
    Section *section = nullptr;
    ZuResult result = NextPart(section);
    if (!result.IsOK())
        return result;
    if (aMaxLength == 0)
        return Fail(ZU_INVALID_PARAMETER, "a chunk part needs a maximum length");
    section->Clear();
    section->mType = ZuMultiPartChunkData;
    // For a chunk part the reserved size equals the maximum length, which is also the chunk
    // capacity once memory is given.
    section->mMaxLength = section->mSize = aMaxLength;
    section->mLayoutID = aChunkLayoutID;
    ++mCount;
    return result;
}

// Callers choose both error codes, so each public method reports a non-multi-part buffer and a bad
// index with its own codes.
ZuResult Container::Lookup(uint32_t aIndex, uint32_t aNotMultiPart, uint32_t aMissing, Section *&aSection) const
{
    if (!IsMultiPart())
        return Fail(aNotMultiPart, "the buffer is not a multi-part buffer");
    aSection = Part(aIndex);
    return aSection ? ZuResult() : Fail(aMissing, "no part at that index");
}

ZuResult Container::Described(uint32_t aIndex, Section *&aSection) const
{
    ZuResult result = Lookup(aIndex, ZU_INVALID_DATA_FORMAT, ZU_INVALID_PARAMETER, aSection);
    // Chunk-data parts are refused here, so SetPartIDs and SetPartZoneInfo work only on image and
    // JPEG parts.
    if (result.IsOK() && aSection->IsChunk())
        return Fail(ZU_INVALID_DATA_FORMAT, "the chunk-data part has no IDs and no zones");
    return result;
}

ZuResult Container::SetPartIDs(uint32_t aIndex, uint32_t aSourceID, uint32_t aDataPurposeID, uint32_t aRegionID)
{
    Section *section = nullptr;
    ZuResult result = Described(aIndex, section);
    if (result.IsOK()) {
        section->mSourceID = aSourceID;
        section->mPurposeID = aDataPurposeID;
        section->mRegionID = aRegionID;
    }
    return result;
}

ZuResult Container::SetPartZoneInfo(uint32_t aIndex, uint8_t aAdditionalZones, uint32_t aZoneDirectionMask)
{
    Section *section = nullptr;
    ZuResult result = Described(aIndex, section);
    if (result.IsOK()) {
        section->mZones = aAdditionalZones;
        section->mZoneMask = aZoneDirectionMask;
    }
    return result;
}

ZuResult Container::AllocAllParts()
{
    if (!IsMultiPart())
        return Fail(ZU_NOT_SUPPORTED, "the buffer is not a multi-part buffer");
    if (mCount == 0)
        return Fail(ZU_STATE_ERROR, "no part is defined");
    // A 64-bit sum of at most kMaxParts 32-bit sizes cannot wrap before the 4 GiB check.
    uint64_t total = 0;
    for (uint32_t i = 0; i < mCount; ++i)
        total += mSections[i]->mSize;
    if (total > UINT32_MAX)
        return Fail(ZU_ERR_OVERFLOW, "the parts need 4 GiB or more");
    // The change object lives until return, across the allocation and every SetMemory; when it is
    // refused, no section is touched.
    tarn::BufferAccess::MemoryChange change(tarn::BufferAccess::Of(*mBuffer));
    if (!change)
        return tarn::BufferAccess::MemoryHeld();
    // One zero-filled block for all parts; a failed allocation leaves every section's memory as it
    // was.
    Block block = NewBlock(total);
    if (!block)
        return ZuResult(ZU_NOT_ENOUGH_MEMORY);
    uint64_t offset = 0;
    // Parts are laid out back to back in index order, each holding a share of the block: sizes
    // 100, 50 and 20 get offsets 0, 100 and 150 in a 170-byte block.
    for (uint32_t i = 0; i < mCount; ++i) {
        Section &section = *mSections[i];
        section.SetMemory(block, block.get() + offset, section.mSize, false);
        offset += section.mSize;
    }
    return ZuResult();
}

ZuResult Container::AllocPart(uint32_t aIndex)
{
    Section *section = nullptr;
    ZuResult result = Lookup(aIndex, ZU_NOT_SUPPORTED, ZU_INVALID_PARAMETER, section);
    if (!result.IsOK())
        return result;
    tarn::BufferAccess::MemoryChange change(tarn::BufferAccess::Of(*mBuffer));
    if (!change)
        return tarn::BufferAccess::MemoryHeld();
    // A block of the part's own, replacing whatever memory it had; other parts keep theirs.
    Block block = NewBlock(section->mSize);
    if (!block)
        return ZuResult(ZU_NOT_ENOUGH_MEMORY);
    section->SetMemory(block, block.get(), section->mSize, false);
    return result;
}

ZuResult Container::AttachPart(uint32_t aIndex, void *aBuffer, uint64_t aLength)
{
    Section *section = nullptr;
    ZuResult result = Lookup(aIndex, ZU_NOT_SUPPORTED, ZU_NOT_FOUND, section);
    if (!result.IsOK())
        return result;
    if (!aBuffer)
        return Fail(ZU_INVALID_PARAMETER, "no memory to attach");
    // Memory longer than mSize is accepted and its full length becomes mLength.
    if (aLength < section->mSize)
        return Fail(ZU_INVALID_PARAMETER, "the memory is smaller than the part");
    tarn::BufferAccess::MemoryChange change(tarn::BufferAccess::Of(*mBuffer));
    if (!change)
        return tarn::BufferAccess::MemoryHeld();
    uint8_t *data = static_cast<uint8_t *>(aBuffer);
    // The Block comes from the buffer's access object for the caller's memory, and the section is
    // marked attached.
    section->SetMemory(tarn::BufferAccess::Of(*mBuffer).Attached(data), data, aLength, true);
    return result;
}

ZuResult Container::Confirm(uint32_t aIndex, bool aImage, uint32_t aValue)
{
    Section *section = nullptr;
    ZuResult result = Lookup(aIndex, ZU_INVALID_PARAMETER, ZU_INVALID_PARAMETER, section);
    if (!result.IsOK())
        return result;
    // The kind decides which setter applies: SetPartFinalImageHeight only for image parts,
    // SetPartFinalLength for JPEG and chunk parts.
    if (section->IsImage() != aImage)
        return Fail(ZU_INVALID_PARAMETER, "an image part has a final height, the others a final length");
    // Zero is accepted and the maximum is inclusive: for an image part with maximum height 480,
    // 480 passes and 481 fails.
    if (aValue > (aImage ? section->mMaxHeight : section->mMaxLength))
        return Fail(ZU_INVALID_PARAMETER, "the value is above the part's maximum");
    section->mFinal = true;
    section->mFinalValue = aValue;
    // Confirming a chunk part reads the chunks already in its first aValue bytes, replacing the
    // list AddChunk kept; without memory the list ends up empty.
    if (section->IsChunk())
        section->mChunks.Parse(aValue);
    return result;
}

ZuResult Container::SetPartFinalLength(uint32_t aIndex, uint32_t aLength) { return Confirm(aIndex, false, aLength); }

ZuResult Container::SetPartFinalImageHeight(uint32_t aIndex, uint32_t aHeight) { return Confirm(aIndex, true, aHeight); }

ZuResult Container::Validate()
{
    if (!IsMultiPart())
        return Fail(ZU_NOT_SUPPORTED, "the buffer is not a multi-part buffer");
    if (mCount == 0)
        return Fail(ZU_STATE_ERROR, "no part is defined");
    // Only checks that each defined part has memory, not its length or whether a final value was
    // set.
    for (uint32_t i = 0; i < mCount; ++i)
        if (!mSections[i]->mData)
            return Fail(ZU_BUFFER_TOO_SMALL, "a part has no memory");
    return ZuResult();
}

}

// Rebuilds the container from a received payload whose parts lie in aMemory of aSize bytes.
// aContainer must be a Container made by ZuNewMultiPartContainer, as the static_cast assumes.
// Parts beyond kMaxParts are dropped.
void ZuMultiPartReceived(IZuMultiPartContainer &aContainer, const std::shared_ptr<uint8_t> &aMemory, uint64_t aSize,
                         const tarn::ReceivedPart *aParts, size_t aCount)
{
    Container &c = static_cast<Container &>(aContainer);
    c.Reset();
    for (size_t i = 0; i < aCount && i < c.mSections.size(); ++i) {
        const tarn::ReceivedPart &p = aParts[i];
        Section &s = *c.mSections[i];
        s.mType = ZuMultiPartDataType(p.dataType);
        s.mSourceID = p.sourceID;
        s.mPurposeID = p.dataPurposeID;
        s.mRegionID = p.regionID;
        s.mZones = p.additionalZones;
        s.mZoneMask = p.zoneDirectionMask;
        // Comparing the length with the remaining size keeps offset plus length from overflowing:
        // with aSize 1000, offset 900 and length 200, 200 exceeds 100, so the part gets no memory.
        bool fits = aMemory && p.offset <= aSize && p.length <= aSize - p.offset && p.length <= UINT32_MAX;
        const tarn::ImageGeometry &g = p.image;
        if (s.IsImage()) {
            ZuPixelType pixel = ZuPixelType(g.pixelFormat);
            uint16_t padding = 0;
            // g.paddingX passes through PaddingInPixels before use; when that reports false, the
            // part does not fit.
            fits = fits && tarn::PaddingInPixels(g.paddingX, pixel, padding);
            uint64_t image = tarn::ComputeImageSize(g.sizeX, g.sizeY, pixel, padding, 0);
            // The computed image must be non-zero and lie within the part's bytes; otherwise the
            // geometry keeps the zeros from Reset.
            fits = fits && image && image <= p.length;
            if (fits) {
                s.mWidth = g.sizeX;
                s.mMaxHeight = g.sizeY;
                s.mPixelType = pixel;
                s.mOffsetX = g.offsetX;
                s.mOffsetY = g.offsetY;
                s.mPaddingX = padding;
            }
        } else {
            // Non-image parts take the geometry's pixel-format field as their data format, and
            // their whole length counts as final.
            s.mDataFormat = g.pixelFormat;
            s.mMaxLength = uint32_t(fits ? p.length : 0);
            // mFinal is set before SetMemory below, so a chunk-data part parses its received
            // chunks there.
            s.mFinal = fits;
            s.mFinalValue = s.mMaxLength;
        }
        s.mSize = uint32_t(fits ? p.length : 0);
        // Aliasing constructor: the Block shares ownership of the whole payload while pointing at
        // this part, so the payload lives while any part's memory is in use.
        if (fits) s.SetMemory(Block(aMemory, aMemory.get() + p.offset), aMemory.get() + p.offset, p.length, true);
        // A part that does not fit still counts, with its type and IDs but no memory and size 0.
        ++c.mCount;
    }
}

std::unique_ptr<IZuMultiPartContainer> ZuNewMultiPartContainer(ZuBuffer *aBuffer)
{
    // The constructor creates all kMaxParts sections at once, so a new container has every Section
    // it will ever use.
    return std::unique_ptr<IZuMultiPartContainer>(new Container(aBuffer));
}

namespace {
// dynamic_cast gives nullptr for objects not made in this file, so the lookups below return an
// empty share or nullptr for them.
const Section *SectionOf(const IZuMultiPartSection *aObject) { return dynamic_cast<const Section *>(aObject); }
const Section *SectionOf(const IZuImage *aObject)
{
    const ImageView *view = dynamic_cast<const ImageView *>(aObject);
    return view ? &view->mSection : nullptr;
}
const Section *SectionOf(const IZuImageJPEG *aObject)
{
    const JPEGView *view = dynamic_cast<const JPEGView *>(aObject);
    return view ? &view->mSection : nullptr;
}
const Section *SectionOf(const IZuChunkData *aObject)
{
    const ChunkView *view = dynamic_cast<const ChunkView *>(aObject);
    return view ? &view->mSection : nullptr;
}
template <class T> tarn::MemoryShare ShareOf(const T *aObject, const void *aPointer)
{
    const Section *section = SectionOf(aObject);
    return section ? section->Share(aPointer) : tarn::MemoryShare();
}
template <class T> ZuBuffer *BufferOf(const T *aObject)
{
    const Section *section = SectionOf(aObject);
    return section ? section->mContainer.mBuffer : nullptr;
}
}

// Lets a caller keep a part's bytes alive from any pointer into them, whichever interface of the
// part it holds.
tarn::MemoryShare ZuMultiPartShareMemory(const IZuMultiPartSection *aObject, const void *aPointer) { return ShareOf(aObject, aPointer); }
tarn::MemoryShare ZuMultiPartShareMemory(const IZuImage *aObject, const void *aPointer) { return ShareOf(aObject, aPointer); }
tarn::MemoryShare ZuMultiPartShareMemory(const IZuImageJPEG *aObject, const void *aPointer) { return ShareOf(aObject, aPointer); }
tarn::MemoryShare ZuMultiPartShareMemory(const IZuChunkData *aObject, const void *aPointer) { return ShareOf(aObject, aPointer); }
// Maps a container, and each part interface below it, back to the buffer the container was made
// for.
ZuBuffer *ZuMultiPartBufferOf(const IZuMultiPartContainerReader *aObject)
{
    const Container *container = dynamic_cast<const Container *>(aObject);
    return container ? container->mBuffer : nullptr;
}
ZuBuffer *ZuMultiPartBufferOf(const IZuMultiPartSection *aObject) { return BufferOf(aObject); }
ZuBuffer *ZuMultiPartBufferOf(const IZuImage *aObject) { return BufferOf(aObject); }
ZuBuffer *ZuMultiPartBufferOf(const IZuImageJPEG *aObject) { return BufferOf(aObject); }
ZuBuffer *ZuMultiPartBufferOf(const IZuChunkData *aObject) { return BufferOf(aObject); }
