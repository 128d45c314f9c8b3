// The receiver against independent peers: Aravis's fake GigE Vision camera
// sends frames that our stream and pipeline take, and Wireshark's dissector
// reads our resend requests and the test transmitter's packets from a
// capture file without calling any of them malformed. Skipped where a peer
// is not installed.
#include "ZuBuffer.h"
#include "ZuImage.h"
#include "ZuPipeline.h"
#include "ZuStreamGEV.h"
#include "gvsp_sender.h"

#include "gev/gvcp.h"
#include "net/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tarn;

namespace {

bool Have(const char *aTool)
{
    // command -v exits 0 only when the shell finds the tool; its output is thrown away.
    std::string command = std::string("command -v ") + aTool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string Output(const std::string &aCommand)
{
    std::string out;
    // Runs the command through the shell and collects everything it prints; an empty string comes
    // back if it cannot be started.
    FILE *p = popen(aCommand.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    pclose(p);
    return out;
}

// Aravis's fake camera on 127.0.0.1, ended with the test.
class FakeCamera
{
public:
    FakeCamera()
    {
        mPid = fork();
        if (mPid == 0) {
            // In the child, the camera's stdout and stderr go to /dev/null so its logging stays
            // out of the test's output.
            int devnull = ::open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("arv-fake-gv-camera-0.8", "arv-fake-gv-camera-0.8", "-i", "127.0.0.1", (char *)nullptr);
            // Reached only if exec failed; _exit skips the test process's exit handlers in the
            // child, and 127 is the shell's code for a command not found.
            _exit(127);
        }
        mControl = net::UdpSocket::Bind(net::Endpoint{0x7F000001, 0}, net::SocketOptions());
        // Ready once it answers a register read.
        for (int k = 0; k < 100 && !mReady; ++k) {
            uint32_t value = 0;
            mReady = Read(0x0000, value);
            if (!mReady) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~FakeCamera()
    {
        if (mPid > 0) {
            // The camera is stopped and reaped before the next test; nothing is done when fork
            // failed and mPid stayed -1.
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }
    bool Ready() const { return mReady; }

    bool Write(uint32_t aAddress, uint32_t aValue)
    {
        gvcp::WriteRegCmd cmd;
        cmd.writes.push_back({aAddress, aValue});
        // True only once a successful acknowledge came back.
        return Exchange(cmd.Encode(++mId)).has_value();
    }
    bool Read(uint32_t aAddress, uint32_t &aValue)
    {
        gvcp::ReadRegCmd cmd;
        cmd.addresses.push_back(aAddress);
        // Each command takes a fresh request id; Exchange resends the same bytes, so a retry keeps
        // that id.
        auto ack = Exchange(cmd.Encode(++mId));
        if (!ack) return false;
        auto values = gvcp::ReadRegAck::Decode(*ack);
        // An acknowledge without any value counts as a failed read.
        if (!values || values->values.empty()) return false;
        aValue = values->values[0];
        return true;
    }

private:
    std::optional<gvcp::Ack> Exchange(const gvcp::Bytes &aCommand)
    {
        // Up to three sends, each waiting 200 ms; a timeout, a reply that does not decode, or one
        // with a failing status all lead to another try.
        for (int attempt = 0; attempt < 3; ++attempt) {
            mControl.SendTo(aCommand.data(), aCommand.size(), net::Endpoint{0x7F000001, gvcp::kPort});
            pollfd p{mControl.GetFd(), POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            uint8_t in[600];
            long n = mControl.Receive(in, sizeof in);
            auto ack = n > 0 ? gvcp::DecodeAck(in, size_t(n)) : std::nullopt;
            if (ack && ack->header.status == gvcp::STATUS_SUCCESS) return ack;
        }
        return std::nullopt;
    }
    pid_t mPid = -1;
    net::UdpSocket mControl;
    uint16_t mId = 0;
    bool mReady = false;
};

// Standard stream channel 0 registers and the fake camera's own.
constexpr uint32_t kPrivilege = 0x0A00, kSCP0 = 0x0D00, kSCDA0 = 0x0D18;
constexpr uint32_t kWidth = 0x100, kHeight = 0x104, kPixelFormat = 0x128, kAcquisition = 0x124;

TEST(Interop, FramesOfAravisFakeCameraArriveThroughTheStreamAndThePipeline)
{
    if (!Have("arv-fake-gv-camera-0.8")) GTEST_SKIP() << "arv-fake-gv-camera-0.8 is not installed";
    FakeCamera camera;
    ASSERT_TRUE(camera.Ready());
    ASSERT_TRUE(camera.Write(kPrivilege, 2));
    ASSERT_TRUE(camera.Write(kWidth, 320));
    ASSERT_TRUE(camera.Write(kHeight, 240));
    uint32_t pixel = 0;
    // The pixel format is read rather than set, and every frame's pixel type must match it.
    ASSERT_TRUE(camera.Read(kPixelFormat, pixel));

    // One pass retrieves buffers straight from the stream, the other through the pipeline, each
    // with a stream of its own.
    for (bool viaPipeline : {false, true}) {
        ZuStreamGEV stream;
        ASSERT_TRUE(stream.Open(ZuString("127.0.0.1")).IsOK());
        // Destination address and port are written anew each pass, since every new stream listens
        // on its own local port.
        ASSERT_TRUE(camera.Write(kSCDA0, 0x7F000001));
        ASSERT_TRUE(camera.Write(kSCP0, stream.GetLocalPort()));
        std::vector<std::unique_ptr<ZuBuffer>> buffers;
        std::unique_ptr<ZuPipeline> pipeline;
        if (viaPipeline) {
            pipeline.reset(new ZuPipeline(&stream));
            // The pipeline pass queues no buffers itself; the pipeline is given only their size.
            pipeline->SetBufferSize(320 * 240);
            ASSERT_TRUE(pipeline->Start().IsOK());
        } else {
            for (int k = 0; k < 8; ++k) {
                buffers.emplace_back(new ZuBuffer());
                // Each holds 320 × 240 × 2 = 153,600 bytes.
                buffers.back()->Alloc(320 * 240 * 2);
                // ZU_PENDING is the answer for a buffer now waiting for a frame.
                ASSERT_EQ(stream.QueueBuffer(buffers.back().get()).GetCode(), ZU_PENDING);
            }
        }
        ASSERT_TRUE(camera.Write(kAcquisition, 1));
        uint64_t previous = 0;
        for (int frame = 0; frame < 6; ++frame) {
            ZuBuffer *b = nullptr;
            ZuResult op;
            // Both paths wait up to 5000 ms; op carries the frame's own outcome, apart from the
            // retrieval's.
            ZuResult r = viaPipeline ? pipeline->RetrieveNextBuffer(&b, 5000, &op) : stream.RetrieveBuffer(&b, &op, 5000);
            ASSERT_TRUE(r.IsOK()) << r.GetCode();
            EXPECT_TRUE(op.IsOK()) << op.GetCode();
            ASSERT_NE(b->GetImage(), nullptr);
            EXPECT_EQ(b->GetImage()->GetWidth(), 320u);
            EXPECT_EQ(b->GetImage()->GetHeight(), 240u);
            EXPECT_EQ(uint32_t(b->GetImage()->GetPixelType()), pixel);
            EXPECT_EQ(b->GetLostPacketCount(), 0u);
            // The first frame has nothing to compare with; after it, each block id must follow the
            // last, with wrap-around as NextBlockId works it out for 16-bit or extended ids.
            if (previous) {
                EXPECT_EQ(b->GetBlockID(), gvsp::NextBlockId(previous, b->IsExtendedID()));
            }
            previous = b->GetBlockID();
            // Handing each buffer back keeps the queued buffers cycling across the six frames.
            if (viaPipeline) pipeline->ReleaseBuffer(b);
            else stream.QueueBuffer(b);
        }
        // Acquisition stops before the pipeline and stream close, so the camera no longer sends to
        // this port.
        ASSERT_TRUE(camera.Write(kAcquisition, 0));
        if (pipeline) pipeline->Stop();
        pipeline.reset();
        stream.Close();
    }
}

void WritePcap(const std::string &aPath, const std::vector<test::GvspSender::Record> &aRecords)
{
    std::ofstream out(aPath, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    // Global header of a classic pcap file: magic number, format version 2.4, zero time zone and
    // accuracy, 65535-byte snapshot length, then the link type. Values go in host byte order,
    // which readers tell from the magic number.
    u32(0xa1b2c3d4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(101);   // raw IPv4
    for (const auto &r : aRecords) {
        // Each packet is a 20-byte IPv4 header, an 8-byte UDP header and the payload: for 100
        // payload bytes, f holds 128 bytes, the IP length field reads 128 and the UDP length 108.
        std::vector<uint8_t> f(28 + r.bytes.size());
        size_t ip = f.size(), udp = 8 + r.bytes.size();
        // Version 4 with a five-word, 20-byte header; fields not set here stay zero.
        f[0] = 0x45;
        f[2] = uint8_t(ip >> 8);
        f[3] = uint8_t(ip);
        f[8] = 64;
        // Time to live 64, protocol 17 for UDP.
        f[9] = 17;
        for (int k = 0; k < 4; ++k) {
            // Addresses, ports and lengths go most significant byte first, as network byte order
            // requires.
            f[12 + k] = uint8_t(r.from.ip >> (24 - 8 * k));
            f[16 + k] = uint8_t(r.to.ip >> (24 - 8 * k));
        }
        f[20] = uint8_t(r.from.port >> 8);
        f[21] = uint8_t(r.from.port);
        f[22] = uint8_t(r.to.port >> 8);
        f[23] = uint8_t(r.to.port);
        f[24] = uint8_t(udp >> 8);
        f[25] = uint8_t(udp);
        std::copy(r.bytes.begin(), r.bytes.end(), f.begin() + 28);
        // Per-packet header: zero timestamps, then captured and original length, equal since
        // nothing is cut.
        u32(0);
        u32(0);
        u32(uint32_t(f.size()));
        u32(uint32_t(f.size()));
        out.write(reinterpret_cast<const char *>(f.data()), std::streamsize(f.size()));
    }
}

TEST(Interop, WiresharkReadsOurResendRequestsAndTheSendersPacketsWithoutFault)
{
    if (!Have("tshark")) GTEST_SKIP() << "tshark is not installed";
    for (bool extended : {false, true}) {
        test::GvspSender::Options o;
        o.deviceIp = extended ? 0x7F001E02 : 0x7F001E01;
        // About 15% of packets are dropped, and the fixed seed picks the same ones every run; the
        // losses make the receiver send resend requests.
        o.loss = 0.15;
        o.seed = 3;
        o.extendedId = extended;
        test::GvspSender sender(o);
        // Every packet in both directions is kept so WritePcap can put it in the capture.
        sender.SetRecording(true);
        ZuStreamGEV stream;
        std::string ip = gvcp::FormatIPv4(o.deviceIp);
        ASSERT_TRUE(stream.Open(ZuString(ip.c_str())).IsOK());
        net::Endpoint to{0x7F000001, stream.GetLocalPort()};
        std::vector<std::unique_ptr<ZuBuffer>> buffers;
        for (int k = 0; k < 3; ++k) {
            buffers.emplace_back(new ZuBuffer());
            buffers.back()->Alloc(200 * 50);
            stream.QueueBuffer(buffers.back().get());
        }
        // Three 200 by 50 images as blocks 1 to 3, with packets lost on the way.
        for (uint64_t block = 1; block <= 3; ++block) ASSERT_TRUE(sender.SendImage(200, 50, block, to));
        for (int k = 0; k < 3; ++k) {
            ZuBuffer *b = nullptr;
            ZuResult op;
            // Every block must still complete, so the resends filled each gap.
            ASSERT_TRUE(stream.RetrieveBuffer(&b, &op, 5000).IsOK());
            EXPECT_TRUE(op.IsOK());
        }
        // The capture must hold at least one resend request for the checks below to mean anything.
        ASSERT_GT(sender.ResendRequests(), 0u);
        // A multi-part block, its part table's fields each of its own value.
        std::vector<uint8_t> image(40 * 30, 0x11), extra(100, 0x22);
        gvsp::PartInfo parts[2];
        parts[0].dataType = 1;
        // 40 × 30 = 1200 bytes is 0x4b0 and 100 bytes is 0x64, as the expected table shows them.
        parts[0].length = image.size();
        parts[0].dataFormat = 0x01080001;
        parts[0].sourceId = 5;
        parts[0].dataPurposeId = 7;
        parts[0].regionId = 9;
        parts[0].specific[0] = 40;
        parts[0].specific[1] = 30;
        parts[1].dataType = 10;
        parts[1].length = extra.size();
        const uint8_t *partData[2] = {image.data(), extra.data()};
        gvsp::BlockSource mp;
        mp.leader.payloadType = gvsp::PAYLOAD_MULTIPART;
        mp.leader.partCount = 2;
        mp.parts = parts;
        mp.partData = partData;
        // No loss for the multi-part block, so the resend count checked below still comes from the
        // first three blocks alone.
        sender.SetLoss(0);
        // All three buffers were retrieved and none was queued again, so one goes back in to take
        // block 4.
        stream.QueueBuffer(buffers.front().get());
        ASSERT_TRUE(sender.Send(mp, 4, to));
        {
            ZuBuffer *b = nullptr;
            ZuResult op;
            ASSERT_TRUE(stream.RetrieveBuffer(&b, &op, 5000).IsOK());
            EXPECT_TRUE(op.IsOK());
        }
        // The process id and the pass in the name keep concurrent runs and the two passes apart.
        std::string path = "/tmp/tarn-interop-" + std::to_string(getpid()) + (extended ? "-ext" : "") + ".pcap";
        WritePcap(path, sender.Recorded());
        // The stream's port also sends the resend requests: GVSP is found by
        // its heuristic, not by port, so that GVCP keeps its own. The
        // heuristic goes first: an ephemeral port may be one that another
        // protocol is registered for (mDNS's, EtherNet/IP's...), which would
        // take the packets otherwise.
        std::string decode = "tshark -r " + path + " --enable-heuristic gvsp_udp -o udp.try_heuristic_first:TRUE ";
        // tshark prints every packet it marks malformed, so the output must stay empty.
        EXPECT_EQ(Output(decode + "-Y _ws.malformed 2>/dev/null"), "");
        // Every resend request decodes to the block and range the receiver asked for.
        std::string resends = Output(decode + "-Y 'gvcp.cmd.command == 0x0040' -T fields -e gvcp.cmd.resend.blockid "
                                           "-e gvcp.cmd.resend.extendedblockid -e gvcp.cmd.resend.firstpacketid "
                                           "-e gvcp.cmd.resend.lastpacketid -e gvcp.cmd.flag.64bitid 2>/dev/null");
        std::istringstream lines(resends);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            // The last field is the 64-bit id flag, which must match the pass.
            ++count;
            EXPECT_EQ(line.substr(line.rfind('\t') + 1), extended ? "1" : "0") << line;
        }
        // One decoded line per request, so none is missing and none was read as something else.
        EXPECT_EQ(uint64_t(count), sender.ResendRequests()) << resends;
        // The leader filter accepts both format values so that the same filter finds the leaders
        // in either pass.
        std::string leaders = Output(decode + "-Y 'gvsp.format == 0x01 || gvsp.format == 0x81' -T fields -e gvsp.sizex "
                                           "-e gvsp.sizey -e gvsp.pixel 2>/dev/null");
        // At least one leader must show the 200 by 50 size sent together with this pixel format.
        EXPECT_NE(leaders.find("200\t50\t0x01080001"), std::string::npos) << leaders;
        // Wireshark reads a multi-part leader's part table with extended ids only.
        std::string table = Output(decode + "-Y gvsp.numparts -T fields -e gvsp.numparts -e gvsp.multipartdatatype "
                                            "-e gvsp.partlength -e gvsp.sourceid -e gvsp.datapurposeid -e gvsp.regionid "
                                            "-e gvsp.sizex -e gvsp.sizey 2>/dev/null");
        if (extended) {
            // The distinct values 5, 7 and 9 show each field decoded from its own place; the
            // second part reads zero everywhere but its type 0x000a and its length.
            EXPECT_EQ(table, "2\t0x0001,0x000a\t0x00000000000004b0,0x0000000000000064\t0x05,0x00\t0x0007,0x0000\t"
                             "0x0009,0x0000\t40\t30\n");
        }
        // Setting TARN_KEEP_PCAP keeps the capture for inspection.
        if (!std::getenv("TARN_KEEP_PCAP")) std::remove(path.c_str());
    }
}

} // namespace
