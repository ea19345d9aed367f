// The POSIX program as an operator runs it: the command line, and -debug on an exchange
// folder until Ctrl+C or SIGTERM, with the parameters in a file named by VELORA_PARAMS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "params_env.h"
#include "registry.h"
#include "support.h"

// The test process's environment, passed whole to posix_spawn so the program sees the same
// VELORA_PARAMS and therefore the same parameter file that the test writes.
extern char** environ;
using namespace test;

namespace {
::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new ParamsEnvironment);

// The service program with its standard output in a file.
class Program {
public:
    // descriptorLimit: the program's RLIMIT_NOFILE (0: this process's).
    Program(const std::vector<std::string>& args, const std::string& outPath, long descriptorLimit = 0)
        : out_(outPath) {
        // argv[0] is the executable path. The pointers refer to the caller's strings, which only
        // need to live until posix_spawn returns inside this constructor.
        std::vector<char*> argv{const_cast<char*>(VELORA_SERVICE_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The file actions run in order, so descriptor 1 is opened on the file first and then
        // copied to 2. Standard error then lands in the same output file as standard output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        rlimit saved;
        getrlimit(RLIMIT_NOFILE, &saved);
        // The child takes its limit from this process at spawn time. That is why the limit is
        // lowered just before posix_spawn and restored just after it.
        if (descriptorLimit) {  // inherited by the program; this process's is back at once
            rlimit low = saved;
            low.rlim_cur = static_cast<rlim_t>(descriptorLimit);
            setrlimit(RLIMIT_NOFILE, &low);
        }
        // On a failed spawn pid_ stays 0, so Started() reports false and the destructor neither
        // kills nor waits.
        if (posix_spawn(&pid_, VELORA_SERVICE_EXE, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        // Without this restore the whole test process would keep running under the low limit.
        if (descriptorLimit) setrlimit(RLIMIT_NOFILE, &saved);
        posix_spawn_file_actions_destroy(&actions);
    }
    // A program still running at destruction is killed and reaped, so no child outlives its test.
    // A program already reaped by Wait is left alone, because its pid may since have been reused.
    ~Program() {
        if (pid_ && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ != 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int sig) { kill(pid_, sig); }
    // The exit code, or -1 when the program has not ended within `ms`.
    int Wait(int ms) {
        int status = 0;
        // waitpid with WNOHANG returns the pid only once the child has ended, and that call also
        // reaps it.
        bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms);
        if (!ended) return -1;
        exited_ = true;
        // A signal death is reported as 128 plus the signal number, as a shell does: SIGKILL (9)
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Output() const { return ReadFile(out_); }

private:
    std::string out_;
    pid_t pid_ = 0;
    bool exited_ = false;
};

// Reads the error text the program stores, through a 1024-byte buffer.
std::string ErrorValue() {
    char text[1024];
    GetErrorText(text, sizeof text);
    return text;
}
}  // namespace

TEST(DebugProgram, CommandLineWithoutTheServiceManager) {
    TempFolder dir("cmd");
    const std::string usage =
        "VeloraService -install          to install the service\n"
        "VeloraService -remove           to remove the service\n"
        "VeloraService -debug <params>   to run as a console app for debugging\n"
        "\nStartServiceCtrlDispatcher being called.\n"
        "This may take several seconds.  Please wait.\n";
    struct Case { std::vector<std::string> args; std::string head; };
    // A bare word, an unknown switch or no argument at all falls through to the dispatcher, which
    // fails outside a service manager after printing the usage text. The upper-case and slash
    // forms are recognised but refused on POSIX. Every case ends with exit code 1.
    const Case cases[] = {
        {{}, usage + "StartServiceCtrlDispatcher failed"},
        {{"install"}, usage + "StartServiceCtrlDispatcher failed"},
        {{"-bogus"}, usage + "StartServiceCtrlDispatcher failed"},
        {{"-INSTALL"}, "VeloraService: cannot install Velora Service - the Service Control Manager is Windows-only."},
        {{"/remove"}, "VeloraService: cannot remove Velora Service - the Service Control Manager is Windows-only."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        Program p(c.args, dir.File("out.txt"));
        ASSERT_TRUE(p.Started());
        EXPECT_EQ(p.Wait(10000), 1);  // nothing was done
        std::string out = p.Output();
        // The comparison checks only that the output begins with head, so text printed after it
        // may differ.
        EXPECT_EQ(out.compare(0, c.head.size(), c.head), 0) << out;
    }
}

// Each instance receives the signal to send as its parameter. SetUp writes a config with two
// devices on a reserved port into a fresh exchange folder.
class DebugRun : public ::testing::TestWithParam<int> {
protected:
    TempFolder exchange{"debug"};
    ReservedPort port;
    void SetUp() override {
        SetExchFolder(exchange.Path().c_str());
        ASSERT_TRUE(WriteFile(exchange.File("config.xml"), ConfigXml(port, Devices(2))));
    }
    // Clears the folder and the error text so that later tests start from empty values.
    void TearDown() override {
        SetExchFolder("");
        SetErrorText("");
    }
    std::string Log() const { return exchange.File("log.txt"); }
};

TEST_P(DebugRun, RunsUntilSignalledAndStopsCleanly) {
    Program p({"-debug", "ignored", "args"}, exchange.File("out.txt"));
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(WaitUntil([&] { return CountMessage(Log(), "Service started!") == 1; }, 10000)) << p.Output();
    // The user count read back must match the two devices written to config.xml.
    EXPECT_EQ(GetUserCount(), 2u);
    NetSocket client = Connect(port);
    ASSERT_NE(client, 0u);
    EXPECT_TRUE(ServiceAnswers(client, 5000));
    NetClose(client);
    // Waiting for the program's own end-of-connection line makes sure the session is over before
    // the signal arrives.
    ASSERT_TRUE(WaitUntil([&] { return p.Output().find("End connection\n") != std::string::npos; }, 5000));

    p.Signal(GetParam());
    // Both SIGINT and SIGTERM must lead to an orderly stop with exit code 0.
    EXPECT_EQ(p.Wait(8000), 0);
    std::string out = p.Output();
    // rfind with position 0 finds the text only at the start, so this checks that the output
    // begins with the banner.
    EXPECT_EQ(out.rfind("Debugging Velora Service.\n", 0), 0u) << out;
    EXPECT_NE(out.find("Connection accepted from 127.0.0.1:"), std::string::npos) << out;
    EXPECT_NE(out.find("Stopping Velora Service.\n"), std::string::npos) << out;
    std::vector<std::string> expected = {"Try read Config.xml...", "Autodetect config is ON", "Service started!",
                                         "Stop service...", "Service stoped!"};
    EXPECT_EQ(LogMessages(Log()), expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, DebugRun, ::testing::Values(SIGINT, SIGTERM));

namespace {
// Counts the entries of /proc/<pid>/fd, leaving out "." and "..". It returns -1 when that
// directory cannot be opened.
int OpenDescriptors(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(path.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Binding to `ip` with port 0 before connecting makes the connection come from that loopback
// address on a port the kernel chooses. Any failure closes the socket and returns -1.
int ConnectFrom(std::uint32_t ip, std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{}, to{};
    local.sin_family = to.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7f000001);
    if (s >= 0 && (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                   ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)) {
        ::close(s);
        s = -1;
    }
    return s;
}

}  // namespace

// Under a low descriptor limit, connections never take the descriptors that the log, the
// records and the files of a session need: 120 held from four addresses leave the program
// below its limit, and once they are closed the next handheld is served. The log says that the
// limit leaves no room for refused connections to wait. (Out of descriptors,
// the sanitizers' own check of an object's type had failed and stopped the program.)
TEST(DebugProgram, LowDescriptorLimitLeavesRoomForTheWork) {
    TempFolder exchange("fds");
    ReservedPort port;
    std::vector<Device> devices = Devices(1);
    SetExchFolder(exchange.Path().c_str());
    ASSERT_TRUE(WriteFile(exchange.File("config.xml"), ConfigXml(port, devices)));
    // The limit of 64 descriptors is the number the log message checked below reports.
    Program p({"-debug"}, exchange.File("out.txt"), 64);
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(WaitUntil([&] { return CountMessage(exchange.File("log.txt"), "Service started!") == 1; }, 10000));
    EXPECT_TRUE(WaitUntil([&] {
        return CountMessage(exchange.File("log.txt"),
                            "The descriptor limit (64) leaves room for 0 refused connections to wait, not 4096: "
                            "raise it (ulimit -n, LimitNOFILE)") == 1;
    }, 5000)) << "the administrator is told";
    std::vector<int> held;
    for (int i = 0; i < 120; ++i) held.push_back(ConnectFrom(0x7f000002 + i % 4, port));
    // The pause gives the program time to accept or refuse the whole burst before its descriptors
    // are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The count is taken while all 120 connections are still held. It must leave at least 16 of
    // the 64 descriptors free (64 - 16 = 48).
    int open = OpenDescriptors(p.Pid());
    for (int s : held) ::close(s);
    EXPECT_GT(open, 0);
    EXPECT_LE(open, 64 - 16) << "descriptors kept for the work";
    // The pause lets the program notice the closed connections before the next handheld arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int s = ConnectFrom(0x7f000001, port);
    // The literal has 27 characters, so a length of 28 includes its terminating NUL; the frame is
    // expected to carry one. The same holds for the 14 of the welcome frame below.
    EXPECT_EQ(ReadFrame(s), std::string("+100 Authorization required", 28));
    ::send(s, devices[0].id.data(), 36, MSG_NOSIGNAL);
    EXPECT_EQ(ReadFrame(s), std::string("+110 Welcome!", 14)) << p.Output().substr(0, 2000);
    ::close(s);
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(8000), 0) << p.Output().substr(0, 2000);
    SetExchFolder("");
}

TEST(DebugProgram, PortInUseEndsTheRunWithTheOperatorsText) {
    TempFolder exchange("busy");
    ReservedPort port;
    // Holding the reserved port here makes the program's own listen fail.
    NetSocket other = ListenOn(port);
    ASSERT_NE(other, 0u);
    SetExchFolder(exchange.Path().c_str());
    ASSERT_TRUE(WriteFile(exchange.File("config.xml"), ConfigXml(port, Devices(1))));
    Program p({"-debug"}, exchange.File("out.txt"));
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(10000), 1);
    // The console gets UTF-8; the Error value keeps the office's Windows-1251.
    EXPECT_NE(p.Output().find(u8"\nVelora Service ended with an error: Ошибка запуска сервера. Address already in use. (10048)\n"),
              std::string::npos)
        << p.Output();
    EXPECT_EQ(ErrorValue(), "Ошибка запуска сервера. Address already in use. (10048)");
    // The run must end before the start is ever logged.
    EXPECT_EQ(CountMessage(exchange.File("log.txt"), "Service started!"), 0);
    NetClose(other);
    SetExchFolder("");
    SetErrorText("");
}

// A run that cannot start says why on the console and ends with exit code 1.
TEST(DebugProgram, StartFailuresPrintTheErrorText) {
    TempFolder exchange("fail");
    struct Case {
        const char* name;
        std::string folder;     // the ExchFolder value
        const char* configXml;  // nullptr: no config.xml
        std::string line;       // UTF-8, as on the console
    };
    std::vector<Device> twins = Devices(2);
    // Changing the second device's agent is expected to make the device table faulty, with its
    // faults listed in config.err.
    twins[1].agent = "agent1";
    ReservedPort twinsPort;
    // Kept in a named string because the case array stores only its c_str() pointer.
    const std::string twinsXml = ConfigXml(twinsPort, twins);
    const Case cases[] = {
        {"no exchange folder", "", nullptr, u8"Неизвестен путь к config.xml\n"},
        {"no config.xml", exchange.Path(), nullptr, u8"Файл не найден " + exchange.File("config.xml") + "\n"},
        {"unparsable XML", exchange.Path(), "<VeloraServer><PPC DEVICE_ID=\"1\" </VeloraServer>",
         "Failed to load DOM from xml-file "},
        {"faulty device table", exchange.Path(), twinsXml.c_str(),
         "config_error\nThe faults of config.xml are listed in " + exchange.File("config.err") + ".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file left by an earlier case, so a case without configXml really has no
        // config.xml.
        std::remove(exchange.File("config.xml").c_str());
        if (c.configXml) ASSERT_TRUE(WriteFile(exchange.File("config.xml"), c.configXml));
        // The first case sets an empty folder, leaving the program with no path to config.xml.
        SetExchFolder(c.folder.c_str());
        Program p({"-debug"}, exchange.File("out.txt"));
        ASSERT_TRUE(p.Started());
        EXPECT_EQ(p.Wait(10000), 1);
        std::string out = p.Output();
        EXPECT_EQ(out.rfind("Debugging Velora Service.\n", 0), 0u) << out;
        EXPECT_NE(out.find("\nVelora Service ended with an error: " + c.line), std::string::npos) << out;
    }
    SetExchFolder("");
    SetErrorText("");
}

// Run by systemd: standard output has exactly the lines of log.txt (no time stamp), errors and
// warnings with the journal's priority prefixes, and none of the debugging lines of each
// connection.
TEST(DebugProgram, ForegroundModeWritesOnlyTheLogLinesWithPriorities) {
    TempFolder exchange("foreground");
    ReservedPort port;
    SetExchFolder(exchange.Path().c_str());
    ASSERT_TRUE(WriteFile(exchange.File("config.xml"), ConfigXml(port, Devices(2))));
    const std::string log = exchange.File("log.txt");
    Program p({"-debug", "foreground"}, exchange.File("out.txt"));
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(WaitUntil([&] { return CountMessage(log, "Service started!") == 1; }, 10000)) << p.Output();

    NetSocket client = Connect(port);  // an unknown code: refused, one traffic line
    ASSERT_NE(client, 0u);
    // The greeting frame must arrive before the code is sent.
    ASSERT_NE(ReadFrame(static_cast<int>(client)), "");
    std::string code = "00000000-0000-0000-0000-000000000000";
    ASSERT_EQ(::send(static_cast<int>(client), code.data(), code.size(), 0), static_cast<ssize_t>(code.size()));
    EXPECT_TRUE(ServiceAnswers(client, 5000));
    NetClose(client);
    std::vector<Device> faulty = Devices(2);
    // A duplicated id makes the reloaded config faulty. The program should reject it, log a
    // warning and keep the running configuration.
    faulty[1].id = faulty[0].id;
    ASSERT_TRUE(WriteFile(exchange.File("config.xml"), ConfigXml(port, faulty)));
    ASSERT_TRUE(WaitUntil([&] { return CountMessage(log, "Config.xml rejected, the previous configuration stays in use") == 1; },
                          15000));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(8000), 0);

    std::vector<std::string> expected;
    std::string file = ReadFile(log);
    // Each log line ends in CR LF. Skipping 20 characters drops the 19-character stamp and the
    // space after it, and any text after the last CR LF is ignored.
    for (std::size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2)
        expected.push_back(file.substr(at + 20, end - at - 20));  // after "YYYY-MM-DD hh-mm-ss "
    std::vector<std::string> printed, prefixes;
    std::string out = p.Output();
    // The console lines end in a bare LF. A line such as "<4>Config.xml rejected..." splits into
    // the prefix "<4>" and the remaining text; a line without that shape gets an empty prefix.
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = out.substr(at, end - at);
        std::string prefix = line.size() > 3 && line[0] == '<' && line[2] == '>' ? line.substr(0, 3) : "";
        printed.push_back(line.substr(prefix.size()));
        prefixes.push_back(prefix);
    }
    // Equality with the log lines shows that none of the per-connection debugging lines were
    // printed.
    ASSERT_EQ(printed, expected) << out;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const std::string& line = printed[i];
        // Lines about the user count error take the journal's error priority <3>. Rejection and
        // bad-code lines take the warning priority <4>. All others take none.
        const char* want = line.find("Error user count") != std::string::npos ? "<3>"
                           : line.find("rejected") != std::string::npos || line.find("Bad PPC code") != std::string::npos
                               ? "<4>"
                               : "";
        EXPECT_EQ(prefixes[i], want) << line;
    }
    // The start line appears with neither a stamp nor a prefix.
    EXPECT_NE(out.find("***** Service started!\n"), std::string::npos) << out;
    SetExchFolder("");
    SetErrorText("");
}
