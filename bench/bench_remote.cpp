// Remote control, in the real event loop with 8 devices and the simulator's
// 5 ms link latency, as a script and those watching the panels see it:
//  6. a script's steps, each beside the link's own round trip (a set with
//     wait after a quiet second): a staircase step (set the demand with
//     wait, then trigger with wait), a set without wait 50 ms after the
//     previous answer, and that set from the client to the library called;
//  7. the poll period (completion handled to next poll, and poll to poll)
//     without remote control and with a client subscribed to every event;
//     then a controller flooding 1000 sets a second beside 8 observers
//     subscribed to every event and the operator clicking: how old each
//     panel's shown state gets (beside the same without remote control),
//     the click to the library, and the memory.
// Each client is a plain blocking socket on a thread of its own.
#include "BenchForm.h"
#include "DeviceStateBlock.h"
#include "FV57ControlFormU.h"
#include "RemoteControl.h"
#include "RemoteServer.h"
#include "SessionEvents.h"
#include "WindowSession.h"
#include "StimulatorRecord.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace Bench;
using namespace std::chrono_literals;

// Runs the event loop until `done` holds. Whatever makes it hold on another
// thread wakes the loop (WakeEventLoop).
template <typename TDone>
void RunUntil(TDone done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void WakeEventLoop() { QCoreApplication::eventDispatcher()->wakeUp(); }

// Runs `script` on a thread of its own, as a client program would, and the
// event loop until it has finished: the server answers on this thread.
template <typename TScript>
void RunScript(TScript script)
{
    std::atomic<bool> done = false;
    std::thread client([&] {
        script();
        done = true;
        WakeEventLoop();
    });
    RunUntil([&] { return done.load(); });
    client.join();
}

std::string Request(int id, const std::string &method, const std::string &params)
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
           "\",\"params\":" + params + "}";
}

// One line-based client of the remote protocol.
class TClient {
public:
    explicit TClient(quint16 port)
    {
        fSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            std::abort();
        const int on = 1;
        setsockopt(fSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A chunk and the start of a line before it: the buffer never grows
        // during the flood, whose memory is measured.
        fBuffer.reserve(2 * ChunkBytes);
    }
    ~TClient() { close(fSocket); }
    // Ends both directions: a reader on another thread sees the end.
    void Shutdown() { shutdown(fSocket, SHUT_RDWR); }

    // Sends a request without awaiting its answer; returns its id.
    int Post(const std::string &method, const std::string &params)
    {
        const int id = ++fLastId;
        const std::string text = Request(id, method, params) + '\n';
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t n = write(fSocket, text.data() + sent, text.size() - sent);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        return id;
    }
    // Sends a request and returns its answer, past any notifications. A
    // refusal ends the benchmark: its figures would time something else.
    std::string Call(const std::string &method, const std::string &params)
    {
        const std::string key = "\"id\":" + std::to_string(Post(method, params)) + ",";
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
            if (line.find(key) == std::string::npos)
                continue;
            if (line.find("\"result\":") == std::string::npos) {
                std::fprintf(stderr, "bench_remote: %s refused: %s\n", method.c_str(), line.c_str());
                std::abort();
            }
            return line;
        }
        std::fprintf(stderr, "bench_remote: the server closed the connection during %s\n", method.c_str());
        std::abort();
    }
    // The next line; empty when the connection closed.
    std::string ReadLine()
    {
        for (;;) {
            const auto end = fBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = fBuffer.substr(0, end);
                fBuffer.erase(0, end + 1);
                return line;
            }
            char chunk[ChunkBytes];
            const ssize_t n = read(fSocket, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            fBuffer.append(chunk, std::size_t(n));
        }
    }

private:
    static constexpr std::size_t ChunkBytes = 65536;
    int fSocket = -1;
    int fLastId = 0;
    std::string fBuffer;
};

std::string Hello(const std::string &client, const std::string &role)
{
    return R"({"protocol":1,"client":")" + client + R"(","role":")" + role + "\"}";
}

std::string Demand(int32_t device, int tenths, bool wait)
{
    return "{\"device\":" + std::to_string(device) + ",\"demand\":" + std::to_string(tenths / 10) + "." +
           std::to_string(tenths % 10) + (wait ? ",\"wait\":true}" : "}");
}

std::string TriggerAndWait(int32_t device)
{
    return "{\"device\":" + std::to_string(device) + ",\"wait\":true}";
}

// When polls and other updates went out and completions were handled, and
// for each device when a handled completion brought its panel its state.
struct TSessionTimes {
    std::vector<TClock::time_point> Polls;
    std::vector<TClock::time_point> Changes;
    std::vector<TClock::time_point> Applied;
    std::map<int32_t, std::vector<TClock::time_point>> Shown;

    // Room for every record of the run, made at the start: records that grow
    // during the flood would count in the memory it is measured by.
    void Reserve(const std::vector<int32_t> &devices)
    {
        constexpr std::size_t Room = 16384;
        Polls.reserve(Room);
        Changes.reserve(Room);
        Applied.reserve(Room);
        for (const int32_t device : devices)
            Shown[device].reserve(Room);
    }

    // Completion handled to the next poll, and poll to poll, in a spell.
    std::pair<std::vector<double>, std::vector<double>> Periods(TClock::time_point from, TClock::time_point to) const
    {
        std::vector<double> handledToPoll, pollToPoll;
        const auto first = std::lower_bound(Polls.begin(), Polls.end(), from);
        const auto last = std::lower_bound(Polls.begin(), Polls.end(), to);
        for (auto poll = first; poll != last; ++poll) {
            const auto after = std::lower_bound(Applied.begin(), Applied.end(), *poll);
            if (after != Applied.begin())
                handledToPoll.push_back(Ms(*poll - *std::prev(after)));
            if (poll != first)
                pollToPoll.push_back(Ms(*poll - *std::prev(poll)));
        }
        return {handledToPoll, pollToPoll};
    }
    // How old each panel's shown state was, every millisecond of the spell:
    // the time since the last handled completion that carried its device.
    std::vector<double> ShownAges(TClock::time_point from, TClock::time_point to) const
    {
        std::vector<double> ages;
        for (const auto &[device, shown] : Shown) {
            for (auto t = from; t < to; t += 1ms) {
                const auto after = std::upper_bound(shown.begin(), shown.end(), t);
                if (after != shown.begin())
                    ages.push_back(Ms(t - *std::prev(after)));
            }
        }
        return ages;
    }
    // The first update other than a poll that went out at or after `t`.
    TClock::time_point ChangeAfter(TClock::time_point t) const
    {
        return *std::lower_bound(Changes.begin(), Changes.end(), t);
    }
    std::size_t PollsBetween(TClock::time_point from, TClock::time_point to) const
    {
        return std::size_t(std::lower_bound(Polls.begin(), Polls.end(), to) -
                           std::lower_bound(Polls.begin(), Polls.end(), from));
    }
};

// Notes the devices whose records each completion carries, for the handling
// that follows: the panels of those devices then show the devices' state.
class TCompletionWatch : public QObject {
public:
    std::vector<int32_t> Carried;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != TPostedMessageEvent::EventType())
            return false;
        const TMessage &message = static_cast<TPostedMessageEvent *>(event)->Message();
        if (message.Msg != WM_UPDATE_COMPLETE)
            return false;
        const QByteArray &packet = reinterpret_cast<const TUpdateContr *>(message.WParam)->Packet;
        const DeviceBlock::TBlockView view(reinterpret_cast<const uint8_t *>(packet.constData()),
                                           std::size_t(packet.size()), StimulatorRecord::Size);
        Carried.clear();
        for (int k = 0; k < view.RecordCount(); ++k)
            Carried.push_back(view.DeviceID(k));
        return false;
    }
};

double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

void PeriodRows(const std::string &spell, const TSessionTimes &times, TClock::time_point from, TClock::time_point to)
{
    const auto [handledToPoll, pollToPoll] = times.Periods(from, to);
    const TStats handled = Summarise(handledToPoll);
    Row("7. Poll period, completion handled to next poll, " + spell, "ms", handled, {}, "p99 <= 205",
        Verdict(handled.P99 <= 205));
    Row("7. Poll to poll, " + spell, "ms", Summarise(pollToPoll), {}, "-", "-");
}

// A row beside the link's round trip, its median and p99 also in round trips.
void RowInRoundTrips(const std::string &measure, const TStats &value, const TStats &roundTrip,
                     const std::string &budget, bool met)
{
    Row(measure + " (" + Figure(value.Median / roundTrip.Median) + " / " + Figure(value.P99 / roundTrip.Median) +
            " round trips)",
        "ms", value, roundTrip, budget, Verdict(met));
}

} // namespace

int main(int argc, char *argv[])
{
    PrepareApplication();
    QApplication app(argc, argv);
    ApplyProgramLook();
    BenchLibrary::SetDevices(8);
    BenchLibrary::SetLatency(5ms);
    auto form = StartedForm();

    TSessionTimes times;
    TCompletionWatch watch;
    form->installEventFilter(&watch);
    QObject::connect(form.get(), &TForm1::UpdateSent, [&](TForm1::TUpdateKind kind, const QByteArray &, int32_t) {
        (kind == TForm1::TUpdateKind::Poll ? times.Polls : times.Changes).push_back(TClock::now());
    });
    QObject::connect(form.get(), &TForm1::CompletionHandled, [&](bool applied) {
        if (!applied)
            return;
        const auto now = TClock::now();
        times.Applied.push_back(now);
        for (const int32_t device : watch.Carried)
            times.Shown[device].push_back(now);
    });
    RunFor(1s);
    if (form->DeviceFrames().empty())
        return 1;
    const int32_t device = form->DeviceFrames().front()->DeviceID();
    std::vector<int32_t> devices;
    for (const auto &frame : form->DeviceFrames())
        devices.push_back(frame->DeviceID());
    times.Reserve(devices);

    // Without remote control.
    const auto plainStart = TClock::now();
    RunFor(20s);
    const auto plainEnd = TClock::now();

    TSessionEvents events(*form);
    TWindowSession session(*form, events);
    TRemoteControl control(session, false);
    TRemoteServer server;
    QString error;
    if (!server.Listen(0, error))
        return 1;
    server.Attach(control, events);

    // A client subscribed to every event, doing nothing else.
    std::atomic<int> notifications = 0;
    std::thread listener([&] {
        TClient client(server.Port());
        client.Call("hello", Hello("bench listener", "observer"));
        client.Call("subscribe", "{}");
        while (!client.ReadLine().empty())
            ++notifications;
    });
    RunUntil([&] { return server.Clients().size() == 1; });
    RunFor(1s);
    const auto subscribedStart = TClock::now();
    RunFor(20s);
    const auto subscribedEnd = TClock::now();
    server.DisconnectClient();
    listener.join();

    // A script's steps: the link's round trip (a set with wait after a quiet
    // second), staircase steps back to back, and sets without wait 50 ms
    // after the previous answer.
    std::vector<double> roundTrips, steps, answered;
    std::vector<TClock::time_point> setsSent;
    TClient script(server.Port());
    RunScript([&] {
        script.Call("hello", Hello("bench script", "controller"));
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(1s);
            const auto sent = TClock::now();
            script.Call("set", Demand(device, 100 + i, true));
            roundTrips.push_back(Ms(TClock::now() - sent));
        }
    });
    const auto staircaseStart = TClock::now();
    RunScript([&] {
        for (int i = 0; i < 60; ++i) {
            const auto sent = TClock::now();
            script.Call("set", Demand(device, 200 + i, true));
            script.Call("trigger", TriggerAndWait(device));
            steps.push_back(Ms(TClock::now() - sent));
        }
    });
    const auto unwaitedStart = TClock::now();
    const std::size_t pollsAmongSteps = times.PollsBetween(staircaseStart, unwaitedStart);
    RunScript([&] {
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(50ms);
            const auto sent = TClock::now();
            script.Call("set", Demand(device, 300 + i, false));
            answered.push_back(Ms(TClock::now() - sent));
            setsSent.push_back(sent);
        }
    });
    // One held for a poll on its way goes when that poll completes.
    RunUntil([&] { return !times.Changes.empty() && times.Changes.back() >= setsSent.back(); });
    script.Shutdown();
    RunUntil([&] { return !server.HasConnection(); });
    std::vector<double> toLibrary;
    for (const auto sent : setsSent)
        toLibrary.push_back(Ms(times.ChangeAfter(sent) - sent));
    const std::size_t pollsAmongSets = times.PollsBetween(unwaitedStart, TClock::now());

    // 8 observers subscribed to every event, then a controller sending 1000
    // sets a second without awaiting answers for 10 s, the operator clicking
    // Trigger on another panel every 500 ms.
    constexpr int Observers = 8;
    std::atomic<int> observersReady = 0;
    std::atomic<long> observed = 0;
    std::vector<std::thread> observers;
    for (int k = 0; k < Observers; ++k) {
        observers.emplace_back([&, k] {
            TClient observer(server.Port());
            observer.Call("hello", Hello("bench observer " + std::to_string(k), "observer"));
            observer.Call("subscribe", "{}");
            ++observersReady;
            WakeEventLoop();
            while (!observer.ReadLine().empty())
                ++observed;
        });
    }
    RunUntil([&] { return observersReady == Observers; });
    std::atomic<bool> stop = false;
    std::atomic<long> setsAnswered = 0;
    const auto floodStart = TClock::now();
    std::thread controller([&] {
        TClient flooding(server.Port());
        flooding.Call("hello", Hello("bench flood", "controller"));
        std::thread reader([&] {
            for (std::string line = flooding.ReadLine(); !line.empty(); line = flooding.ReadLine())
                setsAnswered += line.find("\"result\":") != std::string::npos;
        });
        auto next = TClock::now();
        for (int i = 0; !stop; ++i) {
            flooding.Post("set", Demand(device, i % 10000, false));
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
        flooding.Shutdown();
        reader.join();
    });
    std::vector<double> clicks, resident;
    auto *panel = qobject_cast<TFV57ControlForm *>(form->DeviceFrames().back().get());
    for (int i = 0; i < 20; ++i) {
        RunFor(500ms);
        resident.push_back(ResidentMiB());
        const std::size_t changes = times.Changes.size();
        const auto clicked = TClock::now();
        panel->btnTriggerClick(nullptr);
        RunUntil([&] { return times.Changes.size() > changes; });
        clicks.push_back(Ms(times.Changes[changes] - clicked));
    }
    stop = true;
    const auto floodEnd = TClock::now();
    const long floodAnswered = setsAnswered;
    const auto clients = server.Clients();
    const auto observersLeft = std::count_if(clients.begin(), clients.end(), [](const TRemoteServer::TClient &c) {
        return c.Role == RemoteProtocol::TRole::Observer;
    });
    RunUntil([&] { return server.ClientName().isEmpty(); });
    controller.join();
    server.DisconnectClient();
    for (std::thread &observer : observers)
        observer.join();

    const TStats roundTrip = Summarise(roundTrips);
    Row("6. Link round trip: a set with wait after a quiet second", "ms", roundTrip, {}, "-", "-");
    const TStats step = Summarise(steps);
    RowInRoundTrips("6. Staircase step: set the demand with wait, then trigger with wait (" +
                        std::to_string(pollsAmongSteps) + " polls meanwhile)",
                    step, roundTrip,
                    "median <= 2.5, p99 <= 4 round trips",
                    step.Median <= 2.5 * roundTrip.Median && step.P99 <= 4 * roundTrip.Median);
    const TStats unwaited = Summarise(answered);
    RowInRoundTrips("6. Set without wait 50 ms after the previous answer, sent to answered (" +
                        std::to_string(pollsAmongSets) + " polls meanwhile)",
                    unwaited, roundTrip, "median <= 1", unwaited.Median <= 1);
    const TStats received = Summarise(toLibrary);
    Row("6. Remote set sent to the library called", "ms", received, {}, "median < 2", Verdict(received.Median < 2));

    PeriodRows("no remote control", times, plainStart, plainEnd);
    PeriodRows("a client subscribed to every event (" + std::to_string(notifications.load()) + " events)",
               times, subscribedStart, subscribedEnd);
    const double seconds = Ms(floodEnd - floodStart) / 1000;
    const TStats age = Summarise(times.ShownAges(floodStart, floodEnd));
    Row("7. Age of each panel's shown state under the flood (" + Figure(double(floodAnswered) / seconds) +
            " sets answered a second, " + std::to_string(times.PollsBetween(floodStart, floodEnd)) + " polls, " +
            std::to_string(observersLeft) + " observers got " + std::to_string(observed.load() / Observers) +
            " events each; floor: no remote control)",
        "ms", age, Summarise(times.ShownAges(plainStart, plainEnd)), "p99 <= 205", Verdict(age.P99 <= 205));
    const TStats click = Summarise(clicks);
    RowInRoundTrips("7. Operator click to the library during the flood", click, roundTrip, "p99 <= 1 round trip",
                    click.P99 <= roundTrip.Median);
    // Sampled every 500 ms from 0.5 s: the first, the one at 5 s and the last.
    const double growth = resident.back() - resident.front();
    Row("7. RSS growth during the flood (" + Figure(resident.front()) + " MiB at 0.5 s, " +
            Figure(resident[resident.size() / 2 - 1]) + " at 5 s, " + Figure(resident.back()) + " at 10 s)",
        "MiB", {growth, growth, 1}, {}, "< 1", Verdict(growth < 1));
    return 0;
}
