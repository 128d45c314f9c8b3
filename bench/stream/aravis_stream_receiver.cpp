// The peer of the stream benchmark at its best: Aravis's own receiver
// driven through its C library, as a C or C++ application would, set up as
// ours is (the packet size the sender uses, no resend requests, the same
// number of buffers and, for its socket receiver, the same socket buffer).
// Aravis makes a stream only for a device it controls, so it connects to
// its fake cameras (which stay idle) and the benchmark's senders stream to
// those streams' ports from the cameras' addresses. Prints "port P1 P2 ...",
// then one JSON line like bench_stream_receiver's, with "packet_sockets":
// the packet sockets the process holds, so that the driver sees which of
// Aravis's receivers ran.
//
//   aravis_stream_receiver ADDRESS[,ADDRESS...] FRAMES WIDTH HEIGHT PACKET BUFFERS SOCKET_BYTES IDLE_S packet|socket
//
// PACKET is the stream's packet size as GevSCPSPacketSize counts it (IP and
// UDP headers included). With "packet" Aravis takes its packet-socket
// receiver (a mapped ring), which it uses by itself where the process may
// open packet sockets; with "socket" its plain socket receiver.
#include "frame_window.h"

#include <arv.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The packet sockets among this process's descriptors.
int PacketSockets()
{
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/packet");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field, last;
        while (fields >> field) last = field;
        inodes.insert(last);
    }
    int count = 0;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds) return 0;
    while (dirent *entry = ::readdir(fds)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        const std::string link(target, n > 0 ? size_t(n) : 0);
        if (link.rfind("socket:[", 0) == 0 && inodes.count(link.substr(8, link.size() - 9))) ++count;
    }
    ::closedir(fds);
    return count;
}

void Receive(ArvStream *aStream, bench::FrameWindow &aWindow, unsigned aFrames, double aIdle)
{
    unsigned got = 0;
    double last = bench::Now();
    const double started = last;
    while (got < aFrames) {
        ArvBuffer *buffer = arv_stream_timeout_pop_buffer(aStream, 200000);
        if (!buffer) {
            if (bench::Now() - last > (got ? aIdle : 30) || (!got && bench::Now() - started > 30)) break;
            continue;
        }
        ++got;
        last = bench::Now();
        size_t size = 0;
        arv_buffer_get_data(buffer, &size);
        aWindow.Frame(got, arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS, double(size));
        arv_stream_push_buffer(aStream, buffer);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 10) {
        std::fprintf(stderr, "usage: %s ADDRESS[,ADDRESS...] FRAMES WIDTH HEIGHT PACKET BUFFERS SOCKET_BYTES IDLE_S "
                     "packet|socket\n", argv[0]);
        return 2;
    }
    std::vector<std::string> addresses;
    std::stringstream list(argv[1]);
    for (std::string ip; std::getline(list, ip, ',');) addresses.push_back(ip);
    const unsigned frames = unsigned(std::atoi(argv[2]));
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const unsigned packet = unsigned(std::atoi(argv[5])), buffers = unsigned(std::atoi(argv[6]));
    const int socketBytes = std::atoi(argv[7]);
    const double idle = std::atof(argv[8]);
    const bool socket = std::string(argv[9]) == "socket";
    std::vector<ArvCamera *> cameras;
    std::vector<ArvStream *> streams;
    std::string ports = "port";
    for (const std::string &address : addresses) {
        GError *error = nullptr;
        ArvCamera *camera = arv_camera_new(address.c_str(), &error);
        if (!camera) {
            std::fprintf(stderr, "camera %s: %s\n", address.c_str(), error ? error->message : "not found");
            return 1;
        }
        if (socket) arv_camera_gv_set_stream_options(camera, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
        arv_camera_gv_set_packet_size_adjustment(camera, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
        arv_camera_gv_set_packet_size(camera, int(packet), &error);
        arv_camera_set_region(camera, 0, 0, width, height, &error);
        arv_camera_set_pixel_format(camera, ARV_PIXEL_FORMAT_MONO_8, &error);
        const unsigned payload = arv_camera_get_payload(camera, &error);
        ArvStream *stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
        if (!stream || error) {
            std::fprintf(stderr, "stream %s: %s\n", address.c_str(), error ? error->message : "not made");
            return 1;
        }
        g_object_set(stream, "packet-resend", ARV_GV_STREAM_PACKET_RESEND_NEVER, nullptr);
        if (socket)
            g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size", socketBytes,
                         nullptr);
        for (unsigned k = 0; k < buffers; ++k) arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
        ports += " " + std::to_string(arv_gv_stream_get_port(ARV_GV_STREAM(stream)));
        cameras.push_back(camera);
        streams.push_back(stream);
    }
    std::printf("%s\n", ports.c_str());
    std::fflush(stdout);
    bench::FrameWindow window(streams.size(), buffers);
    std::vector<std::thread> threads;
    for (ArvStream *stream : streams) threads.emplace_back([&, stream] { Receive(stream, window, frames, idle); });
    // Aravis opens its packet socket when the stream starts receiving.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int held = PacketSockets();
    for (auto &t : threads) t.join();
    window.PrintOpen();
    std::printf(", \"packet_sockets\": %d}\n", held);
    std::fflush(stdout);
    for (ArvStream *stream : streams) g_object_unref(stream);
    for (ArvCamera *camera : cameras) g_object_unref(camera);
    return 0;
}
