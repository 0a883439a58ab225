// tandrel-cli beside ncat on 127.0.0.1: 10 MB through the pipe each way (standard input to
// the device, the device to standard output), wall time, CPU and peak memory of the program,
// every byte checked; then how soon a script's expect is met after its answer arrives, and
// 20 runs of a two-step script, each a process of its own.
//
// Usage: bench_cli_pipe [MEGABYTES]   (default 10; ncat must be on PATH, `apt-get install ncat`)
// Exit status: 0 goals met, 2 a goal missed, 1 the run itself failed.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

using Bytes = std::string;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "bench_cli_pipe: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// A listener on 127.0.0.1 and a port the platform chooses.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(fd, 16) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            die("listener");
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    // A client within 20 s, or -1.
    int accept_one() const
    {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1)
            return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

bool send_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// Everything until the end (or 30 s of quiet).
Bytes read_all(int fd)
{
    Bytes got;
    char buffer[65536];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 30000) != 1)
            break;
        const ssize_t part = ::read(fd, buffer, sizeof buffer);
        if (part <= 0)
            break;
        got.append(buffer, size_t(part));
    }
    return got;
}

struct Run {
    bool ok = false;
    double wall = 0; // spawn to exit
    double cpu = 0;  // user + system of the program
    long rss_kb = 0;
};

// Spawns the programs measured from a small process forked before the data exist: a spawned
// process inherits the peak memory of the one it was spawned from, and this one holds the
// data. Requests and answers go over a socket pair.
class Launcher {
public:
    Launcher()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            die("socketpair");
        pid_ = ::fork();
        if (pid_ < 0)
            die("fork");
        if (pid_ == 0) {
            ::close(ends[0]);
            serve(ends[1]);
            ::_exit(0);
        }
        ::close(ends[1]);
        fd_ = ends[0];
    }
    ~Launcher()
    {
        ::close(fd_); // the launcher's read ends: it exits
        ::waitpid(pid_, nullptr, 0);
    }

    // Runs argv with standard input from in_path and standard output to out_path (a file or
    // a FIFO; /dev/null when empty), standard error to /dev/null.
    Run run(std::vector<std::string> argv, const std::string &in_path,
            const std::string &out_path) const
    {
        // Fields end with a NUL, the request with an empty field: none may be empty.
        argv.insert(
            argv.begin(),
            {in_path.empty() ? "/dev/null" : in_path, out_path.empty() ? "/dev/null" : out_path});
        std::string request;
        for (const std::string &field : argv)
            request += field + '\0';
        request += '\0';
        if (!send_all(fd_, request.data(), request.size()))
            die("launcher request");
        Run run;
        if (::recv(fd_, &run, sizeof run, MSG_WAITALL) != ssize_t(sizeof run))
            die("launcher answer");
        return run;
    }

private:
    static void serve(int fd)
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const size_t end = pending.find(std::string(2, '\0'));
            if (end == std::string::npos) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    return;
                pending.append(buffer, size_t(got));
                continue;
            }
            std::vector<std::string> fields;
            for (size_t at = 0; at <= end; at = pending.find('\0', at) + 1)
                fields.push_back(pending.substr(at, pending.find('\0', at) - at));
            pending.erase(0, end + 2);
            const Run run = spawn_and_wait(fields);
            send_all(fd, reinterpret_cast<const char *>(&run), sizeof run);
        }
    }

    static Run spawn_and_wait(const std::vector<std::string> &fields)
    {
        const std::string &in = fields[0];
        const std::string &out = fields[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char *> args;
        for (size_t i = 2; i < fields.size(); ++i)
            args.push_back(const_cast<char *>(fields[i].c_str()));
        args.push_back(nullptr);
        Run run;
        const auto start = Clock::now();
        pid_t pid = 0;
        const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            return run;
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) != pid)
            return run;
        run.wall = seconds_since(start);
        run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        run.rss_kb = usage.ru_maxrss;
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return run;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
};

const Launcher *g_launcher = nullptr;

std::string endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

// The program's arguments and the device's endpoint, as the program takes it.
std::vector<std::string> aimed_at(std::vector<std::string> argv, int port)
{
    if (argv[0] == "ncat") {
        argv.push_back("127.0.0.1");
        argv.push_back(std::to_string(port));
    } else {
        argv.push_back(endpoint(port));
    }
    return argv;
}

// Standard input to the device: the program reads `data` from a file and sends it.
Run pipe_in(const std::vector<std::string> &program, const Bytes &data, const char *file)
{
    Listener device;
    Bytes got;
    std::thread sink([&] {
        const int client = device.accept_one();
        if (client < 0)
            return;
        got = read_all(client);
        ::close(client);
    });
    const std::vector<std::string> argv = aimed_at(program, device.port);
    Run run = g_launcher->run(argv, file, "");
    sink.join();
    run.ok = run.ok && got == data;
    return run;
}

// The device to standard output: the device sends `data` and closes.
Run pipe_out(const std::vector<std::string> &program, const Bytes &data)
{
    Listener device;
    std::thread source([&] {
        const int client = device.accept_one();
        if (client < 0)
            return;
        send_all(client, data.data(), data.size());
        ::close(client);
    });
    const std::vector<std::string> argv = aimed_at(program, device.port);
    // The output through a FIFO, read here while the program runs.
    const std::string fifo = "/tmp/bench_cli_pipe.out." + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        die("mkfifo");
    const int out = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Bytes got;
    std::thread reader([&] { got = read_all(out); });
    Run run = g_launcher->run(argv, "", fifo);
    reader.join();
    ::close(out);
    ::unlink(fifo.c_str());
    source.join();
    run.ok = run.ok && got == data;
    return run;
}

struct Figures {
    std::vector<Run> runs;
    bool ok() const
    {
        return std::all_of(runs.begin(), runs.end(), [](const Run &r) { return r.ok; });
    }
    // Medians.
    double wall() const
    {
        return median([](const Run &r) { return r.wall; });
    }
    double cpu() const
    {
        return median([](const Run &r) { return r.cpu; });
    }
    double rss_mb() const
    {
        return median([](const Run &r) { return double(r.rss_kb) / 1024; });
    }
    double median(const std::function<double(const Run &)> &of) const
    {
        std::vector<double> values;
        for (const Run &r : runs)
            values.push_back(of(r));
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() / 2];
    }
};

void print(const char *what, const Figures &f, double megabytes)
{
    std::printf("  %-34s %7.3f s (%6.1f MB/s)  CPU %6.3f s  peak RSS %5.1f MB  %s\n", what,
                f.wall(), megabytes / f.wall(), f.cpu(), f.rss_mb(),
                f.ok() ? "exact" : "NOT EXACT OR FAILED");
}

// Text lines of 77 bytes (76 characters and a line feed), as a log or a script would send.
Bytes text_lines(size_t size)
{
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(42);
    Bytes data;
    data.reserve(size);
    while (data.size() < size) {
        for (int i = 0; i < 76; ++i)
            data += ALPHABET[random() % 64];
        data += '\n';
    }
    data.resize(size - size % 77);
    return data;
}

Bytes random_bytes(size_t size)
{
    std::mt19937 random(7);
    Bytes data(size, '\0');
    for (char &c : data)
        c = char(random());
    return data;
}

void write_file(const char *path, const Bytes &data)
{
    FILE *file = std::fopen(path, "wb");
    if (!file || std::fwrite(data.data(), 1, data.size(), file) != data.size())
        die(path);
    std::fclose(file);
}

// Gaps from each PONG sent to the next PING received, in ms, over one scripted run.
std::vector<double> expect_gaps(int rounds)
{
    Listener device;
    std::vector<double> gaps;
    std::thread player([&] {
        const int client = device.accept_one();
        if (client < 0)
            return;
        Clock::time_point answered{};
        char buffer[64];
        for (int i = 0; i < rounds; ++i) {
            size_t have = 0;
            while (have < 5) {
                const ssize_t part = ::read(client, buffer + have, 5 - have);
                if (part <= 0) {
                    ::close(client);
                    return;
                }
                have += size_t(part);
            }
            if (i > 0)
                gaps.push_back(seconds_since(answered) * 1000);
            answered = Clock::now();
            send_all(client, "PONG\n", 5);
        }
        read_all(client);
        ::close(client);
    });
    g_launcher->run({TANDREL_CLI, "-q", "--repeat", std::to_string(rounds), "-s", "PING", "-x",
                     "^PONG\\n$", "tcp", endpoint(device.port)},
                    "", "");
    player.join();
    std::sort(gaps.begin(), gaps.end());
    return gaps;
}

// n processes one after the other, each a two-step script against a device that answers.
double two_step_processes(int n, bool &all_ok)
{
    Listener device;
    std::atomic<bool> done{false};
    std::thread player([&] {
        while (!done.load()) {
            pollfd ready{device.fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1)
                continue;
            const int client = ::accept4(device.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            char buffer[5];
            if (::recv(client, buffer, 5, MSG_WAITALL) == 5)
                send_all(client, "PONG\n", 5);
            read_all(client);
            ::close(client);
        }
    });
    all_ok = true;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        all_ok =
            g_launcher
                ->run({TANDREL_CLI, "-q", "-s", "PING", "-x", "PONG", "tcp", endpoint(device.port)},
                      "", "")
                .ok
            && all_ok;
    const double total = seconds_since(start);
    done = true;
    player.join();
    return total;
}

} // namespace

int main(int argc, char *argv[])
{
    const Launcher launcher; // first, while this process is small
    g_launcher = &launcher;
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const size_t size = size_t(megabytes * 1e6);
    const Bytes lines = text_lines(size);
    const Bytes binary = random_bytes(size);
    const char *lines_file = "/tmp/bench_cli_pipe.lines";
    const char *binary_file = "/tmp/bench_cli_pipe.bin";
    write_file(lines_file, lines);
    write_file(binary_file, binary);
    const double mb = double(lines.size()) / 1e6;
    constexpr int RUNS = 3;

    const std::vector<std::string> cli = {TANDREL_CLI};
    const auto with = [](std::vector<std::string> base, std::initializer_list<const char *> more) {
        for (const char *arg : more)
            base.push_back(arg);
        return base;
    };
    struct Case {
        const char *name;
        std::vector<std::string> program;
        bool in;        // standard input to the device, else the device to standard output
        bool binary;    // random bytes, else text lines
        const char *of; // the ncat case it is compared with, or null for ncat itself
    };
    const std::vector<Case> cases = {
        {"ncat, stdin -> device (lines)", {"ncat", "--send-only"}, true, false, nullptr},
        {"tandrel-cli, stdin -> device (lines)", with(cli, {"-q", "--linger", "0", "tcp"}), true,
         false, "ncat, stdin -> device (lines)"},
        {"ncat, stdin -> device (binary)", {"ncat", "--send-only"}, true, true, nullptr},
        {"tandrel-cli --raw, stdin -> device", with(cli, {"-q", "--raw", "--linger", "0", "tcp"}),
         true, true, "ncat, stdin -> device (binary)"},
        {"ncat, device -> stdout (lines)", {"ncat", "--recv-only"}, false, false, nullptr},
        {"tandrel-cli, device -> stdout (lines)", with(cli, {"--linger", "30", "tcp"}), false,
         false, "ncat, device -> stdout (lines)"},
        {"ncat, device -> stdout (binary)", {"ncat", "--recv-only"}, false, true, nullptr},
        {"tandrel-cli --raw, device -> stdout", with(cli, {"--raw", "--linger", "30", "tcp"}),
         false, true, "ncat, device -> stdout (binary)"},
    };

    bool goals_met = true;
    std::printf("%.1f MB through the pipe each way, median of %d runs (wall from spawn to exit; "
                "CPU and peak RSS of the program):\n",
                mb, RUNS);
    std::vector<Figures> figures(cases.size());
    // Interleaved, so that a change of the machine's load meets every case alike.
    for (int run = 0; run < RUNS; ++run) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case &c = cases[i];
            const Bytes &data = c.binary ? binary : lines;
            figures[i].runs.push_back(
                c.in ? pipe_in(c.program, data, c.binary ? binary_file : lines_file)
                     : pipe_out(c.program, data));
        }
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        print(cases[i].name, figures[i], mb);
        goals_met = goals_met && figures[i].ok();
        if (!cases[i].of)
            continue;
        const auto reference = std::find_if(cases.begin(), cases.end(), [&](const Case &c) {
            return std::string(c.name) == cases[i].of;
        });
        const Figures &ref = figures[size_t(reference - cases.begin())];
        const double time_ratio = figures[i].wall() / ref.wall();
        const double cpu_ratio = figures[i].cpu() / std::max(ref.cpu(), 0.001);
        const bool met = time_ratio <= 2.0 && cpu_ratio <= 3.0 && figures[i].rss_mb() <= 40;
        std::printf("    beside ncat: %.2fx the time (goal <= 2x), %.2fx the CPU (goal <= 3x), "
                    "RSS goal <= 40 MB whatever the size: %s\n",
                    time_ratio, cpu_ratio, met ? "met" : "MISSED");
        goals_met = goals_met && met;
    }

    const std::vector<double> gaps = expect_gaps(201);
    if (gaps.empty()) {
        std::printf("expect latency: the script did not run\n");
        return 1;
    }
    const double median = gaps[gaps.size() / 2];
    const double p99 = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    std::printf("expect met after its answer (answer sent -> next send received, %zu rounds): "
                "median %.2f ms, p99 %.2f ms, max %.2f ms (goal: median <= 10 ms)\n",
                gaps.size(), median, p99, gaps.back());
    goals_met = goals_met && median <= 10.0;

    bool all_ok = false;
    const double twenty = two_step_processes(20, all_ok);
    std::printf("20 processes of a two-step script (-s PING -x PONG), one after the other: "
                "%.3f s (goal <= 0.8 s)%s\n",
                twenty, all_ok ? "" : ", SOME FAILED");
    goals_met = goals_met && all_ok && twenty <= 0.8;

    ::unlink(lines_file);
    ::unlink(binary_file);
    return goals_met ? 0 : 2;
}
