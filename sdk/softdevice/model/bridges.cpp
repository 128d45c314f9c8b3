/*
 * Models two register-mapped bridges on a RegisterSpace. The first is a serial loopback: bytes a
 * controller commits from a port's TX window are queued and read back through the same port's RX
 * window. The second is a firmware window that gathers an image in ordered chunks, checks its size
 * and zlib CRC-32, then installs it and reports its version text. Layout installs lambdas that
 * capture this, and some also capture the space, so both must outlive the registers. Every access
 * to FIFO or image state takes mLock, but the install callback runs after the lock is released.
 */
#include "softdevice/model/bridges.h"

#include "gev/bridge.h"

#include <zlib.h>

#include <algorithm>

namespace tarn {
namespace softdevice {

namespace sb = bridge::serial;
namespace fw = bridge::firmware;

namespace {
uint16_t Accepted()
{
    return kStatusSuccess;
}
} // namespace

// ---- Serial loopback

void SerialLoopback::Layout(RegisterSpace &aSpace)
{
    std::lock_guard<std::mutex> lock(mLock);
    for (uint32_t p = 0; p < sb::Ports; ++p) {
        // Laying out again empties each port's FIFO, so any bytes still pending are lost.
        mFifo[p].clear();
        const uint32_t b = sb::PortBase(p);
        aSpace.AddRegister(b + sb::Magic, [] { return sb::MagicValue; });
        aSpace.AddRegister(b + sb::RxAvailable, [this, p] {
            std::lock_guard<std::mutex> l(mLock);
            return uint32_t(mFifo[p].size());
        });
        aSpace.AddRegister(b + sb::TxFree, [this, p] {
            std::lock_guard<std::mutex> l(mLock);
            // This cannot underflow: only Commit grows a FIFO, and it refuses anything past
            // kFifoSize.
            return uint32_t(kFifoSize - mFifo[p].size());
        });
        // This register has no reader. Only the flush bit acts; any other bits are accepted and
        // ignored.
        aSpace.AddRegister(b + sb::Control, nullptr, [this, p](uint32_t v) {
            if (v & sb::ControlFlush) {
                std::lock_guard<std::mutex> l(mLock);
                mFifo[p].clear();
            }
            return Accepted();
        });
        // The space is captured by reference, so it must outlive these registers.
        aSpace.AddRegister(b + sb::TxCommit, nullptr, [this, &aSpace, p](uint32_t v) { return Commit(aSpace, p, v); });
        aSpace.AddRegister(b + sb::RxTake, nullptr, [this, p](uint32_t v) { return Take(p, v); });
        // The controller fills this block first; its bytes enter the FIFO only when a count is
        // written to TxCommit.
        aSpace.AddBlock(b + sb::TxWindow, sb::WindowSize, true);
        // The block is computed on each read and does not consume bytes; RxTake does that. For
        // example, with 3 bytes pending, reading 5 at offset 1 gives bytes 1 and 2, then three
        // zeros.
        aSpace.AddDynamicBlock(b + sb::RxWindow, sb::WindowSize, [this, p](uint32_t aOffset, uint32_t aCount, uint8_t *aOut) {
            std::lock_guard<std::mutex> l(mLock);
            const std::deque<uint8_t> &f = mFifo[p];
            for (uint32_t k = 0; k < aCount; ++k) aOut[k] = aOffset + k < f.size() ? f[aOffset + k] : 0;
        });
    }
}

// The window is copied before mLock is taken. A count is refused whole if it is larger than the
// window, the FIFO's free space or the copied block, so nothing is ever appended partly.
uint16_t SerialLoopback::Commit(RegisterSpace &aSpace, uint32_t aPort, uint32_t aCount)
{
    if (aCount > sb::WindowSize) return kStatusInvalidParameter;
    const std::vector<uint8_t> window = aSpace.Block(sb::PortBase(aPort) + sb::TxWindow);
    std::lock_guard<std::mutex> lock(mLock);
    std::deque<uint8_t> &f = mFifo[aPort];
    if (aCount > kFifoSize - f.size() || aCount > window.size()) return kStatusInvalidParameter;
    f.insert(f.end(), window.begin(), window.begin() + aCount);
    return Accepted();
}

// Drops the aCount oldest bytes. A count above what is pending is refused and nothing is dropped;
// a count of zero is accepted and does nothing.
uint16_t SerialLoopback::Take(uint32_t aPort, uint32_t aCount)
{
    std::lock_guard<std::mutex> lock(mLock);
    std::deque<uint8_t> &f = mFifo[aPort];
    if (aCount > f.size()) return kStatusInvalidParameter;
    f.erase(f.begin(), f.begin() + aCount);
    return Accepted();
}

size_t SerialLoopback::Pending(uint32_t aPort) const
{
    std::lock_guard<std::mutex> lock(mLock);
    // A port outside the range reads 0 rather than indexing past mFifo.
    return aPort < sb::Ports ? mFifo[aPort].size() : 0;
}

// ---- Firmware window

void FirmwareWindow::Layout(RegisterSpace &aSpace, std::function<void(const std::string &)> aInstall)
{
    // Resets the upload to idle and drops any partial image; the last installed image is kept.
    std::lock_guard<std::mutex> lock(mLock);
    mInstall = std::move(aInstall);
    mStatus = fw::StatusIdle;
    mImage.clear();
    const uint32_t b = fw::Base;
    aSpace.AddRegister(b + fw::Magic, [] { return fw::MagicValue; });
    aSpace.AddRegister(b + fw::Capacity, [] { return kCapacity; });
    aSpace.AddRegister(b + fw::Control, nullptr, [this, &aSpace](uint32_t v) { return Control(aSpace, v); });
    aSpace.AddRegister(b + fw::Status, [this] {
        std::lock_guard<std::mutex> l(mLock);
        return mStatus;
    });
    // Size, Crc and ChunkOffset are plain values the controller writes. They are read through
    // these handles only when Control or Chunk runs, so Size must be set before Begin and Crc
    // before Commit.
    mSize = aSpace.AddValue(b + fw::Size, 0, true);
    mCrc = aSpace.AddValue(b + fw::Crc, 0, true);
    mOffset = aSpace.AddValue(b + fw::ChunkOffset, 0, true);
    aSpace.AddRegister(b + fw::ChunkLength, nullptr, [this, &aSpace](uint32_t v) { return Chunk(aSpace, v); });
    aSpace.AddBlock(b + fw::Version, fw::VersionSize, true);
    aSpace.AddBlock(b + fw::Window, fw::WindowSize, true);
}

// The expected order is: Size, then Begin, then chunks in order, then Crc and Version, then
// Commit. Abort returns the upload to idle from any state.
uint16_t FirmwareWindow::Control(RegisterSpace &aSpace, uint32_t aCommand)
{
    std::string version;
    {
        std::lock_guard<std::mutex> lock(mLock);
        switch (aCommand) {
        case fw::ControlBegin:
            mImage.clear();
            // After an oversize Begin the status is not Receiving, so every later chunk and Commit
            // fails until a Begin succeeds.
            if (*mSize > kCapacity) {
                mStatus = fw::StatusBadSize;
                return kStatusInvalidParameter;
            }
            mImage.reserve(*mSize);
            mStatus = fw::StatusReceiving;
            return Accepted();
        case fw::ControlAbort:
            mImage.clear();
            mStatus = fw::StatusIdle;
            return Accepted();
        case fw::ControlCommit:
            break;
        default:
            return kStatusInvalidParameter;
        }
        if (mStatus != fw::StatusReceiving) {
            mStatus = fw::StatusBadChunk;
            return kStatusInvalidParameter;
        }
        // For example, with Size 1000 and only 600 bytes received, Commit reports BadSize, and a
        // new Begin is needed.
        if (mImage.size() != *mSize) {
            mStatus = fw::StatusBadSize;
            return kStatusInvalidParameter;
        }
        // This is the standard zlib CRC-32 with its initial seed, compared as 32 bits.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), mImage.data(), uInt(mImage.size()));
        if (uint32_t(crc) != *mCrc) {
            mStatus = fw::StatusBadCrc;
            return kStatusInvalidParameter;
        }
        const std::vector<uint8_t> text = aSpace.Block(fw::Base + fw::Version);
        // The version is the block's text up to its first NUL, or the whole block when it has
        // none.
        version.assign(text.begin(), std::find(text.begin(), text.end(), uint8_t(0)));
        // The swap installs the image without a copy. The old installed image lands in mImage and
        // is discarded.
        mInstalled.swap(mImage);
        mImage.clear();
        mStatus = fw::StatusInstalled;
    }
    // Outside the lock: the identity hands the change on to the registers.
    if (mInstall) mInstall(version);
    return Accepted();
}

uint16_t FirmwareWindow::Chunk(RegisterSpace &aSpace, uint32_t aLength)
{
    const std::vector<uint8_t> window = aSpace.Block(fw::Base + fw::Window);
    std::lock_guard<std::mutex> lock(mLock);
    // The sum is computed in 64 bits so that a large offset plus a length cannot wrap past Size.
    // For example, 0xFFFFFF00 + 0x200 would wrap in 32 bits.
    const uint64_t end = uint64_t(*mOffset) + aLength;
    // Chunks must be contiguous. After two 256-byte chunks the offset must be 512, and with Size
    // 600 a 100-byte chunk ending at 612 is refused. BadChunk then blocks later chunks and Commit
    // until the next Begin.
    if (mStatus != fw::StatusReceiving || *mOffset != mImage.size() || aLength > window.size() || end > *mSize) {
        mStatus = fw::StatusBadChunk;
        return kStatusInvalidParameter;
    }
    mImage.insert(mImage.end(), window.begin(), window.begin() + aLength);
    return Accepted();
}

std::vector<uint8_t> FirmwareWindow::Installed() const
{
    std::lock_guard<std::mutex> lock(mLock);
    // Returns a copy taken under the lock.
    return mInstalled;
}

} // namespace softdevice
} // namespace tarn
