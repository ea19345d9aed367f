// The kill soak: handhelds upload (the default file and a named one) while the service is
// killed (SIGKILL) at random moments and started again. A handheld sends an upload again until
// it is acknowledged, as a real one does. After every round, with the service up, every device
// folder must hold each acknowledged upload exactly once: To1C.zip is the last one sent,
// report.dat.clt every named one in order, once each, and the records name them with their CRC.
// Then the soak takes the files, as 1C would.
//   velora-soak-kill --exchange DIR --port N [--rounds N] [--devices N] [--seconds N] -- SERVICE ARGS...
// The last line: "soak: rounds R, kills K, uploads U, lost L, duplicated D".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/crc32.h"
#include "handheld.h"
#include "platform/files.h"
#include "platform/net.h"
#include "transfer_records.h"

namespace {
struct Options {
    std::string exchange;
    int port = 0, rounds = 5, devices = 6, seconds = 20;
    std::vector<char*> service;
};

std::atomic<long> kills{0}, uploads{0}, lost{0}, duplicated{0};
long killsInHandOff = 0;  // kills that found a committed hand-off (an intent) in a device folder

std::string Id(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "5E1F0000-0000-4000-8000-%012d", i);
    return id;
}
std::string Folder(const Options& o, int d) { return JoinPath(o.exchange, "PPC" + std::to_string(d)); }
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
std::size_t Starts(const Options& o) {
    std::string log = ReadAll(JoinPath(o.exchange, "log.txt"));
    std::size_t n = 0;
    for (std::size_t at = log.find("Service started!"); at != std::string::npos; at = log.find("Service started!", at + 1)) ++n;
    return n;
}

pid_t Start(const Options& o) {
    std::size_t before = Starts(o);
    pid_t pid = fork();
    if (pid == 0) {
        execv(o.service[0], o.service.data());
        _exit(127);
    }
    for (int i = 0; i < 300 && Starts(o) == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pid;
}

// What one device sent and had acknowledged.
struct Device {
    std::string lastDefault;  // To1C.zip must hold this
    std::string named;        // report.dat.clt must hold this
};

// Sends `data` until it is acknowledged (the service may be down or killed meanwhile).
void UploadUntilAcknowledged(const Options& o, int d, const std::string& local, bool named, std::mt19937& rng) {
    for (;;) {
        Handheld h;
        h.timeoutSec = 20;
        if (h.Connect("127.0.0.1", static_cast<std::uint16_t>(o.port)) && h.Authorize(Id(d), false, 22) &&
            h.Upload(local, named ? "report.dat" : "", named, 512u << (rng() % 5), true)) {
            h.End();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 200));
    }
}

void Handhelds(const Options& o, int d, Device& dev, std::atomic<bool>& running, unsigned seed) {
    std::mt19937 rng(seed);
    std::string local = JoinPath(o.exchange + ".handhelds", "up" + std::to_string(d));
    while (running) {
        std::string data(1 + rng() % 40000, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        std::ofstream(local, std::ios::binary) << data;
        bool named = rng() % 2 == 0;
        UploadUntilAcknowledged(o, d, local, named, rng);
        ++uploads;
        if (named) dev.named += data;
        else dev.lastDefault = data;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
    }
}

// The device's record of the file (in Status.txt or Stack.txt: the first upload a device makes
// goes to Status.txt) names it with the CRC of `data`.
bool Recorded(const Options& o, int d, const std::string& name, const std::string& data) {
    std::string want = "PPC" + std::to_string(d) + "\\" + name;
    for (const char* file : {kStatusFileName, kStackFileName}) {
        for (const std::string& line : SplitRecordLines(ReadAll(JoinPath(o.exchange, file)), true)) {
            TransferRecord r;
            if (ParseRecord(line, &r) && r.deviceId == Id(d) && r.file == want)
                return r.crc == Crc32(data.data(), data.size());
        }
    }
    return false;
}

void Check(const Options& o, int d, const Device& dev) {
    std::string to = ReadAll(JoinPath(Folder(o, d), "To1C.zip"));
    if (!dev.lastDefault.empty() && (to != dev.lastDefault || !Recorded(o, d, "To1C.zip", to))) {
        std::printf("soak: PPC%d: To1C.zip is not the last acknowledged upload or not recorded\n", d);
        ++lost;
    }
    std::string clt = ReadAll(JoinPath(Folder(o, d), "report.dat.clt"));
    if (clt.size() > dev.named.size()) {
        std::printf("soak: PPC%d: report.dat.clt holds %zu bytes, %zu sent\n", d, clt.size(), dev.named.size());
        ++duplicated;
    } else if (clt != dev.named || ReadAll(JoinPath(Folder(o, d), "report.dat")) != clt ||
               (!clt.empty() && !Recorded(o, d, "report.dat", ReadAll(JoinPath(Folder(o, d), "report.dat"))))) {
        std::printf("soak: PPC%d: report.dat.clt lacks acknowledged uploads or is not recorded\n", d);
        ++lost;
    }
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") break;
        if (i + 1 >= argc) return 2;
        if (a == "--exchange") o.exchange = argv[++i];
        else if (a == "--port") o.port = std::atoi(argv[++i]);
        else if (a == "--rounds") o.rounds = std::atoi(argv[++i]);
        else if (a == "--devices") o.devices = std::atoi(argv[++i]);
        else if (a == "--seconds") o.seconds = std::atoi(argv[++i]);
        else return 2;
    }
    for (++i; i < argc; ++i) o.service.push_back(argv[i]);
    o.service.push_back(nullptr);
    if (o.exchange.empty() || !o.port || o.service.size() < 2) {
        std::fprintf(stderr, "usage: velora-soak-kill --exchange DIR --port N [--rounds N] [--devices N] "
                             "[--seconds N] -- SERVICE ARGS...\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    NetStartup();
    CreateFolder(o.exchange + ".handhelds");
    std::vector<Device> devices(static_cast<std::size_t>(o.devices) + 1);
    std::random_device seeds;
    std::mt19937 rng(seeds());
    pid_t pid = Start(o);
    for (int round = 1; round <= o.rounds; ++round) {
        std::atomic<bool> running{true};
        std::vector<std::thread> threads;
        for (int d = 1; d <= o.devices; ++d)
            threads.emplace_back(Handhelds, std::cref(o), d, std::ref(devices[static_cast<std::size_t>(d)]),
                                 std::ref(running), seeds());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 2500));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ++kills;
            for (int d = 1; d <= o.devices; ++d)
                if (FileExists(JoinPath(Folder(o, d), "HandOff"))) {
                    ++killsInHandOff;
                    break;
                }
            pid = Start(o);
        }
        running = false;  // each handheld finishes its upload with the service up
        for (std::thread& t : threads) t.join();
        for (int d = 1; d <= o.devices; ++d) {
            Check(o, d, devices[static_cast<std::size_t>(d)]);
            // 1C takes the files (the soak's folder is small).
            devices[static_cast<std::size_t>(d)] = Device();
            for (const char* name : {"To1C.zip", "report.dat", "report.dat.clt"}) RemoveFile(JoinPath(Folder(o, d), name));
        }
        std::printf("soak: round %d: kills %ld, uploads %ld, lost %ld, duplicated %ld\n", round, kills.load(),
                    uploads.load(), lost.load(), duplicated.load());
        std::fflush(stdout);
    }
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    std::printf("soak: kills that found a hand-off committed and not yet let go of: %ld\n", killsInHandOff);
    std::printf("soak: rounds %d, kills %ld, uploads %ld, lost %ld, duplicated %ld\n", o.rounds, kills.load(),
                uploads.load(), lost.load(), duplicated.load());
    return lost.load() == 0 && duplicated.load() == 0 ? 0 : 1;
}
