// Stand-ins for the agent's process launcher and for the HTTP probe that asks it how it is.
#pragma once

#include <vector>

#include "http_probe.h"
#include "process_launcher.h"

namespace tollvane::menubar::testkit {

class FakeAgent : public AgentProcess {
  public:
    void terminate() override { ++terminations; }
    void kill() override { ++kills; }
    int terminations = 0;
    int kills = 0;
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

    // When not empty, launches fail with this reason.
    QString failure;
    std::vector<Launch> launches;
    // Runs at each launch attempt, before it succeeds or fails.
    std::function<void(const LaunchRequest&)> onLaunch;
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
