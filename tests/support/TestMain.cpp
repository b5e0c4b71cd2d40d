// Runs GoogleTest inside a Qt application on the offscreen platform, so window tests need no display.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The simulated scanner's captures are the same at every run.
    if (qEnvironmentVariableIsEmpty("TESSARO_SIMDEVICE_NOISE_SEED")) qputenv("TESSARO_SIMDEVICE_NOISE_SEED", "1");
    // The databases the tests make keep their keys here, not in the user's configuration; the
    // programs and tools the tests start take the same file.
    QTemporaryDir keys;
    if (qEnvironmentVariableIsEmpty("TESSARO_KEY_FILE"))
        qputenv("TESSARO_KEY_FILE", QFile::encodeName(keys.filePath(QStringLiteral("test.key"))));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
