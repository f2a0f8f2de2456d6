// The whole program as a process, beside bare Qt main windows with one
// 200 ms timer (bench_floor_window, also with --posted: one event a tick
// posted from another thread, as the device library's completions are):
//  4. idle cost on the simulator with 8 devices: CPU time per wall second,
//     beside both floors; also with remote control on and a client
//     subscribed to every event;
//  5. start-up to the initialise request and to the window shown, on the
//     bench library; peak resident memory with 0, 8 and 32 panels.
//
// By default this build's program and floor; bench/wine runs Windows builds
// through Wine with these options:
//   --wine=LOADER      the programs are Windows programs, started by Wine's
//                      LOADER (wine64: an x64 program then runs in the
//                      process started here, whose CPU time and memory are
//                      read); the paths they are given go through Wine's Z:
//                      drive, and an event counts from when this process
//                      sees it in the events file, Windows' clock not being
//                      ours
//   --program=PATH     the program on its own library, the simulator; given
//                      twice, both are measured in one run beside the same
//                      floors (their start-ups in turn)
//   --label=NAME       names the last program's rows
//   --bench-copy=PATH  the last program's copy beside the bench library
//                      (Windows binds the DLL in the program's folder);
//                      natively the program itself, through LD_LIBRARY_PATH
//   --floor=PATH       the floor window
//   --scenario=PATH    the simulator's scenario of eight idle devices
//   --remote-port=N    the port of the run with remote control; 0: no such run
#include "BenchStats.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Bench;
using namespace std::chrono_literals;

struct TProgram {
    std::string Label;
    std::string OnSimulator;
    std::string OnBenchLibrary;
};

struct TSetup {
    std::string Wine;
    std::vector<TProgram> Programs;
    std::string Floor = FLOOR_PROGRAM;
    std::string Scenario = EIGHT_DEVICES_SCENARIO;
    int RemotePort = REMOTE_PORT;
};

TSetup &Setup()
{
    static TSetup setup;
    return setup;
}

// A path as the programs see it.
std::string ProgramPath(const std::string &path) { return Setup().Wine.empty() ? path : "Z:" + path; }

// ", LABEL" after a measure when there are two programs.
std::string Of(const TProgram &program) { return program.Label.empty() ? "" : ", " + program.Label; }

using TEnvironment = std::vector<std::pair<std::string, std::string>>;

struct TProcess {
    pid_t Pid = -1;
    TClock::time_point Started;
};

TProcess Spawn(const std::string &program, const TEnvironment &env, const std::string &argument = {})
{
    std::vector<const char *> command;
    if (!Setup().Wine.empty())
        command.push_back(Setup().Wine.c_str());
    command.push_back(program.c_str());
    if (!argument.empty())
        command.push_back(argument.c_str());
    command.push_back(nullptr);
    TProcess p;
    p.Started = TClock::now();
    p.Pid = fork();
    if (p.Pid == 0) {
        // Qt's platform chatter, Wine's notes: the table is on our standard output.
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        execv(command.front(), const_cast<char *const *>(command.data()));
        _exit(127);
    }
    return p;
}

// A remote client on its own thread: says hello, subscribes to every event
// and reads until the program goes.
std::thread SubscribedClient(int port)
{
    return std::thread([port] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto deadline = TClock::now() + 20s;
        while (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            if (TClock::now() > deadline) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        const std::string hello =
            R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":"bench"}})" "\n"
            R"({"jsonrpc":"2.0","id":2,"method":"subscribe"})" "\n";
        if (write(fd, hello.data(), hello.size()) != ssize_t(hello.size())) {
            close(fd);
            return;
        }
        char chunk[4096];
        while (read(fd, chunk, sizeof chunk) > 0) {
        }
        close(fd);
    });
}

void Stop(const TProcess &p)
{
    kill(p.Pid, SIGKILL);
    waitpid(p.Pid, nullptr, 0);
}

// The CPU time of every thread of the process so far.
double CpuSeconds(const TProcess &p)
{
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(p.Pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return 0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long PeakRssKiB(const TProcess &p)
{
    std::ifstream status("/proc/" + std::to_string(p.Pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

// The events the bench library wrote: the first time of each, and how many.
struct TEvents {
    std::map<std::string, TClock::time_point> First;
    std::map<std::string, int> Count;
};

TEvents ReadEvents(const std::string &path)
{
    TEvents events;
    std::ifstream file(path);
    std::string name;
    long long ns = 0;
    while (file >> name >> ns) {
        events.First.try_emplace(name, TClock::time_point(std::chrono::nanoseconds(ns)));
        ++events.Count[name];
    }
    return events;
}

// Waits until `done` holds for the events file, at most 20 s.
template <typename TDone>
TEvents WaitForEvents(const std::string &path, TDone done)
{
    const auto deadline = TClock::now() + 20s;
    std::map<std::string, TClock::time_point> seen;
    for (;;) {
        TEvents events = ReadEvents(path);
        const auto now = TClock::now();
        if (!Setup().Wine.empty()) {
            for (const auto &[name, written] : events.First)
                seen.try_emplace(name, now);
            events.First = seen;
        }
        if (done(events) || now > deadline)
            return events;
        std::this_thread::sleep_for(1ms);
    }
}

std::string Platform()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    return platform && *platform ? platform : "offscreen";
}

// A process's CPU load, sampled every wall second.
struct TLoad {
    explicit TLoad(TProcess process) : Process(process) {}
    TProcess Process;
    double First = 0;
    double Last = 0;
    std::vector<double> PerSecond;
};

void IdleCost()
{
    const TSetup &setup = Setup();
    const TEnvironment simulator{{"QT_QPA_PLATFORM", Platform()},
                                 {"PXV57_SIM_SCENARIO", ProgramPath(setup.Scenario)}};
    const TEnvironment bare{{"QT_QPA_PLATFORM", Platform()}};
    std::vector<TLoad> programs, remotes;
    std::vector<std::thread> clients;
    for (const TProgram &program : setup.Programs) {
        programs.emplace_back(Spawn(program.OnSimulator, simulator));
        if (setup.RemotePort) {
            const int port = setup.RemotePort + int(remotes.size());
            remotes.emplace_back(Spawn(program.OnSimulator, simulator, "--remote=" + std::to_string(port)));
            clients.push_back(SubscribedClient(port));
        }
    }
    TLoad floor{Spawn(setup.Floor, bare)}, posted{Spawn(setup.Floor, bare, "--posted")};
    const auto forEach = [&](auto &&what) {
        for (TLoad *load : {&floor, &posted})
            what(*load);
        for (std::vector<TLoad> *loads : {&programs, &remotes})
            for (TLoad &load : *loads)
                what(load);
    };
    std::this_thread::sleep_for(5s); // start-up is not idle
    forEach([](TLoad &load) { load.First = load.Last = CpuSeconds(load.Process); });
    auto last = TClock::now();
    const auto first = last;
    for (int second = 0; second < 60; ++second) {
        std::this_thread::sleep_until(last + 1s);
        const auto now = TClock::now();
        const double wall = Ms(now - last) / 1000;
        forEach([wall](TLoad &load) {
            const double cpu = CpuSeconds(load.Process);
            load.PerSecond.push_back(100 * (cpu - load.Last) / wall);
            load.Last = cpu;
        });
        last = now;
    }
    forEach([](TLoad &load) { Stop(load.Process); });
    for (std::thread &client : clients)
        client.join();

    const double wall = Ms(last - first) / 1000;
    const auto mean = [wall](const TLoad &load) { return 100 * (load.Last - load.First) / wall; };
    for (std::size_t k = 0; k < programs.size(); ++k) {
        const std::string of = Of(setup.Programs[k]);
        const double programMean = mean(programs[k]);
        const auto beside = [&](const std::string &measure, const std::string &ratio, const TLoad &against) {
            const double floorMean = mean(against);
            Row(measure, "% of a core", Summarise(programs[k].PerSecond), Summarise(against.PerSecond), "-",
                "-");
            Row("4. Idle CPU over 60 s" + of + ": " + ratio + " (" + Figure(programMean) + " % / " +
                    Figure(floorMean) + " %)",
                "ratio", {programMean / floorMean, programMean / floorMean, 1}, {}, "<= 3 and < 1 %",
                Verdict(programMean <= 3 * floorMean && programMean < 1.0));
        };
        beside("4. Idle CPU, 8 devices on the simulator" + of + ", per second of 60 s", "program / floor",
               floor);
        beside("4. Idle CPU, the same beside the floor with one event posted from a thread a tick" + of,
               "program / posted floor", posted);
        if (setup.RemotePort) {
            const double remoteMean = mean(remotes[k]);
            Row("4. Idle CPU, the same with --remote and a client subscribed to every event" + of + " (" +
                    Figure(remoteMean) + " % over 60 s, " + Figure(remoteMean / programMean) + "x without)",
                "% of a core", Summarise(remotes[k].PerSecond), Summarise(floor.PerSecond), "-", "-");
        }
    }
}

// One start of a program on the bench library with `devices` devices, until
// `done` holds for its events.
template <typename TDone>
std::pair<TProcess, TEvents> Start(const std::string &program, int devices, const std::string &events,
                                   TDone done, const std::string &argument = {})
{
    std::remove(events.c_str());
    TEnvironment env{{"QT_QPA_PLATFORM", Platform()},
                     {"PXV57_BENCH_DEVICES", std::to_string(devices)},
                     {"PXV57_BENCH_EVENTS", ProgramPath(events)}};
    if (Setup().Wine.empty())
        env.emplace_back("LD_LIBRARY_PATH", BENCH_LIBRARY_DIR);
    const TProcess p = Spawn(program, env, argument);
    return {p, WaitForEvents(events, done)};
}

void StartUp(const std::string &events)
{
    const auto shown = [](const TEvents &e) { return e.First.contains("shown") && e.First.contains("initialise"); };
    // Each program, then the floor showing one line of text, then the bare
    // floor, in turn.
    std::vector<std::pair<std::string, std::string>> started;
    for (const TProgram &program : Setup().Programs)
        started.emplace_back(program.OnBenchLibrary, "");
    started.emplace_back(Setup().Floor, "--text");
    started.emplace_back(Setup().Floor, "");
    std::vector<std::vector<double>> init(started.size()), show(started.size());
    for (int i = -2; i < 20; ++i) {
        for (std::size_t k = 0; k < started.size(); ++k) {
            const auto [p, e] = Start(started[k].first, 0, events, shown, started[k].second);
            Stop(p);
            if (i < 0 || !shown(e))
                continue;
            init[k].push_back(Ms(e.First.at("initialise") - p.Started));
            show[k].push_back(Ms(e.First.at("shown") - p.Started));
        }
    }
    const TStats floorInit = Summarise(init.back()), floorShow = Summarise(show.back());
    for (std::size_t k = 0; k < Setup().Programs.size(); ++k) {
        const std::string of = Of(Setup().Programs[k]);
        Row("5. Start-up: process start to initialise request" + of, "ms", Summarise(init[k]), floorInit, "-",
            "-");
        RowAgainstFloor("5. Start-up: process start to window shown" + of, "ms", Summarise(show[k]), floorShow,
                        1.5);
    }
    const TStats textShow = Summarise(show[show.size() - 2]);
    Row("5. Start-up: the floor window showing one line of text (ratio to the bare floor " +
            Figure(textShow.Median / floorShow.Median) + ")",
        "ms", textShow, floorShow, "-", "-");
    for (std::size_t k = 0; k < Setup().Programs.size(); ++k)
        Row("5. Start-up: process start to window shown" + Of(Setup().Programs[k]) +
                " (ratio to the floor with one line of text " + Figure(Summarise(show[k]).Median / textShow.Median) +
                ")",
            "ms", Summarise(show[k]), textShow, "-", "-");
}

void Memory(const std::string &events)
{
    // The second poll goes out 200 ms after the first completion was handled:
    // the panels exist and have been drawn by then.
    const auto polled = [](const TEvents &e) { return e.Count.contains("update") && e.Count.at("update") >= 2; };
    const auto shown = [](const TEvents &e) { return e.First.contains("shown"); };
    const auto peak = [&](const std::string &program, int devices, const auto &done) {
        std::vector<double> samples;
        for (int i = 0; i < 5; ++i) {
            const auto [p, e] = Start(program, devices, events, done);
            std::this_thread::sleep_for(300ms);
            samples.push_back(double(PeakRssKiB(p)) / 1024);
            Stop(p);
        }
        return Summarise(samples);
    };
    const TStats floor = peak(Setup().Floor, 0, shown);
    for (const TProgram &program : Setup().Programs) {
        std::map<int, TStats> rss;
        for (const int devices : {0, 8, 32}) {
            rss[devices] = peak(program.OnBenchLibrary, devices, polled);
            Row("5. Peak RSS, " + std::to_string(devices) + " panels" + Of(program) + " (ratio to floor " +
                    Figure(rss[devices].Median / floor.Median) + ")",
                "MiB", rss[devices], floor, "-", "-");
        }
        for (const int devices : {8, 32}) {
            const double perPanel = (rss[devices].Median - rss[0].Median) / devices;
            Row("5. Peak RSS per panel, " + std::to_string(devices) + " panels over 0" + Of(program), "MiB",
                {perPanel, perPanel, 1}, {}, "< 0.5", Verdict(perPanel < 0.5));
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // "--header" prints the table's header; "start", "memory" or "idle" runs
    // one part alone; the options are at the top of this file.
    std::string only;
    TSetup &setup = Setup();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        const std::string option = argument.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
        if (option == "--wine")
            setup.Wine = value;
        else if (option == "--program")
            setup.Programs.push_back({"", value, value});
        else if (option == "--label" && !setup.Programs.empty())
            setup.Programs.back().Label = value;
        else if (option == "--bench-copy" && !setup.Programs.empty())
            setup.Programs.back().OnBenchLibrary = value;
        else if (option == "--floor")
            setup.Floor = value;
        else if (option == "--scenario")
            setup.Scenario = value;
        else if (option == "--remote-port")
            setup.RemotePort = std::atoi(value.c_str());
        else if (only.empty() && (argument == "--header" || argument == "start" || argument == "memory" ||
                                  argument == "idle"))
            only = argument;
        else {
            std::fprintf(stderr, "bench_process: what is %s?\n", argv[i]);
            return 2;
        }
    }
    if (only == "--header") {
        Header();
        return 0;
    }
    if (setup.Programs.empty())
        setup.Programs.push_back({"", PROGRAM, PROGRAM});
    char dir[] = "/tmp/pellix-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string events = std::string(dir) + "/events";
    if (only.empty() || only == "start")
        StartUp(events);
    if (only.empty() || only == "memory")
        Memory(events);
    if (only.empty() || only == "idle")
        IdleCost();
    std::remove(events.c_str());
    rmdir(dir);
    return 0;
}
