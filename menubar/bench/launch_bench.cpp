// How long starting the agent holds up the main thread: QtProcessLauncher::launch returns
// once the child has exec'd (or failed to), and the main thread waits for that.
//   menubar_launch_bench [program] [runs]     default: /bin/true, 200 runs
// Prints the median, 95th percentile and maximum time of one launch, in milliseconds.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "process_launcher.h"

using namespace tollvane::menubar;

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QString program =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/bin/true");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 200;

    QtProcessLauncher launcher;
    LaunchRequest request;
    request.program = program;
    request.arguments = {QStringLiteral("--version")};
    request.environment = QProcessEnvironment::systemEnvironment();
    request.outputFile = QStringLiteral("/dev/null");

    std::vector<double> millis;
    int exited = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const ProcessLauncher::Result result = launcher.launch(request, [&](int) { ++exited; });
        millis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (!result.process) {
            std::fprintf(stderr, "launch failed: %s\n", qPrintable(result.error));
            return 1;
        }
        while (exited <= run)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double q) { return millis[static_cast<size_t>(q * (millis.size() - 1))]; };
    std::printf("launch of %s, %d runs: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                qPrintable(program), runs, at(0.5), at(0.95), millis.back());
    return 0;
}
