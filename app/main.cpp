// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "app/crashline.h"
#include "app/form1.h"
#include "app/qttranslation.h"
#include "app/x11traffic.h"
#include "blocklib/binding.h"
#include "startup/utf8locale.h"
#include "startup/xdisplay.h"
#include "texts/qtexts.h"

namespace {

// Qt ends the process with an English message and an abort when no platform can start, as
// when there is no display at all, or on Wayland without Qt's Wayland plugin and with no
// XWayland to fall back on. While the application object is made, Qt's messages are held back:
// a fatal one becomes our own word and status 1, followed by Qt's reason (the messages held so
// far, such as the plugin that is missing, and the fatal one), so that the user can act on it.
// The others are passed on after.
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::vector<HeldMessage> heldMessages;
QtMessageHandler passOn = nullptr;

void holdStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    heldMessages.push_back({type, text});
    if (type != QtFatalMsg) return;
    QStringList reason;
    for (const auto& held : heldMessages) reason.append(held.text.trimmed());
    QString message = QStringLiteral("harnox: ");
    message.append(qtexts::kNoDisplay).append(u'\n').append(qtexts::kReason);
    message.append(reason.join(u'\n')).append(u'\n');
    std::fputs(message.toUtf8().constData(), stderr);
    std::fflush(stderr);
    _exit(1);
}

std::unique_ptr<QApplication> makeApplication(int& argc, char* argv[]) {
    passOn = qInstallMessageHandler(holdStartupMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(passOn);
    for (const auto& [type, text] : std::exchange(heldMessages, {}))
        passOn(type, QMessageLogContext(), text);
    return application;
}

}  // namespace

int main(int argc, char* argv[]) {
    reportCrashesWithTheRunsPlace();
    harnox::startup::useUtf8CharacterSet();
    harnox::startup::preferX11WhenItAnswers();
    sendImagesWithoutSharedMemory();
    const auto application = makeApplication(argc, argv);
    QApplication::setApplicationName(qtexts::kApplicationTitle.toString());
    QGuiApplication::setDesktopFileName(QStringLiteral(HARNOX_APP_ID));
    harnox::app::installQtJapaneseTranslation(*application);
    Form1 window(blocklib::programLibrary());
    window.centreOnScreen();
    window.show();
    return QApplication::exec();
}
