/*
 * Gives a software device's GVCP counters to callers of IZuVirtualDeviceGEVStatistics by calling a
 * read function installed with SetSource. Reset passes on to a second installed function.
 */
#ifndef TARN_SOFTDEVICE_STATISTICS_H
#define TARN_SOFTDEVICE_STATISTICS_H

// The counters of a software device: its GVCP server's record, each getter
// the field of its name; read from any thread. Without a server (a device
// that never started) every counter reads 0.

#include "IZuVirtualDeviceGEVStatistics.h"
#include "gvcpserver/server_stats.h"

#include <functional>

namespace tarn {
namespace softdevice {

class Statistics : public IZuVirtualDeviceGEVStatistics
{
public:
    using Read = std::function<gvcpserver::ServerStats()>;

    // Replaces both functions at once. Either one may be empty: an empty read gives zero counters,
    // and an empty reset makes Reset do nothing.
    void SetSource(Read aRead, std::function<void()> aReset)
    {
        mRead = std::move(aRead);
        mReset = std::move(aReset);
    }

    void Reset() override
    {
        if (mReset) mReset();
    }
    uint64_t GetReadMemsReceived() const override { return Counts().readMemsReceived; }
    uint64_t GetWriteMemsReceived() const override { return Counts().writeMemsReceived; }
    uint64_t GetReadRegsReceived() const override { return Counts().readRegsReceived; }
    uint64_t GetWriteRegsReceived() const override { return Counts().writeRegsReceived; }
    uint64_t GetDiscoveriesReceived() const override { return Counts().discoveriesReceived; }
    uint64_t GetActionCommandsReceived() const override { return Counts().actionCommandsReceived; }
    uint64_t GetForceIpsReceived() const override { return Counts().forceIpsReceived; }
    uint64_t GetPacketResendRequestsReceived() const override { return Counts().packetResendRequestsReceived; }
    uint64_t GetPendingAcksIssued() const override { return Counts().pendingAcksIssued; }
    uint64_t GetRetriesReceived() const override { return Counts().retriesReceived; }
    uint64_t GetRetriesReceivedMax() const override { return Counts().retriesReceivedMax; }
    uint64_t GetEventsIssued() const override { return Counts().eventsIssued; }
    uint64_t GetEventDatasIssued() const override { return Counts().eventDatasIssued; }
    uint64_t GetEventRetriesIssued() const override { return Counts().eventRetriesIssued; }
    uint64_t GetEventRetriesIssuedMax() const override { return Counts().eventRetriesIssuedMax; }
    uint64_t GetSessionsOpened() const override { return Counts().sessionsOpened; }
    uint64_t GetSessionsClosed() const override { return Counts().sessionsClosed; }
    uint64_t GetHeartbeatFailedCount() const override { return Counts().heartbeatFailedCount; }
    uint64_t GetGVSPTestPacketsIssued() const override { return Counts().gvspTestPacketsIssued; }

private:
    // Every getter call takes a whole new snapshot and keeps one field from it, so two getters
    // called one after the other may report different snapshots.
    gvcpserver::ServerStats Counts() const { return mRead ? mRead() : gvcpserver::ServerStats{}; }

    // mRead and mReset are set only through SetSource.
    Read mRead;
    std::function<void()> mReset;
};

} // namespace softdevice
} // namespace tarn

#endif
