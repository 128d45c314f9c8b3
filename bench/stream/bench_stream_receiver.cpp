// One side of the stream benchmark: receives frames with ZuStreamGEV, one
// stream a device address, until each has the frames asked for, or IDLE_S
// (default 1) pass without one after the last, and prints one JSON line:
// frames complete and failed, payload bytes, and the process's CPU and wall
// time from the moment every stream has had each of its buffers filled once
// (the first touch of a buffer's pages is a cost of starting, not of
// receiving) to the last frame.
//
//   bench_stream_receiver DEVICE_IP[,DEVICE_IP...] FRAMES FRAME_BYTES [IDLE_S] [noresend]
//
// It prints "port P1 P2 ..." first, the streams' ports in the order of their
// devices, so that the driver can point senders at them. Each stream takes
// its path as the SDK chooses (TARN_STREAM_RECEIVER=socket keeps the
// socket); a line on standard error names it. With TARN_BENCH_TRACE set,
// frames that failed or took over 5 ms from first to last packet are
// listed on standard error.
#include "ZuBuffer.h"
#include "ZuGenParameterArray.h"
#include "ZuStreamGEV.h"
#include "frame_window.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kBuffers = 64;

struct Stream {
    ZuStreamGEV stream;
    std::vector<std::unique_ptr<ZuBuffer>> buffers;
};

void Receive(Stream &aStream, bench::FrameWindow &aWindow, unsigned aFrames, double aIdle)
{
    unsigned got = 0;
    double last = bench::Now();
    const double started = last;
    while (got < aFrames) {
        ZuBuffer *b = nullptr;
        ZuResult op;
        if (!aStream.stream.RetrieveBuffer(&b, &op, 200).IsOK() || !b) {
            if (bench::Now() - last > (got ? aIdle : 30) || (!got && bench::Now() - started > 30)) break;
            continue;
        }
        ++got;
        last = bench::Now();
        aWindow.Frame(got, op.IsOK(), double(b->GetAcquiredSize()));
        if (std::getenv("TARN_BENCH_TRACE") && (b->GetDuration() > 5000 || !op.IsOK()))
            std::fprintf(stderr, "block %llu op %d duration %llu us recovered %u lost %u resends %u\n",
                         (unsigned long long)b->GetBlockID(), op.GetCode(), (unsigned long long)b->GetDuration(),
                         b->GetPacketsRecoveredCount(), b->GetLostPacketCount(), b->GetResendPacketRequestedCount());
        aStream.stream.QueueBuffer(b);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DEVICE_IP[,DEVICE_IP...] FRAMES FRAME_BYTES [IDLE_S] [noresend]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> devices;
    std::stringstream list(argv[1]);
    for (std::string ip; std::getline(list, ip, ',');) devices.push_back(ip);
    const unsigned frames = unsigned(std::atoi(argv[2]));
    const uint32_t frameBytes = uint32_t(std::atoll(argv[3]));
    const double idle = argc > 4 ? std::atof(argv[4]) : 1;
    const bool resends = !(argc > 5 && std::string(argv[5]) == "noresend");
    std::vector<std::unique_ptr<Stream>> streams;
    std::string ports = "port";
    for (const std::string &device : devices) {
        streams.emplace_back(new Stream);
        Stream &s = *streams.back();
        ZuResult r = s.stream.Open(ZuString(device.c_str()), 0, 0, ZuString(), kBuffers);
        if (!r.IsOK()) {
            std::fprintf(stderr, "open failed: %d\n", r.GetCode());
            return 1;
        }
        if (!resends) s.stream.GetParameters()->SetBooleanValue(ZuString("RequestMissingPackets"), false);
        for (unsigned k = 0; k < kBuffers; ++k) {
            s.buffers.emplace_back(new ZuBuffer());
            s.buffers.back()->Alloc(frameBytes);
            s.stream.QueueBuffer(s.buffers.back().get());
        }
        ports += " " + std::to_string(s.stream.GetLocalPort());
    }
    std::fprintf(stderr, "receiver type %d\n", int(streams[0]->stream.GetDataReceiverType()));
    std::printf("%s\n", ports.c_str());
    std::fflush(stdout);
    bench::FrameWindow window(streams.size(), kBuffers);
    std::vector<std::thread> threads;
    for (auto &s : streams) threads.emplace_back([&, stream = s.get()] { Receive(*stream, window, frames, idle); });
    for (auto &t : threads) t.join();
    auto stat = [&](const char *aName) {
        long long total = 0;
        for (auto &s : streams) {
            int64_t v = 0;
            s->stream.GetParameters()->GetIntegerValue(ZuString(aName), v);
            total += v;
        }
        return total;
    };
    window.PrintOpen();
    std::printf(", \"dropped\": %lld, \"lost\": %lld, \"resends\": %lld, \"packets\": %lld, \"type\": %d}\n",
                stat("BlocksDropped"), stat("PacketsLost"), stat("ResendRequestCount"), stat("PacketCount"),
                int(streams[0]->stream.GetDataReceiverType()));
    return 0;
}
