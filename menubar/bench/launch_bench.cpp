// How long starting the agent holds up the main thread: QtProcessLauncher::launch returns
// once the child has exec'd (or failed to), and the main thread waits for that.
//   menubar_launch_bench [program [runs]]
// The program is run with the one argument --version, as many times as `runs` says (default
// 200); by default it is the Node.js runtime of the build's bundle, the program Tollvane
// starts its agent with. Prints the median, 95th percentile and maximum time of one launch,
// in milliseconds.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "process_launcher.h"

using namespace tollvane::menubar;

namespace {

int usage(FILE* to) {
    std::fputs(
        "usage: menubar_launch_bench [program [runs]]\n"
        "Times how long launching `program --version` holds up Tollvane's main thread.\n"
        "program: default " TOLLVANE_BENCH_RUNTIME
        "\n"
        "runs: a positive number, default 200\n",
        to);
    return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return usage(stdout);
    int runs = 200;
    if (argc > 2) {
        std::size_t used = 0;
        try {
            runs = std::stoi(argv[2], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || argv[2][used] != '\0' || runs < 1) return usage(stderr);
    }
    if (argc > 3) return usage(stderr);
    QCoreApplication application(argc, argv);
    const QString program =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(TOLLVANE_BENCH_RUNTIME);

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
