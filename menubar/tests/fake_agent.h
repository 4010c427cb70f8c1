// Stand-ins for the agent's process launcher and for the HTTP probe that asks it how it is.
#pragma once

#include <csignal>
#include <vector>

#include "agent_tree.h"
#include "http_probe.h"
#include "process_launcher.h"

namespace tollvane::menubar::testkit {

class FakeAgent : public AgentProcess {
  public:
    void terminate() override { ++terminations; }
    void kill() override { ++kills; }
    long long pid() const override { return 0; }
    bool endedBySignal() const override { return bySignal; }
    int terminations = 0;
    int kills = 0;
    bool bySignal = false;
};

// Launches nothing; records each launch and lets the test end the "process".
class FakeLauncher : public ProcessLauncher {
  public:
    struct Launch {
        LaunchRequest request;
        ExitHandler onExit;
        std::shared_ptr<FakeAgent> agent;  // null for a failed launch
    };

    Result launch(const LaunchRequest& request, ExitHandler onExit) override {
        if (onLaunch) onLaunch(request);
        if (!failure.isEmpty()) {
            launches.push_back({request, std::move(onExit), nullptr});
            return {nullptr, failure};
        }
        auto agent = std::make_shared<FakeAgent>();
        launches.push_back({request, std::move(onExit), agent});
        return {agent, {}};
    }

    // The last launched agent ends with `exitStatus`.
    void exit(int exitStatus) { launches.back().onExit(exitStatus); }
    // The last launched agent is ended by the signal `signalNumber`.
    void killBy(int signalNumber) {
        launches.back().agent->bySignal = true;
        launches.back().onExit(signalNumber);
    }

    // When not empty, launches fail with this reason.
    QString failure;
    std::vector<Launch> launches;
    // Runs at each launch attempt, before it succeeds or fails.
    std::function<void(const LaunchRequest&)> onLaunch;
};

// An agent tree of `live` processes that end when told to: after SIGKILL always, after
// SIGTERM when `endOnTerm`. Records the signals sent.
class FakeAgentTree : public AgentTree {
  public:
    int signalAll(int signalNumber) override {
        signalsSent.push_back(signalNumber);
        const int were = live;
        if (signalNumber == SIGKILL || endOnTerm) live = 0;
        return were;
    }
    void reap() override { ++reaps; }
    bool waitUntilEmpty(std::chrono::milliseconds limit) override {
        waits.push_back(limit);
        return live == 0;
    }

    int live = 0;
    bool endOnTerm = true;
    std::vector<int> signalsSent;
    std::vector<std::chrono::milliseconds> waits;
    int reaps = 0;
};

// Sends nothing; records each request and lets the test answer it.
class FakeProbe : public HttpProbe {
  public:
    struct Request {
        QUrl url;
        std::chrono::milliseconds timeout;
        qsizetype maxBodyBytes;
        Done done;
    };

    void get(const QUrl& url, std::chrono::milliseconds deadline, qsizetype maxBodyBytes,
             Done done) override {
        requests.push_back({url, deadline, maxBodyBytes, std::move(done)});
    }

    std::vector<Request> requests;
};

}  // namespace tollvane::menubar::testkit
