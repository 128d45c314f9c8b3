#ifndef TARN_GVCPSERVER_SERVER_STATS_H
#define TARN_GVCPSERVER_SERVER_STATS_H

// The one record of a GVCP server's counters, each named as it counts: the
// server counts into it, and a software device's statistics read it field
// by field.

#include <cstdint>

namespace tarn {
namespace gvcpserver {

struct ServerStats {
    uint64_t readMemsReceived = 0, writeMemsReceived = 0, readRegsReceived = 0, writeRegsReceived = 0;
    uint64_t discoveriesReceived = 0, actionCommandsReceived = 0, forceIpsReceived = 0;
    uint64_t packetResendRequestsReceived = 0, pendingAcksIssued = 0;
    uint64_t retriesReceived = 0, retriesReceivedMax = 0;
    uint64_t eventsIssued = 0, eventDatasIssued = 0, eventRetriesIssued = 0, eventRetriesIssuedMax = 0;
    uint64_t sessionsOpened = 0, sessionsClosed = 0, heartbeatFailedCount = 0;
    uint64_t gvspTestPacketsIssued = 0;
    uint64_t actionsFired = 0;
};

} // namespace gvcpserver
} // namespace tarn

#endif
