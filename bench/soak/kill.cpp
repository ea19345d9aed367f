// The kill soak: handhelds upload (the default file and a named one) while the service is
// killed (SIGKILL) at random moments and started again. A handheld sends an upload again until
// it is acknowledged, as a real one does. Meanwhile the record files now and then cannot be
// written (their side files Status.txt.new and Stack.txt.new are taken by folders for a while),
// and 1C takes files during the rounds: under its lock, To1C.zip or report.dat when its record
// names it with its CRC. 1C must never take a file no handheld sent, nor one upload twice.
// After every round, with the service up, every device folder must hold each acknowledged
// upload exactly once: To1C.zip is the last one sent unless 1C took that one, report.dat.clt
// every named one in order, once each, report.dat its copy (or taken by 1C), the records naming
// them with their CRC. Then the soak takes the files, as 1C would.
//   velora-soak-kill --exchange DIR --port N [--rounds N] [--devices N] [--seconds N] -- SERVICE ARGS...
// After each kill the device folders are looked at (the service is down): a kill landed inside
// a hand-off when a folder holds an intent whose roll-forward is not complete (a target without
// its content or the record not written), after one when the intent is complete and not yet let
// go of. The last lines: those counts, the record failures the service logged, what 1C took,
// and "soak: rounds R, kills K, uploads U, lost L, duplicated D".
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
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

std::atomic<long> kills{0}, uploads{0}, lost{0}, duplicated{0}, foreign{0}, takenDefault{0}, takenNamed{0},
    recordBlocks{0};
long killsInHandOff = 0;     // kills that left a committed hand-off not yet rolled forward
long killsAfterHandOff = 0;  // kills that left one complete, not yet let go of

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

// The records the service could not write: its lines "...: record of ... not written" in
// log.txt and the older logs moved aside (log.<n>.txt).
long CountRecordFailures(const Options& o) {
    std::vector<FileItem> items;
    ListFolder(o.exchange, &items);
    long n = 0;
    for (const FileItem& item : items) {
        if (item.name != "log.txt" && (item.name.rfind("log.", 0) != 0 || item.name.size() < 8 ||
                                       item.name.compare(item.name.size() - 4, 4, ".txt") != 0))
            continue;
        std::istringstream log(ReadAll(JoinPath(o.exchange, item.name)));
        for (std::string line; std::getline(log, line);)
            n += line.find(": record of ") != std::string::npos && line.find(" not written") != std::string::npos;
    }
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

// What one device sent and had acknowledged, and what 1C took of it.
struct Device {
    std::mutex lock;
    std::string lastDefault;  // To1C.zip must hold this unless 1C took it
    std::string named;        // report.dat.clt must hold this
    std::string namedSent;    // `named` and the named upload under way
    std::map<std::uint32_t, int> defaults;  // CRC of each default upload sent -> times 1C took it
    std::string namedTaken;   // the last report.dat 1C took
    void Clear() {
        lastDefault.clear(), named.clear(), namedSent.clear(), namedTaken.clear();
        defaults.clear();
    }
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
        {
            std::lock_guard<std::mutex> hold(dev.lock);
            if (named) dev.namedSent = dev.named + data;
            else dev.defaults.emplace(Crc32(data.data(), data.size()), 0);
        }
        UploadUntilAcknowledged(o, d, local, named, rng);
        ++uploads;
        std::lock_guard<std::mutex> hold(dev.lock);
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

// 1C: now and then takes a device's lock and, when the record names the file with its CRC,
// takes To1C.zip or report.dat (the records are what 1C is told; a file without a matching one
// is not taken), then drops the lock.
void OneC(const Options& o, std::vector<Device>& devices, std::atomic<bool>& running, unsigned seed) {
    std::mt19937 rng(seed);
    while (running) {
        int d = 1 + static_cast<int>(rng() % static_cast<unsigned>(o.devices));
        Device& dev = devices[static_cast<std::size_t>(d)];
        std::string folder = Folder(o, d), lock = JoinPath(folder, "lock");
        std::ofstream(lock, std::ios::binary).flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
        for (const char* name : {"To1C.zip", "report.dat"}) {
            std::string path = JoinPath(folder, name), data = ReadAll(path);
            if (!FileExists(path) || !Recorded(o, d, name, data) || !RemoveFile(path)) continue;
            std::lock_guard<std::mutex> hold(dev.lock);
            if (std::string(name) == "To1C.zip") {
                ++takenDefault;
                auto it = dev.defaults.find(Crc32(data.data(), data.size()));
                if (it == dev.defaults.end()) {
                    std::printf("soak: PPC%d: 1C took a To1C.zip no handheld sent\n", d);
                    ++foreign;
                } else if (++it->second > 1) {
                    std::printf("soak: PPC%d: 1C took one upload twice\n", d);
                    ++duplicated;
                }
            } else {
                ++takenNamed;
                if (dev.namedSent.compare(0, data.size(), data) != 0 || data.size() < dev.namedTaken.size()) {
                    std::printf("soak: PPC%d: 1C took a report.dat that is not the named uploads sent\n", d);
                    ++foreign;
                }
                dev.namedTaken = data;
            }
        }
        RemoveFile(lock);
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 300));
    }
}

// The records cannot be written for a while now and then: a folder takes the name of the
// record files' side files, as a real write failure of the record would.
void RecordFailures(const Options& o, std::atomic<bool>& running, unsigned seed) {
    std::mt19937 rng(seed);
    while (running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 2000));
        std::vector<std::string> made;
        for (const char* name : {"Status.txt.new", "Stack.txt.new"})
            if (::mkdir(JoinPath(o.exchange, name).c_str(), 0755) == 0) made.push_back(JoinPath(o.exchange, name));
        if (!made.empty()) ++recordBlocks;
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 800));
        for (const std::string& m : made) ::rmdir(m.c_str());
    }
}

// The record of `name` for device d holds `crc`.
bool RecordedWith(const Options& o, int d, const std::string& name, std::uint32_t crc) {
    std::string want = "PPC" + std::to_string(d) + "\\" + name;
    for (const char* file : {kStatusFileName, kStackFileName}) {
        for (const std::string& line : SplitRecordLines(ReadAll(JoinPath(o.exchange, file)), true)) {
            TransferRecord r;
            if (ParseRecord(line, &r) && r.deviceId == Id(d) && r.file == want) return r.crc == crc;
        }
    }
    return false;
}

// Where a kill left device d's hand-off: 0 none, 1 committed and not complete (a target
// without the content the intent names, or the record not written), 2 complete, not let go of.
int HandOffState(const Options& o, int d) {
    std::string text = ReadAll(JoinPath(Folder(o, d), "HandOff"));
    if (text.empty()) return 0;
    std::istringstream in(text);
    std::string line, name;
    bool complete = true, recorded = false, named = false;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string key;
        std::getline(f, key, '\t');
        if (key == "upload") {
            std::string kind, size, crc;
            std::getline(f, kind, '\t'), std::getline(f, size, '\t'), std::getline(f, crc, '\t');
            std::getline(f, name);
            named = kind == "1";
        } else if (key == "move") {
            std::string size, crc, side, target;
            std::getline(f, size, '\t'), std::getline(f, crc, '\t'), std::getline(f, side, '\t');
            std::getline(f, target);
            std::string data = ReadAll(JoinPath(Folder(o, d), target));
            // A target 1C took after its record was written counts as moved.
            bool holds = std::to_string(data.size()) == size &&
                         std::to_string(Crc32(data.data(), data.size())) == crc;
            complete = complete && (holds || !FileExists(JoinPath(Folder(o, d), target)));
        } else if (key == "record") {
            std::string crc;
            std::getline(f, crc, '\t');
            recorded = RecordedWith(o, d, named ? name : "To1C.zip",
                                    static_cast<std::uint32_t>(std::strtoul(crc.c_str(), nullptr, 10)));
        }
    }
    return complete && recorded ? 2 : 1;
}

void Check(const Options& o, int d, const Device& dev) {
    std::string to = ReadAll(JoinPath(Folder(o, d), "To1C.zip"));
    bool lastTaken = false;
    if (!dev.lastDefault.empty()) {
        auto it = dev.defaults.find(Crc32(dev.lastDefault.data(), dev.lastDefault.size()));
        lastTaken = it != dev.defaults.end() && it->second > 0 && to.empty();
    }
    if (!dev.lastDefault.empty() && !lastTaken && (to != dev.lastDefault || !Recorded(o, d, "To1C.zip", to))) {
        std::printf("soak: PPC%d: To1C.zip is not the last acknowledged upload or not recorded\n", d);
        ++lost;
    }
    std::string clt = ReadAll(JoinPath(Folder(o, d), "report.dat.clt"));
    std::string copy = JoinPath(Folder(o, d), "report.dat");
    // report.dat is the copy of report.dat.clt under its record, unless 1C took that copy.
    bool copyTaken = dev.namedTaken == clt && !FileExists(copy);
    bool copyRight = copyTaken || (ReadAll(copy) == clt && (clt.empty() || Recorded(o, d, "report.dat", clt)));
    if (clt.size() > dev.named.size()) {
        std::printf("soak: PPC%d: report.dat.clt holds %zu bytes, %zu sent\n", d, clt.size(), dev.named.size());
        ++duplicated;
    } else if (clt != dev.named || !copyRight) {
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
        std::atomic<bool> oneC{true};
        std::thread taker(OneC, std::cref(o), std::ref(devices), std::ref(oneC), seeds());
        std::thread failures(RecordFailures, std::cref(o), std::ref(oneC), seeds());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 2500));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ++kills;
            int worst = 0;
            for (int d = 1; d <= o.devices; ++d) {
                int state = HandOffState(o, d);
                if (state == 1 || worst == 0) worst = state;
            }
            killsInHandOff += worst == 1;
            killsAfterHandOff += worst == 2;
            pid = Start(o);
        }
        // 1C and the record failures stop first: each handheld then finishes its upload with the
        // service up and its records writable.
        oneC = false;
        taker.join();
        failures.join();
        running = false;
        for (std::thread& t : threads) t.join();
        for (int d = 1; d <= o.devices; ++d) {
            Check(o, d, devices[static_cast<std::size_t>(d)]);
            // 1C takes the files (the soak's folder is small).
            devices[static_cast<std::size_t>(d)].Clear();
            for (const char* name : {"To1C.zip", "report.dat", "report.dat.clt"}) RemoveFile(JoinPath(Folder(o, d), name));
        }
        std::printf("soak: round %d: kills %ld, uploads %ld, lost %ld, duplicated %ld\n", round, kills.load(),
                    uploads.load(), lost.load(), duplicated.load());
        std::fflush(stdout);
    }
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    long recordFailures = CountRecordFailures(o);
    std::printf("soak: kills inside a hand-off (committed, not rolled forward) %ld, after one (not yet let go of) %ld\n",
                killsInHandOff, killsAfterHandOff);
    std::printf("soak: record failures: %ld windows, %ld records the service could not write\n", recordBlocks.load(),
                recordFailures);
    std::printf("soak: 1C took %ld To1C.zip and %ld report.dat during the rounds, %ld it was not sent\n",
                takenDefault.load(), takenNamed.load(), foreign.load());
    std::printf("soak: rounds %d, kills %ld, uploads %ld, lost %ld, duplicated %ld\n", o.rounds, kills.load(),
                uploads.load(), lost.load(), duplicated.load());
    return lost.load() == 0 && duplicated.load() == 0 && foreign.load() == 0 ? 0 : 1;
}
