// What a fleet run costs: kelo-flash uploading one image to many simulated
// devices at once, against the same upload to one device, and a scan of a
// /24 on loopback. The devices are one kelo-sim process serving --count of
// them, each answering every transfer reply 1 ms late; kelo-flash runs as a
// process of its own, so its CPU (user + system, from wait4) is its alone.
// Rounds of the single and the fleet upload alternate, so other load on the
// machine falls on both alike; the medians are printed, with the CPU the
// simulator spent on each fleet round (from /proc).
//
//   bench_fleet [rounds] [--devices N] [--size BYTES] [--reply-delay-ms MS]
//               [--bin DIR]
//     --bin DIR   where kelo-sim and kelo-flash are (default: the build
//                 folder this benchmark was built in)
#include "sim/SimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Figures
{
    double wall = 0; // seconds
    double cpu = 0;  // the child's user + system seconds
    int code = -1;
    std::string out;
};

// Runs program with args, standard output into a file, standard error away.
Figures run(const std::string &program, const std::vector<std::string> &args, const fs::path &outFile)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Figures f;
    const auto started = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return f;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    f.wall = std::chrono::duration<double>(Clock::now() - started).count();
    const auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    f.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outFile);
    f.out.assign(std::istreambuf_iterator<char>(in), {});
    return f;
}

int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool canListen(const char *address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The CPU (user + system seconds) process pid has used so far, from
// /proc/PID/stat; 0 when it cannot be read.
double cpuOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The name in parentheses may hold spaces: the fields count from after it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) // utime, stime
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The first of count consecutive ports that are all free on 127.0.0.1.
int freePorts(int count)
{
    for (int base = 31000; base + count < 60000; base += 97) {
        bool all = true;
        for (int p = base; p < base + count && all; ++p)
            all = canListen("127.0.0.1", p);
        if (all)
            return base;
    }
    return -1;
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    int devices = 64;
    long size = 256 * 1024;
    int replyDelayMs = 1;
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--devices" && more)
            devices = std::atoi(argv[++i]);
        else if (a == "--size" && more)
            size = std::atol(argv[++i]);
        else if (a == "--reply-delay-ms" && more)
            replyDelayMs = std::atoi(argv[++i]);
        else if (a == "--bin" && more)
            bin = argv[++i];
        else if (std::atoi(a.c_str()) > 0)
            rounds = std::atoi(a.c_str());
        else {
            std::fprintf(stderr, "usage: bench_fleet [rounds] [--devices N] [--size BYTES] [--reply-delay-ms MS] "
                                 "[--bin DIR]\n");
            return 2;
        }
    }
    const std::string sim = (bin / "kelo-sim").string();
    const std::string flash = (bin / "kelo-flash").string();
    if (!fs::exists(sim) || !fs::exists(flash)) {
        std::fprintf(stderr, "bench_fleet: kelo-sim and kelo-flash are not in %s (give --bin DIR)\n", bin.c_str());
        return 2;
    }

    const fs::path work = fs::temp_directory_path() / ("kelo-bench-fleet-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path image = work / "IMAGE.BIN";
    {
        std::ofstream out(image, std::ios::binary);
        for (long i = 0; i < size; ++i)
            out.put(char((i * 31 + 7) % 251));
    }

    const int base = freePorts(devices);
    if (base < 0) {
        std::fprintf(stderr, "bench_fleet: no %d free consecutive ports\n", devices);
        return 1;
    }
    // The devices: one process, status reports as a device sends them.
    pid_t simPid = -1;
    {
        const std::vector<std::string> args{sim, "--count", std::to_string(devices), "--port", std::to_string(base),
                                            "--reply-delay-ms", std::to_string(replyDelayMs), "--quiet-frames"};
        std::vector<char *> argv2;
        for (const std::string &a : args)
            argv2.push_back(const_cast<char *>(a.c_str()));
        argv2.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&simPid, sim.c_str(), &actions, nullptr, argv2.data(), environ) != 0) {
            std::fprintf(stderr, "bench_fleet: cannot start %s\n", sim.c_str());
            return 1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!accepts(base + devices - 1) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::vector<std::string> one{"--quiet", "--host", "127.0.0.1:" + std::to_string(base), image.string()};
    std::vector<std::string> all{"--quiet", "--parallel", std::to_string(std::min(devices, 64))};
    for (int k = 0; k < devices; ++k) {
        all.push_back("--host");
        all.push_back("127.0.0.1:" + std::to_string(base + k));
    }
    all.push_back(image.string());

    std::vector<double> oneWall, allWall, allCpu, simCpu;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        const Figures single = run(flash, one, work / "one.txt");
        const double simBefore = cpuOf(simPid);
        const Figures fleet = run(flash, all, work / "all.txt");
        simCpu.push_back(cpuOf(simPid) - simBefore);
        if (single.code != 0 || fleet.code != 0 || countOf(fleet.out, "Transfer OK!") != devices) {
            std::fprintf(stderr, "bench_fleet: round %d failed: single exit %d, fleet exit %d, %d of %d OK\n", r + 1,
                         single.code, fleet.code, countOf(fleet.out, "Transfer OK!"), devices);
            ok = false;
            break;
        }
        oneWall.push_back(single.wall);
        allWall.push_back(fleet.wall);
        allCpu.push_back(fleet.cpu);
    }
    ::kill(simPid, SIGTERM);
    ::waitpid(simPid, nullptr, 0);

    // The scan: five devices on addresses of 127.0.0.0/24, one port.
    double scanWall = 0;
    int scanFound = 0;
    if (ok) {
        const int port = freePorts(1);
        std::vector<std::unique_ptr<SimServer>> found;
        for (int k = 1; k <= 5; ++k) {
            SimOptions o;
            o.address = "127.0.0." + std::to_string(k * 40);
            o.port = std::uint16_t(port);
            found.push_back(std::make_unique<SimServer>(o));
            found.back()->start();
        }
        std::vector<double> walls;
        for (int r = 0; r < rounds; ++r) {
            const Figures scan =
                run(flash, {"--scan", "127.0.0.0/24", "--port", std::to_string(port)}, work / "scan.txt");
            walls.push_back(scan.wall);
            scanFound = countOf(scan.out, "version");
            if (scan.code != 0)
                ok = false;
        }
        scanWall = median(walls);
    }
    fs::remove_all(work);
    if (!ok)
        return 1;

    const double single = median(oneWall);
    const double fleet = median(allWall);
    std::printf("devices %d, image %ld bytes, replies %d ms late, %d rounds (medians)\n", devices, size, replyDelayMs,
                rounds);
    std::printf("  one device:            %.3f s\n", single);
    std::printf("  all %2d, --parallel %2d: %.3f s  (%.2f times one device)\n", devices, std::min(devices, 64), fleet,
                fleet / single);
    std::printf("  kelo-flash CPU:        %.3f s, %.1f ms per device\n", median(allCpu),
                median(allCpu) * 1000.0 / devices);
    std::printf("  kelo-sim CPU:          %.3f s per fleet round\n", median(simCpu));
    std::printf("  --scan 127.0.0.0/24:   %.3f s, %d devices found\n", scanWall, scanFound);
    return 0;
}
