/*
 * Implements the buffer's memory, the typed views' access to it, its chunk region, and the hooks
 * that other SDK libraries and the bindings use. Memory is a shared block. It is either allocated
 * zero-filled, or attached and owned by an owner the binding offered (or by nothing). Every change
 * of where memory lies runs as an Impl::Change: this takes the buffer's recursive memory turn and
 * is refused while the process-wide hold table counts the buffer. Chunks are stored as data
 * followed by an 8-byte big-endian trailer (id, then length) and are parsed back from the end.
 * DescribeReceived lays out what a receiver wrote into the memory: the image, the raw length,
 * multi-part sections and trailing chunks.
 */
#include "BufferImpl.h"
#include "ZuGenDCContainer.h"
#include "ZuGenDCManager.h"
#include "ZuPixelTypeInfo.h"
#include "tarn/BufferBinding.h"
#include "tarn/Holds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

// Writes the most significant byte first, so 258 becomes 00 00 01 02; chunk trailers use this
// order whatever the host's byte order.
void PutBigEndian(uint8_t *aOut, uint32_t aValue)
{
    aOut[0] = uint8_t(aValue >> 24);
    aOut[1] = uint8_t(aValue >> 16);
    aOut[2] = uint8_t(aValue >> 8);
    aOut[3] = uint8_t(aValue);
}

// Inverse of PutBigEndian: the bytes 00 00 01 02 give 258.
uint32_t GetBigEndian(const uint8_t *aIn)
{
    return (uint32_t(aIn[0]) << 24) | (uint32_t(aIn[1]) << 16) | (uint32_t(aIn[2]) << 8) | uint32_t(aIn[3]);
}

// Each chunk ends with this trailer: 4 bytes of id, then 4 bytes of data length.
const uint32_t kTrailerSize = 8;

typedef std::shared_ptr<uint8_t> Block;

// True when aPointer lies within the aSize bytes of the block or exactly at its end; a pointer at
// the end gets a share of 0 bytes from ShareMemory. A null block or null pointer holds nothing.
bool Holds(const Block &aBlock, uint32_t aSize, const void *aPointer)
{
    if (!aBlock || !aPointer)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(aPointer);
    return p >= aBlock.get() && p <= aBlock.get() + aSize;
}

// Zero-filled, as a buffer has always been; calloc takes fresh pages from
// the system as they are (already zero), so that memory which is about to
// be overwritten is not written twice, and only what is used is resident.
Block NewBlock(uint64_t aSize)
{
    // Callers bound the size first: AllocData refuses anything above UINT32_MAX, and AllocChunk
    // passes a uint32_t.
    uint8_t *memory = static_cast<uint8_t *>(std::calloc(size_t(aSize), 1));
    if (!memory)
        return Block();
    // The deleter pairs with calloc. A null block answers a failed allocation, which callers turn
    // into ZU_NOT_ENOUGH_MEMORY.
    return Block(memory, [](uint8_t *aMemory) { std::free(aMemory); });
}

}

namespace tarn {
namespace {

// The holds by the buffer's address alone: a holder that outlives the
// buffer (a stream or transmitter destroyed after the buffers it still
// held) lets go of it without reaching it.
std::mutex &HeldLock()
{
    // Never deleted, so the mutex stays usable by releases that run during static destruction,
    // whatever order statics are destroyed in.
    static std::mutex *lock = new std::mutex;
    return *lock;
}

std::unordered_map<const ZuBuffer *, uint32_t> &HeldBuffers()
{
    // Counts, per buffer address, the holds taken. An entry exists only while its count is above
    // zero, which is what IsHeld tests.
    static auto *held = new std::unordered_map<const ZuBuffer *, uint32_t>;
    return *held;
}

// A buffer goes: a holder that lets go of it later finds nothing.
void ForgetHolds(const ZuBuffer *aBuffer)
{
    // Erased whatever the count: a holder's later ReleaseMemory finds no entry, and a new buffer
    // at the same address starts unheld.
    std::lock_guard<std::mutex> guard(HeldLock());
    HeldBuffers().erase(aBuffer);
}

} // namespace
} // namespace tarn

// ---- State ----------------------------------------------------------------

ZuBuffer::Impl::Impl(ZuBuffer *aOwner, ZuPayloadType aPayloadType) : mPayloadType(aPayloadType), mOwner(aOwner)
{
    // Views live as long as the buffer, whatever Reset does, so that a view
    // handed out earlier never points at a destroyed object.
    mImage.reset(tarn::BufferAccess::NewImage(aOwner));
    mRawData.reset(tarn::BufferAccess::NewRawData(aOwner));
    mChunkData.reset(tarn::BufferAccess::NewChunkData(aOwner));
}

ZuBuffer::Impl::~Impl() = default;

ZuBuffer::ZuBuffer(ZuPayloadType aPayloadType) : mImpl(new Impl(this, aPayloadType))
{
    // The containers reach the buffer's state as they are made.
    mImpl->mMultiPart = ZuNewMultiPartContainer(this);
    mImpl->mGenDC = zu_gendc::NewContainer(zu_gendc::BufferMemory(this));
}

ZuBuffer::~ZuBuffer()
{
    // The buffer and its typed views are lent to the bindings (a pipeline's
    // buffers, the getters' views), and so is the GenDC container, which
    // tells of itself again as it goes: told here, before the memory goes,
    // so that calls in progress on its parts end first.
    tarn::Lent::Goes(this);
    tarn::Lent::Goes(mImpl->mImage.get());
    tarn::Lent::Goes(mImpl->mRawData.get());
    tarn::Lent::Goes(mImpl->mChunkData.get());
    tarn::Lent::Goes(mImpl->mMultiPart.get());
    tarn::Lent::Goes(mImpl->mGenDC.get());
    // Forgotten before the memory goes, so the Now releases below cannot meet a hold.
    tarn::ForgetHolds(this);
    // The Now forms take no memory turn and cannot be refused.
    mImpl->ReleaseDataNow();
    // Frees chunk space allocated apart from the data (AllocChunk); chunks inside the data went
    // with the data just above.
    mImpl->ReleaseChunkSpace();
}

ZuPayloadType ZuBuffer::GetPayloadType() const { return mImpl->mPayloadType; }

ZuImage *ZuBuffer::GetImage()
{
    ZuPayloadType type = mImpl->mPayloadType;
    // One view object serves both plain image and extended-chunk payloads. Any other payload type
    // gives null, though the view itself lives on for as long as the buffer does.
    return (type == ZuPayloadTypeImage || type == ZuPayloadTypeExtendedChunkData) ? mImpl->mImage.get() : nullptr;
}
const ZuImage *ZuBuffer::GetImage() const { return const_cast<ZuBuffer *>(this)->GetImage(); }

ZuRawData *ZuBuffer::GetRawData()
{
    ZuPayloadType type = mImpl->mPayloadType;
    // The raw view serves raw data and file payloads alike.
    return (type == ZuPayloadTypeRawData || type == ZuPayloadTypeFile) ? mImpl->mRawData.get() : nullptr;
}
const ZuRawData *ZuBuffer::GetRawData() const { return const_cast<ZuBuffer *>(this)->GetRawData(); }

// This implementation answers null for compressed payloads, whatever the payload type.
ZuMorvekCompressed *ZuBuffer::GetMorvekCompressed() { return nullptr; }
const ZuMorvekCompressed *ZuBuffer::GetMorvekCompressed() const { return nullptr; }

ZuChunkData *ZuBuffer::GetChunkData()
{
    return mImpl->mPayloadType == ZuPayloadTypeChunkData ? mImpl->mChunkData.get() : nullptr;
}
const ZuChunkData *ZuBuffer::GetChunkData() const { return const_cast<ZuBuffer *>(this)->GetChunkData(); }

IZuMultiPartContainer *ZuBuffer::GetMultiPartContainer()
{
    return mImpl->mPayloadType == ZuPayloadTypeMultiPart ? mImpl->mMultiPart.get() : nullptr;
}
const IZuMultiPartContainer *ZuBuffer::GetMultiPartContainer() const { return const_cast<ZuBuffer *>(this)->GetMultiPartContainer(); }
// Likewise, this implementation answers null for H.264 access units.
IZuH264AccessUnit *ZuBuffer::GetH264AccessUnit() { return nullptr; }
const IZuH264AccessUnit *ZuBuffer::GetH264AccessUnit() const { return nullptr; }
IZuGenericDataContainer *ZuBuffer::GetGenDC()
{
    if (mImpl->mPayloadType != ZuPayloadTypeGenDC)
        return nullptr;
    return mImpl->mGenDC.get();
}
const IZuGenericDataContainer *ZuBuffer::GetGenDC() const { return const_cast<ZuBuffer *>(this)->GetGenDC(); }

const uint8_t *ZuBuffer::GetDataPointer() const { return mImpl->mData.get(); }
// Null when no memory is allocated or attached.
uint8_t *ZuBuffer::GetDataPointer() { return mImpl->mData.get(); }

uint64_t ZuBuffer::GetID() const { return mImpl->mID; }
void ZuBuffer::SetID(uint64_t aValue) { mImpl->mID = aValue; }
bool ZuBuffer::IsExtendedID() const { return mImpl->mFill.leader.extendedID; }
bool ZuBuffer::IsAttached() const { return mImpl->IsAttached(); }
// Allocated means memory the buffer owns itself. Attached memory answers false here and true from
// IsAttached.
bool ZuBuffer::IsAllocated() const { return mImpl->mData && !mImpl->mAttached; }
uint32_t ZuBuffer::GetAcquiredSize() const { return mImpl->mFill.acquiredSize; }

uint32_t ZuBuffer::GetRequiredSize() const
{
    const Impl &d = *mImpl;
    uint32_t required = d.mSize;
    // Starts from the memory size, which stands for payload types without a layout of their own
    // here.
    switch (d.mPayloadType) {
    case ZuPayloadTypeImage:
    case ZuPayloadTypeExtendedChunkData:
        required = d.mImage->GetRequiredSize();
        break;
    case ZuPayloadTypeRawData:
    case ZuPayloadTypeFile:
        // Example: 1000 raw bytes with 64 bytes of chunk capacity inside the data give 1064. If
        // the fill reports a requiredSize of 2000 from a block that did not fit, 2000 is answered
        // instead.
        required = d.mRawLength + (d.mChunkInData ? d.mChunkCapacity : 0);
        break;
    case ZuPayloadTypeChunkData:
        required = d.mChunkCapacity;
        break;
    default:
        break;
    }
    // A block that did not fit tells how much it needed.
    return std::max(required, d.mFill.requiredSize);
}

uint32_t ZuBuffer::GetSize() const { return mImpl->mData ? mImpl->mSize : 0; }

uint32_t ZuBuffer::GetPayloadSize() const
{
    const Impl &d = *mImpl;
    // Chunks count only when they lie in the data itself; chunk space from AllocChunk is separate
    // memory. Example: an image whose GetImageSize is 307200, with 24 used chunk bytes in the
    // data, gives 307224.
    uint32_t chunks = d.mChunkInData ? d.mChunkUsed : 0;
    switch (d.mPayloadType) {
    case ZuPayloadTypeImage:
    case ZuPayloadTypeExtendedChunkData:
        return d.mImage->GetImageSize() + chunks;
    case ZuPayloadTypeRawData:
    case ZuPayloadTypeFile:
        return d.mRawLength + chunks;
    case ZuPayloadTypeChunkData:
        return d.mChunkUsed;
    default:
        // Other payload types have no layout here: what the receiver acquired stands for the
        // payload.
        return d.mFill.acquiredSize;
    }
}

ZuResult ZuBuffer::Reset(ZuPayloadType aPayloadType)
{
    Impl &d = *mImpl;
    // One Change covers the whole reset, so a hold taken on another thread sees the buffer either
    // before or after it. While the buffer is held, the reset is refused and everything stays as
    // it was.
    Impl::Change change(d);
    if (!change)
        return Impl::Held();
    d.ReleaseDataNow();
    d.ReleaseChunkSpace();
    tarn::BufferAccess::Of(*d.mImage).Clear();
    // The manager pointer is dropped, since its layout applied only to the memory just released.
    d.mGenDCManager = nullptr;
    d.mMultiPart->Reset();
    d.mPayloadType = aPayloadType;
    d.mChunkLayoutID = 0;
    d.mID = 0;
    // The receiver's report kept in the fill is cleared along with the memory.
    d.mFill.Clear();
    return ZuResult();
}

ZuResult ZuBuffer::Alloc(uint32_t aSize)
{
    // No chunk space is set up inside the data (offset and length 0), so separate chunk space from
    // AllocChunk survives the new allocation.
    ZuResult result = mImpl->AllocData(aSize, 0, 0);
    if (result.IsOK())
        tarn::BufferAccess::Of(*mImpl->mImage).Clear();
    return result;
}

ZuResult ZuBuffer::AllocChunk(uint32_t aSize)
{
    Impl &d = *mImpl;
    if (aSize == 0)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("chunk space of 0 bytes"));
    Impl::Change change(d);
    if (!change)
        return Impl::Held();
    // The new block is made before the old space is released, so on failure the old chunk space
    // and its chunks stay.
    Block block = NewBlock(aSize);
    if (!block)
        return ZuResult(ZU_NOT_ENOUGH_MEMORY);
    d.ReleaseChunkSpace();
    d.mChunkBlock = block;
    // Chunks now live apart from the data, so a later Alloc, Attach or Free of the data leaves
    // them in place.
    d.mChunkInData = false;
    d.mChunkOffset = 0;
    d.mChunkCapacity = aSize;
    return ZuResult();
}

void ZuBuffer::Free()
{
    // A refused release (buffer held) leaves both the memory and the image description as they
    // are, and nothing reports it.
    if (mImpl->ReleaseData())
        tarn::BufferAccess::Of(*mImpl->mImage).Clear();
}

void ZuBuffer::FreeChunk()
{
    Impl::Change change(*mImpl);
    // Only separate chunk space is freed; chunks inside the data go only with the data. This is
    // skipped without a word while the buffer is held.
    if (change && !mImpl->mChunkInData)
        mImpl->ReleaseChunkSpace();
}

ZuResult ZuBuffer::Attach(void *aBuffer, uint32_t aSize)
{
    // The limit set by LimitNextAttach is used up by this call even when the attach then fails.
    ZuResult result = mImpl->AttachData(aBuffer, aSize, 0, 0, 0);
    if (result.IsOK())
        tarn::BufferAccess::Of(*mImpl->mImage).Clear();
    return result;
}

uint8_t *ZuBuffer::Detach()
{
    // Only attached memory can be detached: allocated memory answers null and stays. On success,
    // the buffer drops its block and the caller gets its own pointer back.
    uint8_t *memory = mImpl->DetachData();
    if (memory)
        tarn::BufferAccess::Of(*mImpl->mImage).Clear();
    return memory;
}

uint64_t ZuBuffer::GetBlockID() const { return mImpl->mFill.leader.blockID; }
ZuResult ZuBuffer::GetOperationResult() const { return mImpl->mFill.operationResult; }
uint64_t ZuBuffer::GetTimestamp() const { return mImpl->mFill.leader.timestamp; }
uint64_t ZuBuffer::GetReceptionTime() const { return mImpl->mFill.receptionTime; }
uint64_t ZuBuffer::GetDuration() const { return mImpl->mFill.duration; }
// The setters only overwrite the fill and answer success in every case.
ZuResult ZuBuffer::SetTimestamp(uint64_t aValue) { mImpl->mFill.leader.timestamp = aValue; return ZuResult(); }
ZuResult ZuBuffer::SetDuration(uint64_t aValue) { mImpl->mFill.duration = aValue; return ZuResult(); }
ZuResult ZuBuffer::SetBlockID(uint64_t aBlockID) { mImpl->mFill.leader.blockID = aBlockID; return ZuResult(); }
ZuResult ZuBuffer::SetReceptionTime(uint64_t aReceptionTime) { mImpl->mFill.receptionTime = aReceptionTime; return ZuResult(); }

uint32_t ZuBuffer::GetPacketsRecoveredCount() const { return mImpl->mFill.statistics.recovered; }
uint32_t ZuBuffer::GetPacketsRecoveredSingleResendCount() const { return mImpl->mFill.statistics.recoveredSingleResend; }
uint32_t ZuBuffer::GetResendGroupRequestedCount() const { return mImpl->mFill.statistics.resendGroupsRequested; }
uint32_t ZuBuffer::GetResendPacketRequestedCount() const { return mImpl->mFill.statistics.resendPacketsRequested; }
uint32_t ZuBuffer::GetLostPacketCount() const { return mImpl->mFill.statistics.lost; }
uint32_t ZuBuffer::GetIgnoredPacketCount() const { return mImpl->mFill.statistics.ignored; }
uint32_t ZuBuffer::GetRedundantPacketCount() const { return mImpl->mFill.statistics.redundant; }
uint32_t ZuBuffer::GetPacketOutOfOrderCount() const { return mImpl->mFill.statistics.outOfOrder; }

ZuResult ZuBuffer::GetMissingPacketIdsCount(uint32_t &aCount)
{
    aCount = uint32_t(mImpl->mFill.missing.size());
    return ZuResult();
}

ZuResult ZuBuffer::GetMissingPacketIds(uint32_t aIndex, uint32_t &aPacketIdLow, uint32_t &aPacketIdHigh)
{
    const auto &missing = mImpl->mFill.missing;
    // An index at or beyond the count from GetMissingPacketIdsCount answers ZU_NOT_FOUND and
    // leaves the outputs untouched.
    if (aIndex >= missing.size())
        return ZuResult(ZU_NOT_FOUND, ZuString("no range of missing packets at that index"));
    aPacketIdLow = missing[aIndex].low;
    aPacketIdHigh = missing[aIndex].high;
    return ZuResult();
}

bool ZuBuffer::IsHeaderValid() const { return mImpl->mFill.leader.valid; }
bool ZuBuffer::IsTrailerValid() const { return mImpl->mFill.trailer.valid; }
bool ZuBuffer::IsLargeLeaderTrailerEnabled() const { return mImpl->mFill.leader.largeLeaderTrailer; }

ZuResult ZuBuffer::AttachGenDCManager(IZuGenDCManager &aManager)
{
    Impl &d = *mImpl;
    if (d.mPayloadType != ZuPayloadTypeGenDC) return ZuResult(ZU_INVALID_PARAMETER);
    // Each buffer carries a container of its own laid out as the manager's:
    // buffers in flight on a stream hold different frames.
    const uint64_t total = aManager.GetTotalPayloadSize();
    // Only the SDK's own manager class carries a payload to copy; any other implementation of the
    // interface is refused as an invalid parameter.
    const ZuGenDCManager *manager = dynamic_cast<const ZuGenDCManager *>(&aManager);
    const uint8_t *layout = manager ? manager->GetPayload() : nullptr;
    if (!total || !layout) return ZuResult(ZU_INVALID_PARAMETER);
    // The layout goes into the memory allocated for it, whatever another
    // thread does to the buffer meanwhile.
    tarn::MemoryTurn turn(&d.mMemoryTurn);
    // AllocData takes its Change inside this turn; the recursive mutex lets the same thread take
    // it again. The call is refused while the buffer is held, and also above UINT32_MAX bytes.
    ZuResult result = d.AllocData(total, 0, 0);
    if (!result.IsOK()) return result;
    // The fresh memory starts as a copy of the manager's payload, total bytes long.
    std::memcpy(d.mData.get(), layout, size_t(total));
    d.mGenDCManager = &aManager;
    return ZuResult();
}

// ---- Seams for the other SDK libraries and the bindings ------------------------

namespace tarn {

uint32_t HoldMemory(ZuBuffer &aBuffer)
{
    // The memory turn is taken before the hold is counted, so a Change already under way finishes
    // first, and no Change can start until the count is in the table.
    MemoryTurn turn(&BufferAccess::Of(aBuffer).mMemoryTurn);
    std::lock_guard<std::mutex> guard(HeldLock());
    // Holds nest: each call adds one and answers the new count, so two holders give 2, and each
    // ReleaseMemory takes one away.
    return ++HeldBuffers()[&aBuffer];
}

ZuResult HeldElsewhere() { return BufferAccess::MemoryHeld(); }

void ReleaseMemory(const ZuBuffer *aBuffer)
{
    std::lock_guard<std::mutex> guard(HeldLock());
    auto held = HeldBuffers().find(aBuffer);
    // Works on the address alone and never reaches the buffer. An address not in the table (the
    // buffer is destroyed, or was never held) is ignored.
    if (held != HeldBuffers().end() && --held->second == 0) HeldBuffers().erase(held);
}

BufferFill &FillOf(ZuBuffer &aBuffer) { return BufferAccess::Of(aBuffer).mFill; }
const BufferFill &FillOf(const ZuBuffer &aBuffer) { return BufferAccess::Of(aBuffer).mFill; }

std::recursive_mutex *BufferBinding::TurnOf(const ZuBuffer *aBuffer)
{
    return aBuffer ? &BufferAccess::Of(*aBuffer).mMemoryTurn : nullptr;
}

MemoryShare BufferBinding::ShareMemory(const ZuBuffer &aBuffer, const void *aPointer)
{
    // The turn keeps the memory from changing while the share is taken, so the block and the
    // length agree.
    MemoryTurn turn(TurnOf(&aBuffer));
    return BufferAccess::Of(aBuffer).ShareMemory(aPointer);
}

void BufferBinding::OfferAttachment(ZuBuffer &aBuffer, const void *aPointer, std::shared_ptr<void> aOwner)
{
    // A null pointer or null owner offers nothing. Attach matches offers by exact pointer, so the
    // owner must be offered before the attach; with several offers for one pointer, the first
    // wins.
    if (!aPointer || !aOwner) return;
    auto &d = BufferAccess::Of(aBuffer);
    std::lock_guard<std::mutex> guard(d.mOfferLock);
    d.mOffers.emplace_back(aPointer, std::move(aOwner));
}

void BufferBinding::WithdrawAttachment(ZuBuffer &aBuffer, const void *aPointer)
{
    auto &d = BufferAccess::Of(aBuffer);
    // Declared before the lock guard, so it is destroyed after the guard releases the lock, and
    // the owner's destructor runs outside mOfferLock. Only the first offer for the pointer is
    // withdrawn.
    std::shared_ptr<void> going;
    std::lock_guard<std::mutex> guard(d.mOfferLock);
    for (auto offer = d.mOffers.begin(); offer != d.mOffers.end(); ++offer)
        if (offer->first == aPointer) {
            going = std::move(offer->second);   // goes once the lock is free
            d.mOffers.erase(offer);
            break;
        }
}

void DescribeReceived(ZuBuffer &aBuffer, const ReceivedLayout &aLayout)
{
    auto &d = BufferAccess::Of(aBuffer);
    // The parts' memory is laid out anew: not while a view is being made.
    MemoryTurn turn(&d.mMemoryTurn);
    // The layout replaces everything earlier: payload type, image description, raw length and
    // chunk list. Chunk space inside the data is forgotten; separate chunk space is kept.
    d.mPayloadType = aLayout.payloadType;
    auto &image = BufferAccess::Of(*d.mImage);
    image.Clear();
    d.mRawLength = 0;
    d.mChunks.clear();
    if (d.mChunkInData) {
        d.mChunkOffset = d.mChunkCapacity = d.mChunkUsed = 0;
        d.mChunkInData = false;
    }
    uint32_t payload = 0;
    switch (aLayout.payloadType) {
    case ZuPayloadTypeImage:
    case ZuPayloadTypeExtendedChunkData: {
        // Lines whose padding ends inside a pixel cannot be described: no
        // view rather than one whose lines are not where the data has them.
        const tarn::ImageGeometry &g = aLayout.image;
        const ZuPixelType pixel = ZuPixelType(g.pixelFormat);
        uint16_t padding = 0;
        if (!tarn::PaddingInPixels(g.paddingX, pixel, padding)) break;
        // When the image does not fit, payload stays 0, so chunks are then looked for from the
        // start of the memory.
        if (image.DescribeInPlace(g.sizeX, g.sizeY, pixel, padding, g.paddingY, g.offsetX, g.offsetY))
            payload = image.mImageSize;
        break;
    }
    case ZuPayloadTypeRawData:
    case ZuPayloadTypeFile:
        // Clamped to the memory: a layout claiming 5000 bytes in a 4096-byte buffer gives a raw
        // length of 4096.
        d.mRawLength = std::min(aLayout.dataLength, d.mSize);
        payload = d.mRawLength;
        break;
    default:
        break;
    }
    // Multi-part sections share the data block. Any other payload type empties the container, so
    // no sections from an earlier block stay.
    if (aLayout.payloadType == ZuPayloadTypeMultiPart)
        ZuMultiPartReceived(*d.mMultiPart, d.mData, d.mData ? d.mSize : 0, aLayout.parts, aLayout.partCount);
    else
        d.mMultiPart->Reset();
    // Chunks follow the payload in the same memory.
    if (d.mData && aLayout.chunkLength && payload <= d.mSize && aLayout.chunkLength <= d.mSize - payload) {
        // The test compares against mSize - payload, so no sum can overflow. For example, with
        // size 4096 and payload 4000, 64 chunk bytes fit (96 are left) but 100 do not.
        d.mChunkInData = true;
        d.mChunkOffset = payload;
        d.mChunkCapacity = d.mChunkUsed = aLayout.chunkLength;
        d.mChunkLayoutID = aLayout.chunkLayoutID;
        // The answer is not used: when the parse stops early, the chunks found back from the end
        // are still kept.
        d.ParseChunks();
    } else if (aLayout.payloadType == ZuPayloadTypeChunkData && d.mData) {
        d.mChunkInData = true;
        d.mChunkOffset = 0;
        d.mChunkCapacity = d.mSize;
        d.mChunkUsed = std::min(aLayout.chunkLength ? aLayout.chunkLength : d.mFill.acquiredSize, d.mSize);
        d.mChunkLayoutID = aLayout.chunkLayoutID;
        d.ParseChunks();
    }
}

void BufferBinding::LimitNextAttach(ZuBuffer &aBuffer, uint64_t aBytes) { BufferAccess::Of(aBuffer).mAttachLimit = aBytes; }

ZuBuffer *BufferBinding::BufferOf(const ZuRawData &aView) { return BufferAccess::OwnerOf(aView); }
ZuBuffer *BufferBinding::BufferOf(const ZuChunkData &aView) { return BufferAccess::OwnerOf(aView); }

} // namespace tarn

// ---- Memory ------------------------------------------------------------

bool ZuBuffer::Impl::IsHeld(const ZuBuffer *aBuffer)
{
    // Takes only the hold table's lock. A Change holds the memory turn while calling this, which
    // is the same turn-then-table order that HoldMemory uses.
    std::lock_guard<std::mutex> guard(tarn::HeldLock());
    return tarn::HeldBuffers().count(aBuffer) != 0;
}

ZuResult ZuBuffer::Impl::Held()
{
    return ZuResult(ZU_STATE_ERROR, ZuString("the buffer is queued: its memory stays as it is until it is handed back"));
}

bool ZuBuffer::Impl::ReleaseData()
{
    Change change(*this);
    if (change)
        ReleaseDataNow();
    // Tells Free whether the release happened, so the image is cleared only then.
    return bool(change);
}

void ZuBuffer::Impl::ReleaseDataNow()
{
    // The image describes the memory: whatever replaces or frees the memory
    // ends the description, so that no view of a stale one can be made.
    tarn::BufferAccess::Of(*mImage).Clear();
    // Drops this buffer's share only. A view holding a share keeps the block alive, and attached
    // memory with no offered owner is not freed by this.
    mData.reset();
    mSize = 0;
    mAttached = false;
    mRawLength = 0;
    // Chunk state is cleared only when the chunks lay in this memory; separate chunk space and its
    // chunks stay.
    if (mChunkInData) {
        mChunkInData = false;
        mChunkOffset = mChunkCapacity = mChunkUsed = 0;
        mChunks.clear();
    }
}

void ZuBuffer::Impl::ReleaseChunkSpace()
{
    // The separate block is reset in every case, but chunk bookkeeping survives when chunks lie in
    // the data, since it still describes that memory.
    mChunkBlock.reset();
    if (!mChunkInData) {
        mChunkOffset = mChunkCapacity = mChunkUsed = 0;
        mChunks.clear();
    }
}

ZuResult ZuBuffer::Impl::AllocData(uint64_t aSize, uint32_t aChunkOffset, uint32_t aChunkLength)
{
    if (aSize == 0)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("memory of 0 bytes"));
    // mSize is 32 bits wide, so 0x100000000 bytes or more is refused.
    if (aSize > UINT32_MAX)
        return ZuResult(ZU_ERR_OVERFLOW, ZuString("a buffer holds less than 4 GiB"));
    Change change(*this);
    if (!change)
        return Held();
    // Allocated before anything is released, so on failure the old memory stays.
    Block block = NewBlock(aSize);
    if (!block)
        return ZuResult(ZU_NOT_ENOUGH_MEMORY);
    ReleaseDataNow();
    // Chunk space in the data replaces separate chunk space; with no chunk length, separate space
    // stays. Example: AllocData(1064, 1000, 64) gives 1000 payload bytes followed by 64 bytes of
    // chunk space.
    if (aChunkLength)
        ReleaseChunkSpace();
    mData = block;
    mSize = uint32_t(aSize);
    if (aChunkLength) {
        mChunkInData = true;
        mChunkOffset = aChunkOffset;
        // mChunkUsed is already 0 here: ReleaseDataNow cleared it when chunks were in the data,
        // and ReleaseChunkSpace cleared it otherwise.
        mChunkCapacity = aChunkLength;
    }
    return ZuResult();
}

ZuResult ZuBuffer::Impl::AttachData(void *aPointer, uint64_t aSize, uint32_t aChunkOffset, uint32_t aChunkLength,
                              uint32_t aChunkUsed)
{
    // Read and reset first, so the limit applies to this one attach whether or not it succeeds; 0
    // means no limit.
    uint64_t limit = mAttachLimit;
    mAttachLimit = 0;
    if (limit && aSize > limit)
        return ZuResult(ZU_BUFFER_TOO_SMALL, ZuString("the memory is smaller than what it is to hold"));
    if (!aPointer || aSize == 0)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("no memory to attach"));
    if (aSize > UINT32_MAX)
        return ZuResult(ZU_ERR_OVERFLOW, ZuString("a buffer holds less than 4 GiB"));
    Change change(*this);
    if (!change)
        return Held();
    ReleaseDataNow();
    if (aChunkLength)
        ReleaseChunkSpace();
    // Owned by what the binding offered for this exact pointer; otherwise a no-op deleter leaves
    // ownership with the caller.
    mData = Attached(aPointer);
    mSize = uint32_t(aSize);
    mAttached = true;
    if (aChunkLength) {
        mChunkInData = true;
        mChunkOffset = aChunkOffset;
        mChunkCapacity = aChunkLength;
        // Clamped to the space: 80 used bytes in a 64-byte space are taken as 64.
        mChunkUsed = std::min(aChunkUsed, aChunkLength);
    }
    return ZuResult();
}

uint8_t *ZuBuffer::Impl::DetachData()
{
    Change change(*this);
    if (!change || !IsAttached())
        return nullptr;
    // Taken before the release, which resets mData.
    uint8_t *memory = mData.get();
    ReleaseDataNow();
    return memory;
}

tarn::MemoryShare ZuBuffer::Impl::ShareMemory(const void *aPointer) const
{
    const uint8_t *at = static_cast<const uint8_t *>(aPointer);
    if (Holds(mData, mSize, aPointer))
        return tarn::MemoryShare{mData, uint64_t(mData.get() + mSize - at)};
    if (Holds(mChunkBlock, mChunkCapacity, aPointer))
        return tarn::MemoryShare{mChunkBlock, uint64_t(mChunkBlock.get() + mChunkCapacity - at)};
    // A pointer outside both blocks gets an empty share.
    return tarn::MemoryShare();
}

ZuBuffer::Impl::Block ZuBuffer::Impl::Attached(void *aPointer) const
{
    uint8_t *memory = static_cast<uint8_t *>(aPointer);
    std::lock_guard<std::mutex> guard(mOfferLock);
    for (const auto &offer : mOffers)
        if (offer.first == aPointer) return Block(offer.second, memory);
    return Block(memory, [](uint8_t *) {});
}

// ---- Chunks --------------------------------------------------------------

uint8_t *ZuBuffer::Impl::ChunkBase() const
{
    // Chunks in the data start mChunkOffset bytes into it; this answers null once the data is
    // gone.
    if (mChunkInData)
        return mData ? mData.get() + mChunkOffset : nullptr;
    return mChunkBlock.get();
}

bool ZuBuffer::Impl::ParseChunks()
{
    // The layout is read from the end: each trailer tells how far back its
    // data begins.
    mChunks.clear();
    const uint8_t *base = ChunkBase();
    // With no chunk space, the layout is consistent only if nothing is marked used.
    if (!base)
        return mChunkUsed == 0;
    uint32_t end = mChunkUsed;
    std::vector<Chunk> found;
    // Example: 20 used bytes hold 4 data bytes, a trailer (id 7, size 4), then a trailer (id 9,
    // size 0). From end 20, the trailer at 12 gives id 9, size 0 and offset 12. From end 12, the
    // trailer at 4 gives id 7, size 4 and offset 0. The parse ends at 0 and answers true.
    while (end >= kTrailerSize) {
        uint32_t id = GetBigEndian(base + end - kTrailerSize);
        uint32_t size = GetBigEndian(base + end - 4);
        // A size reaching before the start ends the parse; the chunks found so far stay, and false
        // is answered.
        if (size > end - kTrailerSize)
            break;
        uint32_t offset = end - kTrailerSize - size;
        found.push_back(Chunk{id, offset, size});
        end = offset;
    }
    // Found last to first and stored first to last, the same order AddChunk appends in.
    mChunks.assign(found.rbegin(), found.rend());
    // True only when the trailers account for every used byte; fewer than 8 bytes left over at the
    // front also give false.
    return end == 0;
}

void ZuBuffer::ResetChunks()
{
    // Only the bookkeeping is reset: the chunk bytes stay in memory until the next AddChunk
    // overwrites them.
    mImpl->mChunkUsed = 0;
    mImpl->mChunks.clear();
}

ZuResult ZuBuffer::AddChunk(uint32_t aID, const uint8_t *aData, uint32_t aLength)
{
    uint8_t *base = mImpl->ChunkBase();
    if (!base)
        return ZuResult(ZU_STATE_ERROR, ZuString("the buffer has no chunk space"));
    if (aLength && !aData)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("no chunk data"));
    // Summed in 64 bits so the sum cannot wrap. With capacity 64 and 40 bytes used, a 16-byte
    // chunk fits exactly (64), but a 17-byte one does not.
    if (uint64_t(mImpl->mChunkUsed) + aLength + kTrailerSize > mImpl->mChunkCapacity)
        return ZuResult(ZU_BUFFER_TOO_SMALL, ZuString("the chunk does not fit the chunk space"));
    if (aLength)
        std::memcpy(base + mImpl->mChunkUsed, aData, aLength);
    // The trailer goes right after the data, id first, as ParseChunks reads it back.
    PutBigEndian(base + mImpl->mChunkUsed + aLength, aID);
    PutBigEndian(base + mImpl->mChunkUsed + aLength + 4, aLength);
    // Records the offset of the data, not of the trailer, just as ParseChunks does.
    mImpl->mChunks.push_back(Impl::Chunk{aID, mImpl->mChunkUsed, aLength});
    mImpl->mChunkUsed += aLength + kTrailerSize;
    return ZuResult();
}

void ZuBuffer::SetChunkLayoutID(uint32_t aChunkLayoutID) { mImpl->mChunkLayoutID = aChunkLayoutID; }
bool ZuBuffer::HasChunks() const { return !mImpl->mChunks.empty(); }
uint32_t ZuBuffer::GetChunkCount() { return uint32_t(mImpl->mChunks.size()); }

ZuResult ZuBuffer::GetChunkIDByIndex(uint32_t aIndex, uint32_t &aID)
{
    if (aIndex >= mImpl->mChunks.size())
        return ZuResult(ZU_NOT_FOUND, ZuString("no chunk at that index"));
    aID = mImpl->mChunks[aIndex].id;
    return ZuResult();
}

uint32_t ZuBuffer::GetChunkSizeByIndex(uint32_t aIndex)
{
    // An unknown index answers 0, just as an existing chunk of 0 bytes does.
    return aIndex < mImpl->mChunks.size() ? mImpl->mChunks[aIndex].size : 0;
}

uint32_t ZuBuffer::GetChunkSizeByID(uint32_t aID)
{
    // With duplicate ids, the first chunk in layout order answers.
    for (const Impl::Chunk &chunk : mImpl->mChunks)
        if (chunk.id == aID)
            return chunk.size;
    return 0;
}

uint8_t *ZuBuffer::GetChunkRawDataByIndex(uint32_t aIndex)
{
    uint8_t *base = mImpl->ChunkBase();
    // Points into the chunk space, so the pointer is only as lasting as that memory.
    return (base && aIndex < mImpl->mChunks.size()) ? base + mImpl->mChunks[aIndex].offset : nullptr;
}

uint8_t *ZuBuffer::GetChunkRawDataByID(uint32_t aID)
{
    uint8_t *base = mImpl->ChunkBase();
    if (!base)
        return nullptr;
    // With duplicate ids, the first chunk in layout order answers here too.
    for (const Impl::Chunk &chunk : mImpl->mChunks)
        if (chunk.id == aID)
            return base + chunk.offset;
    return nullptr;
}

uint32_t ZuBuffer::GetChunkLayoutID() { return mImpl->mChunkLayoutID; }
uint32_t ZuBuffer::GetChunkDataSize() const { return mImpl->mChunkUsed; }
uint32_t ZuBuffer::GetChunkDataCapacity() const { return mImpl->mChunkCapacity; }
