/*
 * Runs GVCP control requests against one device, one at a time. Each public request checks its
 * arguments, takes mLock, encodes a command and passes it to Transact. Transact fills an exchange
 * request with the tries and time-outs from the shared ClientSettings, waits in mExchange.Ask and
 * turns the outcome or status into a ZuResult. Memory transfers go as packet-sized chunks, each
 * its own locked request. Open must succeed before requests get through. Close and Interrupt halt
 * the exchange before taking mLock, so a waiting request is ended rather than waited on.
 */
#include "GvcpClient.h"

#include "tarn/Interrupts.h"

#include <algorithm>

namespace tarn {
namespace device {

namespace {

// One past the highest 32-bit device address, held in 64 bits so CheckRange can compare address
// plus count without wrapping.
constexpr uint64_t kAddressSpace = uint64_t(1) << 32;
// Each register write carries an address and a value, 8 bytes, so the payload limit gives the 67
// writes per packet named in WriteRegisters' error.
constexpr size_t kWritesPerPacket = gvcp::kMaxPayload / 8;

} // namespace

// INVALID_ADDRESS and BAD_ALIGNMENT both become ZU_INVALID_PARAMETER; WRITE_PROTECT, ACCESS_DENIED
// and any unlisted status keep ZU_GENERIC_ERROR, and unlisted ones are named just "an error".
ZuResult ResultOfStatus(uint16_t aStatus, const std::string &aWhat)
{
    const char *name = "an error";
    uint32_t code = ZU_GENERIC_ERROR;
    switch (aStatus) {
    case gvcp::STATUS_NOT_IMPLEMENTED: name = "NOT_IMPLEMENTED"; code = ZU_NOT_IMPLEMENTED; break;
    case gvcp::STATUS_INVALID_PARAMETER: name = "INVALID_PARAMETER"; code = ZU_INVALID_PARAMETER; break;
    case gvcp::STATUS_INVALID_ADDRESS: name = "INVALID_ADDRESS"; code = ZU_INVALID_PARAMETER; break;
    case gvcp::STATUS_WRITE_PROTECT: name = "WRITE_PROTECT"; break;
    case gvcp::STATUS_BAD_ALIGNMENT: name = "BAD_ALIGNMENT"; code = ZU_INVALID_PARAMETER; break;
    case gvcp::STATUS_ACCESS_DENIED: name = "ACCESS_DENIED"; break;
    case gvcp::STATUS_BUSY: name = "BUSY"; code = ZU_BUSY; break;
    default: break;
    }
    return ZuResult(code, ZuString(aWhat + ": the device answered " + name));
}

GvcpClient::GvcpClient(std::shared_ptr<ClientSettings> aSettings) : mSettings(std::move(aSettings))
{
    // The exchange starts halted so no request gets through before Open resumes it.
    mExchange.Halt();  // closed until opened
}

GvcpClient::~GvcpClient()
{
    // Close runs its body once, so closing here after an explicit Close does nothing more.
    Close();
}

ZuResult GvcpClient::Open(uint32_t aDeviceIp, uint16_t aPort)
{
    std::lock_guard<std::mutex> lock(mLock);
    // The local address is the one routing toward the device; 0 means there is none, and nothing
    // has been changed yet.
    mLocalIp = net::LocalAddressToward(aDeviceIp);
    if (!mLocalIp) return ZuResult(ZU_NETWORK_ERROR, ZuString("no route to " + gvcp::FormatIPv4(aDeviceIp)));
    if (!mExchange.Valid()) return ZuResult(ZU_THREAD_ERROR, ZuString("no wake-up descriptor for the control channel"));
    // Clearing first drops a channel left from an earlier Open before the new one is added: a
    // local socket on an ephemeral port, aimed at the device's endpoint.
    mExchange.Clear();
    std::string error;
    if (!mExchange.Add({{mLocalIp, 0}, {{aDeviceIp, aPort}}}, &error)) return ZuResult(ZU_NETWORK_ERROR, ZuString(error));
    mDevice = {aDeviceIp, aPort};
    // Only once the channel is in place is the exchange resumed and the client marked open; any
    // failure above leaves it halted and closed.
    mExchange.Resume();
    mClosed = false;
    return ZuResult();
}

void GvcpClient::Close()
{
    // The exchange makes only the first caller go on, however many threads call Close at once.
    if (mClosed.exchange(true)) return;
    // Halting before taking mLock matters: a request in Transact holds mLock while it waits, so
    // the halt ends that wait and lets the lock be taken here.
    mExchange.Halt();  // ends a wait in progress
    std::lock_guard<std::mutex> lock(mLock);
    mExchange.Clear();
}

void GvcpClient::Interrupt()
{
    // Takes no lock, so it reaches a request that is waiting under mLock.
    mExchange.Halt();
}

void GvcpClient::Resume()
{
    // Once the request that was ended has returned. A stop no wait took
    // costs the next wait one more turn, no more.
    std::lock_guard<std::mutex> lock(mLock);
    // Taking mLock makes this wait until the interrupted request has left; a closed client stays
    // halted, so Resume cannot reopen it.
    if (!mClosed) mExchange.Resume();
}

ZuResult GvcpClient::UseTcp(uint16_t aPort)
{
    std::lock_guard<std::mutex> lock(mLock);
    std::string error;
    // The connect waits at most one answer time-out; on failure the exchange stays on UDP and its
    // error text is returned.
    if (!mExchange.UseTcp({mDevice.ip, aPort}, int(AnswerTimeout().count()), &error))
        return ZuResult(ZU_NETWORK_ERROR, ZuString(error));
    return ZuResult();
}

void GvcpClient::UseUdp()
{
    std::lock_guard<std::mutex> lock(mLock);
    mExchange.UseUdp();
}

bool GvcpClient::OnTcp() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mExchange.OnTcp();
}

Clock::time_point GvcpClient::LastAnswer() const
{
    return mExchange.LastAnswer();
}

std::chrono::milliseconds GvcpClient::AnswerTimeout() const
{
    // A setting of 0 becomes 1 ms, so no wait has zero length.
    return std::chrono::milliseconds(std::max<uint32_t>(1, mSettings->answerTimeoutMs));
}

Clock::time_point GvcpClient::UnextendedDeadline() const
{
    return UnextendedDeadline(Clock::now());
}

Clock::time_point GvcpClient::UnextendedDeadline(Clock::time_point aFrom) const
{
    // Every try gets a full answer time-out: with 500 ms and 3 retries the request ends 2000 ms
    // after aFrom.
    return aFrom + AnswerTimeout() * (uint64_t(mSettings->retries) + 1);
}

ZuResult GvcpClient::Transact(gvcp::Bytes aPacket, uint16_t aAnswer, const char *aWhat,
                              gvcp::Ack &aAck, std::optional<Clock::time_point> aDeadline)
{
    gvcpclient::Exchange::Request request;
    request.packet = std::move(aPacket);
    request.answer = aAnswer;
    request.retries = mSettings->retries;
    request.wait = AnswerTimeout();
    request.deadline = aDeadline;
    // However often the device asks for more time, the request ends by
    // then; a device that never does gets every try in full, even when this
    // thread was kept from running for a while between tries.
    const auto now = Clock::now();
    // With the defaults, 10000 ms against 500 ms times 4 tries, the limit is now plus 10 s; with
    // CommandTimeout set to 1000 ms, the tries' 2000 ms win instead.
    request.pendingLimit = std::max(now + std::chrono::milliseconds(mSettings->commandTimeoutMs), UnextendedDeadline(now));
    // A caller's deadline caps the limit, so a heartbeat never waits past its own deadline even
    // when the device asks for more time.
    if (aDeadline) request.pendingLimit = std::min(*request.pendingLimit, *aDeadline);
    const auto outcome = mExchange.Ask(std::move(request), [&](const gvcpclient::Exchange::Answer &aAnswered) {
        // The answer's acknowledge is copied out for the status check below and for the caller's
        // decoding.
        aAck = aAnswered.ack;
        return true;
    }, mSettings.get());
    switch (outcome) {
    case gvcpclient::Exchange::Outcome::Answered:
        // Any status other than success becomes an error through ResultOfStatus, with aAck still
        // holding the answer.
        if (aAck.header.status != gvcp::STATUS_SUCCESS) return ResultOfStatus(aAck.header.status, aWhat);
        return ZuResult();
    case gvcpclient::Exchange::Outcome::KeptPending:
        return ZuResult(ZU_TIMEOUT, ZuString("the device kept asking for more time than CommandTimeout allows"));
    case gvcpclient::Exchange::Outcome::Halted: return ZuResult(ZU_NOT_CONNECTED, ZuString("the control channel is closed"));
    case gvcpclient::Exchange::Outcome::Lost:
        return ZuResult(ZU_NETWORK_ERROR, ZuString("the device closed the control connection"));
    case gvcpclient::Exchange::Outcome::NotSent:
    // NotSent and Sent both end in the "could not be sent" error after the switch.
    case gvcpclient::Exchange::Outcome::Sent: break;
    case gvcpclient::Exchange::Outcome::TimedOut: return ZuResult(ZU_TIMEOUT, ZuString("the device did not answer"));
    // An interrupt returns what Interrupts reports, not a time-out.
    case gvcpclient::Exchange::Outcome::Interrupted: return Interrupts::Result();
    }
    return ZuResult(ZU_NETWORK_ERROR, ZuString("the command could not be sent"));
}

ZuResult GvcpClient::ReadRegisters(const std::vector<uint32_t> &aAddresses, std::vector<uint32_t> &aValues,
                                   std::optional<Clock::time_point> aDeadline)
{
    // aValues is emptied up front and filled only on success, so a failure leaves it empty rather
    // than partly updated.
    aValues.clear();
    std::vector<uint32_t> values(aAddresses.size());
    ZuResult r = ReadRegisters(aAddresses.data(), aAddresses.size(), values.data(), aDeadline);
    if (r.IsOK()) aValues = std::move(values);
    return r;
}

ZuResult GvcpClient::ReadRegisters(const uint32_t *aAddresses, size_t aCount, uint32_t *aValues,
                                   std::optional<Clock::time_point> aDeadline)
{
    // The payload holds one 4-byte address per register, so at most 135 fit; these checks run
    // before mLock, so bad input never waits behind another request.
    if (aCount == 0 || aCount > gvcp::kMaxPayload / 4)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("1 to 135 registers per request"));
    for (size_t k = 0; k < aCount; ++k)
        if (aAddresses[k] % 4) return ZuResult(ZU_INVALID_PARAMETER, ZuString("a register address is a multiple of 4"));
    std::lock_guard<std::mutex> lock(mLock);
    // mReadAck is a member used only under mLock, so its payload storage is kept from one read to
    // the next.
    ZuResult r = Transact(gvcp::ReadRegCmd::Encode(aAddresses, aCount, 0), gvcp::READREG_ACK, "READREG", mReadAck,
                          aDeadline);
    if (!r.IsOK()) return r;
    // A different register count in the answer is refused rather than decoded.
    if (!gvcp::ReadRegAck::DecodeInto(mReadAck, aValues, aCount))
        return ZuResult(ZU_CORRUPTED_DATA, ZuString("READREG answered with another number of registers"));
    return r;
}

ZuResult GvcpClient::ReadRegister(uint32_t aAddress, uint32_t &aValue, std::optional<Clock::time_point> aDeadline)
{
    // Reads into a local so aValue changes only when the read succeeds.
    uint32_t value = 0;
    ZuResult r = ReadRegisters(&aAddress, 1, &value, aDeadline);
    if (r.IsOK()) aValue = value;
    return r;
}

ZuResult GvcpClient::WriteRegisters(const std::vector<std::pair<uint32_t, uint32_t>> &aWrites, bool aAcknowledge,
                                    std::optional<Clock::time_point> aDeadline)
{
    // Checked before locking: between 1 and 67 writes, each to a 4-aligned address.
    if (aWrites.empty() || aWrites.size() > kWritesPerPacket)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("1 to 67 registers per request"));
    for (const auto &w : aWrites)
        if (w.first % 4) return ZuResult(ZU_INVALID_PARAMETER, ZuString("a register address is a multiple of 4"));
    std::lock_guard<std::mutex> lock(mLock);
    gvcp::Bytes packet = gvcp::WriteRegCmd{aWrites}.Encode(0);
    gvcp::Ack ack;
    if (aAcknowledge) return Transact(std::move(packet), gvcp::WRITEREG_ACK, "WRITEREG", ack, aDeadline);
    // The flag asks for no acknowledge: the command leaves once.
    packet[1] = uint8_t(packet[1] & ~gvcp::FLAG_ACK_REQUIRED);
    // This path skips Transact, so the command counter is raised here; the packet is posted once,
    // with no retry and no answer awaited.
    ++mSettings->commands;
    const auto outcome = mExchange.Post(packet, AnswerTimeout());
    // Only Halted and Sent are told apart; every other outcome is reported as a send failure.
    if (outcome == gvcpclient::Exchange::Outcome::Halted)
        return ZuResult(ZU_NOT_CONNECTED, ZuString("the control channel is closed"));
    if (outcome != gvcpclient::Exchange::Outcome::Sent)
        return ZuResult(ZU_NETWORK_ERROR, ZuString("the command could not be sent"));
    return ZuResult();
}

ZuResult GvcpClient::WriteRegister(uint32_t aAddress, uint32_t aValue, bool aAcknowledge,
                                   std::optional<Clock::time_point> aDeadline)
{
    return WriteRegisters({{aAddress, aValue}}, aAcknowledge, aDeadline);
}

namespace {

ZuResult CheckRange(uint64_t aAddress, uint64_t aCount)
{
    // Rejects empty or unaligned ranges first, then checks the end in 64 bits: address 0xFFFFFFFC
    // with count 4 ends exactly at the top and passes, count 8 fails.
    if (aCount == 0 || aAddress % 4 || aCount % 4)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("address and byte count are multiples of 4, the count not 0"));
    if (aAddress >= kAddressSpace || aCount > kAddressSpace - aAddress)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("the range lies beyond the device's 32-bit address space"));
    return ZuResult();
}

// A packet's worth, a multiple of 4 from 4 to 536 bytes.
uint32_t ChunkOf(uint32_t aSetting)
{
    // Rounds down to a multiple of 4, then clamps: 537 gives 536, 2 gives 0 and so 4, 10000 gives
    // 536.
    return std::clamp<uint32_t>(aSetting / 4 * 4, 4, gvcp::kMaxPayload - 4);
}

} // namespace

ZuResult GvcpClient::ReadMemory(uint64_t aAddress, uint8_t *aData, uint64_t aCount)
{
    ZuResult r = CheckRange(aAddress, aCount);
    if (!r.IsOK()) return r;
    // The chunk size is read once per call, so a setting changed meanwhile applies from the next
    // call.
    const uint32_t chunk = ChunkOf(mSettings->readMemPacketSize);
    for (uint64_t done = 0; done < aCount;) {
        // Count and chunk are both multiples of 4, so each n is too: 1200 bytes with chunk 536 go
        // as 536, 536 and 128.
        const uint32_t n = uint32_t(std::min<uint64_t>(chunk, aCount - done));
        // CheckRange keeps aAddress + done below 2^32, so the cast loses nothing.
        const uint32_t address = uint32_t(aAddress + done);
        // mLock is taken per chunk, so other requests, such as a heartbeat, can run between the
        // chunks of a long read.
        std::lock_guard<std::mutex> lock(mLock);
        gvcp::Ack ack;
        // No deadline: each chunk gets the full tries and command time-out.
        r = Transact(gvcp::ReadMemCmd{address, uint16_t(n)}.Encode(0), gvcp::READMEM_ACK, "READMEM", ack, std::nullopt);
        if (!r.IsOK()) return r;
        auto data = gvcp::ReadMemAck::Decode(ack);
        // Address and length of the answer must echo the request, so mismatched memory never lands
        // in aData.
        if (!data || data->address != address || data->data.size() != n)
            return ZuResult(ZU_CORRUPTED_DATA, ZuString("READMEM answered with other memory than asked for"));
        std::copy(data->data.begin(), data->data.end(), aData + done);
        done += n;
    }
    return r;
}

ZuResult GvcpClient::WriteMemory(uint64_t aAddress, const uint8_t *aData, uint64_t aCount)
{
    ZuResult r = CheckRange(aAddress, aCount);
    if (!r.IsOK()) return r;
    if (!mWriteMem) {
        // A device without WRITEMEM takes the same bytes as registers.
        for (uint64_t done = 0; done < aCount;) {
            std::vector<std::pair<uint32_t, uint32_t>> writes;
            // Gathers up to 67 words, 268 bytes, per batch; aCount being a multiple of 4 keeps
            // p[3] inside the data.
            for (; done < aCount && writes.size() < kWritesPerPacket; done += 4) {
                const uint8_t *p = aData + done;
                // Bytes are packed most significant first, the same order ReadWords unpacks
                // register values in.
                uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
                writes.emplace_back(uint32_t(aAddress + done), v);
            }
            // WriteRegisters takes mLock itself, which is why this loop holds no lock; each batch
            // is acknowledged.
            r = WriteRegisters(writes);
            if (!r.IsOK()) return r;
        }
        return r;
    }
    const uint32_t chunk = ChunkOf(mSettings->writeMemPacketSize);
    for (uint64_t done = 0; done < aCount;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(chunk, aCount - done));
        gvcp::WriteMemCmd cmd;
        cmd.address = uint32_t(aAddress + done);
        // The chunk's bytes are copied into the command before the lock is taken.
        cmd.data.assign(aData + done, aData + done + n);
        std::lock_guard<std::mutex> lock(mLock);
        gvcp::Ack ack;
        r = Transact(cmd.Encode(0), gvcp::WRITEMEM_ACK, "WRITEMEM", ack, std::nullopt);
        if (!r.IsOK()) return r;
        // A failed chunk returns at once; the chunks written before it stay written.
        done += n;
    }
    return r;
}

} // namespace device
} // namespace tarn
