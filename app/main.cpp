#include <QApplication>

#include "binding.h"
#include "form1.h"
#include "utf8locale.h"
#include "xcbimages.h"

int main(int argc, char* argv[]) {
    harnox::startup::useUtf8CharacterSet();
    sendImagesWithoutSharedMemory();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Harnox"));
    Form1 window(blocklib::programLibrary());
    window.centreOnScreen();
    window.show();
    return QApplication::exec();
}
