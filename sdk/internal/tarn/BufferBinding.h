#ifndef TARN_BUFFER_BINDING_H
#define TARN_BUFFER_BINDING_H

// What the bindings need of payload memory beyond the public API: a NumPy
// view holds a share of the memory block its pointer lies in, so the
// memory outlives its buffer, a Free, a Detach or a new container layout
// for as long as the view needs it; an array given to an attach is tied to
// the memory it became. Included only inside the bindings' %{ %} blocks.
//
// A view is made in its memory's turn (MemoryTurn): the getter that gives
// its pointer, what shapes it and the share of its block are read at one
// moment, so that a re-allocation or a free on another thread gives the
// buffer new memory and leaves the old block to the view, never a pointer
// into memory that went meanwhile.

#include "ZuBuffer.h"
#include "ZuRawData.h"
#include "ZuGenDC.h"
#include "ZuMultiPartContainer.h"

#include <memory>
#include <mutex>

namespace tarn {

// What a view of memory keeps: the block its pointer lies in, and how many
// bytes from the pointer on belong to it (to the end of the block, or of
// the part that holds the pointer): no view reaches past them, whatever
// shape its owner describes. No block and 0 bytes when nothing holds the
// pointer.
struct MemoryShare {
    std::shared_ptr<void> block;
    uint64_t bytes = 0;
};

// Holds off, for as long as it lives, every change of where a buffer's
// memory lies (its own and its parts': an allocation, attachment, detach,
// release or reset, and what a receiver lays out in it) and, for a GenDC
// container, of its layout. Taken again on the same thread it nests, so
// that an operation that changes the memory may run inside it. Never
// waited for with the interpreter lock held: a change that lets go of an
// attached array takes that lock.
class MemoryTurn
{
public:
    MemoryTurn() = default;
    explicit MemoryTurn(std::recursive_mutex *aFirst, std::recursive_mutex *aSecond = nullptr)
    {
        if (aFirst) mFirst = std::unique_lock<std::recursive_mutex>(*aFirst);
        if (aSecond) mSecond = std::unique_lock<std::recursive_mutex>(*aSecond);
    }

private:
    std::unique_lock<std::recursive_mutex> mFirst, mSecond;
};

struct ZU_API BufferBinding {
    typedef std::shared_ptr<uint8_t> Block;

    // The lock of a buffer's turn (null for no buffer): MemoryTurn(TurnOf(b)).
    static std::recursive_mutex *TurnOf(const ZuBuffer *aBuffer);

    // The block (payload or chunk space) that holds a pointer, and the
    // bytes from it to the block's end; nothing when no block of the buffer
    // holds it. Takes the buffer's turn.
    static MemoryShare ShareMemory(const ZuBuffer &aBuffer, const void *aPointer);

    // An attach of aPointer that the binding is about to make is owned by
    // aOwner from the moment it is attached, until the buffer and every
    // share of the block let it go (so that no view made meanwhile shares
    // memory nothing keeps). Offered before the call, withdrawn after it,
    // whether or not it was taken; a buffer's attach and a multi-part
    // container's AttachPart take it.
    static void OfferAttachment(ZuBuffer &aBuffer, const void *aPointer, std::shared_ptr<void> aOwner);
    static void WithdrawAttachment(ZuBuffer &aBuffer, const void *aPointer);

    // Makes the buffer's next attach refuse to take more than aBytes from
    // its pointer (ZU_BUFFER_TOO_SMALL): a caller that knows how much memory
    // stands behind the pointer sets it just before the attach. 0 lifts the
    // limit; the next attach lifts it in any case.
    static void LimitNextAttach(ZuBuffer &aBuffer, uint64_t aBytes);

    // The buffer whose memory a raw-data or chunk-data view works on.
    static ZuBuffer *BufferOf(const ZuRawData &aView);
    static ZuBuffer *BufferOf(const ZuChunkData &aView);
};

} // namespace tarn

/// Returns a share of the part memory that holds aPointer and the bytes of
/// the part from it on, for an object of a multi-part container (a section
/// or one of its typed views); nothing for any other object or pointer.
/// While shared, the memory outlives the part.
ZU_API tarn::MemoryShare ZuMultiPartShareMemory(const IZuMultiPartSection *aObject, const void *aPointer);
ZU_API tarn::MemoryShare ZuMultiPartShareMemory(const IZuImage *aObject, const void *aPointer);
ZU_API tarn::MemoryShare ZuMultiPartShareMemory(const IZuImageJPEG *aObject, const void *aPointer);
ZU_API tarn::MemoryShare ZuMultiPartShareMemory(const IZuChunkData *aObject, const void *aPointer);

/// The buffer whose multi-part container is, or holds, the object (the
/// container, a section or one of its typed views), whose turn is the part
/// memory's and which takes the offer of an attach; null for any other
/// object.
ZU_API ZuBuffer *ZuMultiPartBufferOf(const IZuMultiPartContainerReader *aObject);
ZU_API ZuBuffer *ZuMultiPartBufferOf(const IZuMultiPartSection *aObject);
ZU_API ZuBuffer *ZuMultiPartBufferOf(const IZuImage *aObject);
ZU_API ZuBuffer *ZuMultiPartBufferOf(const IZuImageJPEG *aObject);
ZU_API ZuBuffer *ZuMultiPartBufferOf(const IZuChunkData *aObject);

/// Returns a share of the memory block that holds aPointer, taken from the
/// container that aObject belongs to, and the bytes of the block from it on;
/// nothing when there is none. A holder of the share keeps the bytes
/// readable after the container moved on.
ZU_API tarn::MemoryShare ZuGenDCShareMemory(const IZuGenericDataContainer *aObject, const void *aPointer);
ZU_API tarn::MemoryShare ZuGenDCShareMemory(const IZuGenericDataComponent *aObject, const void *aPointer);
ZU_API tarn::MemoryShare ZuGenDCShareMemory(const IZuGenericDataPart *aObject, const void *aPointer);
ZU_API tarn::MemoryShare ZuGenDCShareMemory(const IZuGenDCImage *aObject, const void *aPointer);
ZU_API tarn::MemoryShare ZuGenDCShareMemory(const IZuGenDCChunkData *aObject, const void *aPointer);

/// The turn of the container that aObject belongs to: its layout's, and
/// the memory's of the buffer that holds it; nothing for another object.
ZU_API tarn::MemoryTurn ZuGenDCTurn(const IZuGenericDataContainer *aObject);
ZU_API tarn::MemoryTurn ZuGenDCTurn(const IZuGenericDataComponent *aObject);
ZU_API tarn::MemoryTurn ZuGenDCTurn(const IZuGenericDataPart *aObject);
ZU_API tarn::MemoryTurn ZuGenDCTurn(const IZuGenDCImage *aObject);
ZU_API tarn::MemoryTurn ZuGenDCTurn(const IZuGenDCChunkData *aObject);

/// Returns the part's mutable header when at least aBytes of it lie within
/// both its HeaderSize and the container, else null: a header record of
/// aBytes laid over it can then neither read nor write past the header.
ZU_API GenDCPartHeader *ZuGenDCPartHeaderView(IZuGenericDataPart *aPart, uint64_t aBytes);

#endif
