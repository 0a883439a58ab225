// How soon Ctrl+C (SIGINT) and SIGTERM end tandrel-cli, in each state a run can be in, beside
// ncat in the states it shares (the same run, the same machine): from the signal sent to the
// process reaped. Devices play on 127.0.0.1 (a listener whose queue of connections is full
// answers no connect, so a connect waits). Five runs of each state and signal.
//
// States: connecting; a listener waiting for its first client; a UDP listener waiting for its
// first datagram; connected and idle; a send to a device that stopped reading; an expect
// waiting for its answer; standard output a pipe that nobody reads while the device floods;
// standard output and standard error both such a pipe.
//
// Goal: every run ends within 0.2 s. Usage: bench_cli_interrupt   (ncat must be on PATH for
// the reference). Exit status: 0 goal met, 2 missed, 1 the run itself failed.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RUNS = 5;
constexpr double GOAL_S = 0.2;

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "bench_cli_interrupt: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

int tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int bound_port(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// A free port of 127.0.0.1 a moment ago.
int free_port(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    const int port = bound_port(fd);
    ::close(fd);
    return port;
}

// A device on 127.0.0.1: accepts one client and plays with it on a thread of its own until
// the client goes.
class Device {
public:
    using Play = std::function<void(int client)>;
    // full_queue: nobody is accepted and the queue of connections is kept full, so that a
    // further connect gets no answer.
    explicit Device(Play play, bool full_queue = false)
    {
        fd_ = tcp_socket();
        sockaddr_in address = loopback(0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(fd_, full_queue ? 0 : 4) != 0)
            die("listener");
        port_ = bound_port(fd_);
        if (full_queue) {
            // A backlog of 0 holds one connection; the next SYN is dropped.
            for (int i = 0; i < 2; ++i) {
                const int filler = tcp_socket();
                sockaddr_in to = loopback(port_);
                ::fcntl(filler, F_SETFL, O_NONBLOCK);
                ::connect(filler, reinterpret_cast<sockaddr *>(&to), sizeof to);
                fillers_.push_back(filler);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        thread_ = std::thread([this, play = std::move(play)] {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20000) != 1)
                return;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            play(client);
            ::close(client);
        });
    }
    ~Device()
    {
        if (thread_.joinable())
            thread_.join();
        for (const int filler : fillers_)
            ::close(filler);
        ::close(fd_);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
    std::thread thread_;
};

// Waits until the client has gone (reads and drops what it sends).
void until_gone(int client)
{
    char buffer[65536];
    for (;;) {
        pollfd ready{client, POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1 || ::read(client, buffer, sizeof buffer) <= 0)
            return;
    }
}

void flood_until_gone(int client, std::atomic<bool> &held)
{
    std::string lines;
    for (int i = 0; lines.size() < 65536; ++i)
        lines += std::to_string(i) + " the device's line, sent as fast as it goes\n";
    for (;;) {
        pollfd ready{client, POLLOUT | POLLIN, 0};
        if (::poll(&ready, 1, 300) == 0) {
            held = true; // nothing taken for a while: all the way to the output is full
            continue;
        }
        if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            if (::recv(client, buffer, sizeof buffer, MSG_DONTWAIT) == 0
                || (ready.revents & (POLLHUP | POLLERR)))
                return;
        }
        if ((ready.revents & POLLOUT)
            && ::send(client, lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0
            && errno != EAGAIN)
            return;
    }
}

// A spawned program: standard input a pipe held open here (or a file), standard output and
// error as asked.
struct Program {
    pid_t pid = -1;
    int input = -1; // writing end of its standard input, or -1
    int held = -1;  // reading end of its standard output, never read, or -1

    ~Program()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (input >= 0)
            ::close(input);
        if (held >= 0)
            ::close(held);
    }
};

enum class Output { Null, Held, BothHeld };

void spawn(Program &program, const std::vector<std::string> &argv, Output output,
           const char *input_file = nullptr)
{
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (!input_file && ::pipe2(in, O_CLOEXEC) != 0)
        die("pipe");
    if (output != Output::Null && ::pipe2(out, O_CLOEXEC) != 0)
        die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_file)
        posix_spawn_file_actions_addopen(&actions, 0, input_file, O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (output == Output::Null)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (output == Output::BothHeld)
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    if (::posix_spawnp(&program.pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        program.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (!input_file) {
        ::close(in[0]);
        program.input = in[1];
    }
    if (output != Output::Null) {
        ::close(out[1]);
        program.held = out[0];
    }
}

// Sends the signal and times the process's end; negative when it had already ended, or did
// not end within 5 s.
double time_to_end(Program &program, int signal_number)
{
    if (program.pid <= 0 || ::waitpid(program.pid, nullptr, WNOHANG) != 0)
        return -1;
    const Clock::time_point start = Clock::now();
    ::kill(program.pid, signal_number);
    while (Clock::now() - start < std::chrono::seconds(5)) {
        if (::waitpid(program.pid, nullptr, WNOHANG) == program.pid) {
            program.pid = -1;
            return std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

struct State {
    const char *name;
    // Brings a program into the state and times the signal's effect.
    std::function<double(const std::vector<std::string> &program, int signal_number)> run;
    bool ncat_too;
};

std::vector<std::string> plus(std::vector<std::string> base, std::vector<std::string> more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

bool is_ncat(const std::vector<std::string> &program) { return program[0] == "ncat"; }

// The program's arguments to connect to a TCP device.
std::vector<std::string> tcp_to(const std::vector<std::string> &program, const Device &device)
{
    if (is_ncat(program))
        return plus(program, {"127.0.0.1", std::to_string(device.port())});
    return plus(program, {"tcp", device.endpoint()});
}

void settle(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The device floods until everything on the way to an output nobody reads is full.
double held_output(const std::vector<std::string> &program, int signal_number, Output output)
{
    std::atomic<bool> held{false};
    Device device([&held](int client) { flood_until_gone(client, held); });
    Program p;
    spawn(p, tcp_to(program, device), output);
    for (int i = 0; i < 1000 && !held; ++i)
        settle(10);
    return held ? time_to_end(p, signal_number) : -1;
}

std::vector<State> states(const char *big_input)
{
    return {
        {"connecting (no answer to the connect)",
         [](const auto &program, int sig) {
             Device device(nullptr, true);
             Program p;
             spawn(p, tcp_to(plus(program, {"-t", "30"}), device), Output::Null);
             settle(300);
             return time_to_end(p, sig);
         },
         false},
        {"waiting for its first client",
         [](const auto &program, int sig) {
             Program p;
             spawn(
                 p,
                 plus(program, {"-t", "30", "tcp-listen", std::to_string(free_port(SOCK_STREAM))}),
                 Output::Null);
             settle(300);
             return time_to_end(p, sig);
         },
         false},
        {"waiting for its first datagram",
         [](const auto &program, int sig) {
             Program p;
             spawn(p,
                   plus(program, {"-t", "30", "udp-listen", std::to_string(free_port(SOCK_DGRAM))}),
                   Output::Null);
             settle(300);
             return time_to_end(p, sig);
         },
         false},
        {"connected, idle",
         [](const auto &program, int sig) {
             Device device(until_gone);
             Program p;
             spawn(p, tcp_to(program, device), Output::Null);
             settle(300);
             return time_to_end(p, sig);
         },
         true},
        {"sending to a device that stopped reading",
         [big_input](const auto &program, int sig) {
             // Reads nothing. The client's end cannot reach it (its FIN waits behind the data
             // the device does not take): it stops once timed.
             std::atomic<bool> timed{false};
             Device device([&timed](int) {
                 while (!timed)
                     settle(10);
             });
             Program p;
             spawn(p, tcp_to(plus(program, {"--raw"}), device), Output::Null, big_input);
             settle(700);
             const double took = time_to_end(p, sig);
             timed = true;
             return took;
         },
         false},
        {"an expect waiting for its answer",
         [](const auto &program, int sig) {
             Device device(until_gone);
             Program p;
             spawn(p, tcp_to(plus(program, {"-t", "30", "-s", "PING", "-x", "PONG"}), device),
                   Output::Null);
             settle(300);
             return time_to_end(p, sig);
         },
         false},
        {"standard output a pipe nobody reads",
         [](const auto &program, int sig) { return held_output(program, sig, Output::Held); },
         true},
        {"standard output and error such a pipe",
         [](const auto &program, int sig) { return held_output(program, sig, Output::BothHeld); },
         true},
    };
}

} // namespace

int main()
{
    ::signal(SIGPIPE, SIG_IGN);
    const char *big_input = "/tmp/bench_cli_interrupt.input";
    {
        FILE *file = std::fopen(big_input, "wb");
        if (!file)
            die(big_input);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            std::fwrite(block.data(), 1, block.size(), file);
        std::fclose(file);
    }
    const bool have_ncat = std::system("command -v ncat >/dev/null 2>&1") == 0;
    if (!have_ncat)
        std::printf("note: ncat not found; no reference (apt-get install ncat)\n");
    std::printf("signal sent to process reaped, %d runs each: median / max in ms (goal <= %.0f)\n",
                RUNS, GOAL_S * 1000);
    bool met = true;
    bool failed = false;
    for (const State &state : states(big_input)) {
        for (const int sig : {SIGINT, SIGTERM}) {
            for (const bool ncat : {false, true}) {
                if (ncat && (!state.ncat_too || !have_ncat))
                    continue;
                const std::vector<std::string> program =
                    ncat ? std::vector<std::string>{"ncat"} : std::vector<std::string>{TANDREL_CLI};
                std::vector<double> times;
                for (int run = 0; run < RUNS; ++run)
                    times.push_back(state.run(program, sig));
                std::sort(times.begin(), times.end());
                const bool all_ended = times.front() >= 0;
                std::printf("  %-40s %-7s %-11s %7.1f / %7.1f%s\n", state.name,
                            sig == SIGINT ? "SIGINT" : "SIGTERM", ncat ? "ncat" : "tandrel-cli",
                            times[RUNS / 2] * 1000, times.back() * 1000,
                            all_ended ? "" : "  (a run did not end, or ended before the signal)");
                if (!ncat) {
                    failed = failed || !all_ended;
                    met = met && all_ended && times.back() <= GOAL_S;
                }
            }
        }
    }
    ::unlink(big_input);
    std::printf("%s\n", failed ? "FAILED" : met ? "goal met" : "GOAL MISSED");
    return failed ? 1 : met ? 0 : 2;
}
