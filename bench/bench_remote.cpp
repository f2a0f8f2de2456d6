// Remote control, in the real event loop with 8 devices and the simulator's
// 5 ms link latency:
//  6. a remote set received to the library called, and a set with wait to
//     its answer;
//  7. the poll period (completion handled to next poll, and poll to poll)
//     without remote control, with a client subscribed to every event, and
//     under a client flooding 1000 sets a second; an operator click to the
//     library meanwhile.
// The client is a plain blocking socket on a thread of its own.
#include "BenchForm.h"
#include "FV57ControlFormU.h"
#include "RemoteControl.h"
#include "RemoteServer.h"
#include "SessionEvents.h"

#include <QApplication>
#include <QEventLoop>

#include <atomic>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace Bench;
using namespace std::chrono_literals;

// Runs the event loop until `done` holds.
template <typename TDone>
void RunUntil(TDone done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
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
    }
    ~TClient() { close(fSocket); }
    // Ends both directions: a reader on another thread sees the end.
    void Shutdown() { shutdown(fSocket, SHUT_RDWR); }

    void Send(const std::string &line)
    {
        const std::string text = line + '\n';
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t n = write(fSocket, text.data() + sent, text.size() - sent);
            if (n <= 0)
                return;
            sent += std::size_t(n);
        }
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
            char chunk[65536];
            const ssize_t n = read(fSocket, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            fBuffer.append(chunk, std::size_t(n));
        }
    }
    // The answer to the request with this id, past any notifications.
    std::string Answer(int id)
    {
        const std::string key = "\"id\":" + std::to_string(id) + ",";
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine())
            if (line.find(key) != std::string::npos)
                return line;
        return {};
    }

private:
    int fSocket = -1;
    std::string fBuffer;
};

// Sends a request from another thread and runs the event loop until it is
// answered: the server answers on this thread. Returns when it was sent.
TClock::time_point Exchange(TClient &client, const std::string &request, int id)
{
    std::atomic<bool> answered = false;
    TClock::time_point sent;
    std::thread exchange([&] {
        sent = TClock::now();
        client.Send(request);
        client.Answer(id);
        answered = true;
    });
    RunUntil([&] { return answered.load(); });
    exchange.join();
    return sent;
}

std::string Request(int id, const std::string &method, const std::string &params)
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
           "\",\"params\":" + params + "}";
}

std::string SetDemand(int id, int32_t device, int tenths, bool wait)
{
    return Request(id, "set", "{\"device\":" + std::to_string(device) + ",\"demand\":" +
                                  std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                                  (wait ? ",\"wait\":true}" : "}"));
}

// When polls went out and completions were handled.
struct TSessionTimes {
    std::vector<TClock::time_point> Polls;
    std::vector<TClock::time_point> Changes;
    std::vector<TClock::time_point> Applied;

    void Clear() { *this = {}; }
    // Completion handled to the next poll, and poll to poll.
    std::pair<std::vector<double>, std::vector<double>> Periods() const
    {
        std::vector<double> handledToPoll, pollToPoll;
        for (std::size_t i = 0; i < Polls.size(); ++i) {
            const auto after = std::lower_bound(Applied.begin(), Applied.end(), Polls[i]);
            if (after != Applied.begin())
                handledToPoll.push_back(Ms(Polls[i] - *std::prev(after)));
            if (i > 0)
                pollToPoll.push_back(Ms(Polls[i] - Polls[i - 1]));
        }
        return {handledToPoll, pollToPoll};
    }
};

void PeriodRows(const std::string &spell, const TSessionTimes &times)
{
    const auto [handledToPoll, pollToPoll] = times.Periods();
    const TStats handled = Summarise(handledToPoll);
    Row("7. Poll period, completion handled to next poll, " + spell, "ms", handled, {}, "p99 <= 205",
        Verdict(handled.P99 <= 205));
    Row("7. Poll to poll, " + spell, "ms", Summarise(pollToPoll), {}, "-", "-");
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
    QObject::connect(form.get(), &TForm1::UpdateSent, [&](TForm1::TUpdateKind kind, const QByteArray &, int32_t) {
        (kind == TForm1::TUpdateKind::Poll ? times.Polls : times.Changes).push_back(TClock::now());
    });
    QObject::connect(form.get(), &TForm1::CompletionHandled, [&](bool applied) {
        if (applied)
            times.Applied.push_back(TClock::now());
    });
    RunFor(1s);
    if (form->DeviceFrames().empty())
        return 1;
    const int32_t device = form->DeviceFrames().front()->DeviceID();

    // Without remote control.
    times.Clear();
    RunFor(20s);
    const TSessionTimes plain = times;

    TSessionEvents events(*form);
    TRemoteControl control(*form, events, false);
    TRemoteServer server;
    QString error;
    if (!server.Listen(0, error))
        return 1;
    server.Attach(control, events);

    // A client subscribed to every event, doing nothing else.
    std::atomic<int> notifications = 0;
    std::thread listener([&] {
        TClient client(server.Port());
        client.Send(Request(1, "hello", R"({"protocol":1,"client":"bench listener"})"));
        client.Send(Request(2, "subscribe", "{}"));
        while (!client.ReadLine().empty())
            ++notifications;
    });
    RunUntil([&] { return !server.ClientName().isEmpty(); });
    RunFor(1s);
    times.Clear();
    RunFor(20s);
    const TSessionTimes subscribed = times;
    server.DisconnectClient();
    listener.join();

    // A set received to the library called, one per poll cycle, and a set
    // with wait to its answer.
    std::vector<double> toLibrary, waited;
    {
        TClient client(server.Port());
        Exchange(client, Request(1, "hello", R"({"protocol":1,"client":"bench"})"), 1);
        for (int i = 0; i < 60; ++i) {
            const bool wait = i % 2 == 1;
            const std::size_t changes = times.Changes.size();
            const auto sentAt = Exchange(client, SetDemand(10 + i, device, 100 + i, wait), 10 + i);
            const auto done = TClock::now();
            // Held for a poll on its way, the set goes when that poll completes.
            RunUntil([&] { return times.Changes.size() > changes; });
            if (wait)
                waited.push_back(Ms(done - sentAt));
            else
                toLibrary.push_back(Ms(times.Changes[changes] - sentAt));
            RunFor(250ms);
        }
    }
    const TStats received = Summarise(toLibrary);
    Row("6. Remote set sent to the library called", "ms", received, {}, "median < 2", Verdict(received.Median < 2));
    Row("6. Remote set with wait to its answer", "ms", Summarise(waited), {}, "-", "-");

    // A client flooding 1000 sets a second for 10 s, twice: the second time
    // with an operator click every 500 ms, whose own completions restart
    // the poll interval as any change does.
    const auto flood = [&](bool clicking) {
        std::atomic<bool> stop = false;
        std::thread client([&] {
            TClient flooding(server.Port());
            flooding.Send(Request(1, "hello", R"({"protocol":1,"client":"bench flood"})"));
            std::thread reader([&] {
                while (!flooding.ReadLine().empty()) {
                }
            });
            auto next = TClock::now();
            for (int i = 0; !stop; ++i) {
                flooding.Send(SetDemand(1000 + i, device, i % 10000, false));
                next += 1ms;
                std::this_thread::sleep_until(next);
            }
            flooding.Shutdown();
            reader.join();
        });
        std::vector<double> clicks;
        auto *panel = qobject_cast<TFV57ControlForm *>(form->DeviceFrames().back().get());
        for (int i = 0; i < 20; ++i) {
            RunFor(500ms);
            if (!clicking)
                continue;
            const std::size_t changes = times.Changes.size();
            const auto clicked = TClock::now();
            panel->btnTriggerClick(nullptr);
            RunUntil([&] { return times.Changes.size() > changes; });
            clicks.push_back(Ms(times.Changes[changes] - clicked));
        }
        stop = true;
        RunUntil([&] { return !server.HasConnection(); });
        client.join();
        return clicks;
    };
    times.Clear();
    flood(false);
    const TSessionTimes flooded = times;
    const std::vector<double> clicks = flood(true);

    PeriodRows("no remote control", plain);
    PeriodRows("a client subscribed to every event (" + std::to_string(notifications.load()) + " events)",
               subscribed);
    PeriodRows("a client flooding 1000 sets a second", flooded);
    Row("7. Operator click to the library during the flood", "ms", Summarise(clicks), {}, "-", "-");
    return 0;
}
