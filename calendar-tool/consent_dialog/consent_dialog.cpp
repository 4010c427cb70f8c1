// tollvane-calendar-consent TITLE TEXT: the yes/no question tollvane-calendar puts to the user
// in a graphical session, as a small window of its own (Qt Widgets, X11 or Wayland).
// Exit status: 0 Allow, 1 Don't Allow, 2 closed without an answer (Escape, the window's close
// button, SIGTERM), 3 wrong arguments; a session it cannot reach ends it as Qt does.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QVBoxLayout>
#include <csignal>
#include <cstdio>

namespace {

constexpr int allowed = 0;
constexpr int refused = 1;
constexpr int dismissed = 2;

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: tollvane-calendar-consent TITLE TEXT\n", stderr);
        return 3;
    }
    QApplication app(argc, argv);
    QApplication::setDesktopFileName("tollvane");

    QDialog dialog;
    dialog.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    // It pops up from a background program: above the windows the user is working in.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);

    auto* icon = new QLabel;
    const int size = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    icon->setPixmap(dialog.style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(size));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(QString::fromLocal8Bit(argv[2]).trimmed());
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMinimumWidth(380);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);

    // No default button (a QDialogButtonBox would make one): Enter must not answer by
    // accident. Focus starts on the refusal.
    auto* refuse = new QPushButton(QStringLiteral("&Don't Allow"));
    auto* allow = new QPushButton(QStringLiteral("&Allow"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (auto* button : {refuse, allow}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    refuse->setFocus();
    QObject::connect(allow, &QPushButton::clicked, &dialog, [&] { dialog.done(allowed + 10); });
    QObject::connect(refuse, &QPushButton::clicked, &dialog, [&] { dialog.done(refused + 10); });

    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(row);
    layout->addLayout(buttons);

    // The tool withdraws the question with SIGTERM when its run ends.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &dialog);
        QObject::connect(notifier, &QSocketNotifier::activated, &dialog, &QDialog::reject);
        std::signal(SIGTERM, onTerminate);
    }

    // exec() gives 0 (Rejected) for Escape and the close button, done()'s code otherwise.
    const int result = dialog.exec();
    return result >= 10 ? result - 10 : dismissed;
}
