#include <QApplication>

#include "binding.h"
#include "form1.h"
#include "xcbimages.h"

int main(int argc, char* argv[]) {
    sendImagesWithoutSharedMemory();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Harnox"));
    Form1 window(blocklib::programLibrary());
    window.centreOnScreen();
    window.show();
    return QApplication::exec();
}
