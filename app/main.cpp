#include <QApplication>

#include "binding.h"
#include "form1.h"

int main(int argc, char* argv[]) {
    // A run repaints the bar 501 times while it holds the event loop. With shared-memory images
    // the X11 backend waits for the server to finish each one before it paints the next, which
    // more than doubles a run's time; plain image requests go out without waiting.
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Harnox"));
    Form1 window(blocklib::programLibrary());
    window.centreOnScreen();
    window.show();
    return QApplication::exec();
}
