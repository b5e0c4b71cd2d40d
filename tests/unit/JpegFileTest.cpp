// The photo's JPEG encoding: a picture libjpeg refuses, or an output that cannot be written,
// comes back as a failure with its reason, and the process goes on.

#include "JpegFile.h"
#include "TestSupport.h"

#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Fills an RGB888 picture with random bytes from a fixed seed, so every run draws the same
// picture; such noise compresses badly, which is what carries the 600 x 400 output past 64 KiB
// below.
QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        // RGB888 has three bytes a pixel, so each scan line holds width * 3 bytes.
        for (int x = 0; x < width * 3; ++x)
            line[x] = uchar(random.bounded(256));
    }
    return image;
}

TEST(Jpeg, PicturesLibjpegRefusesAreFailuresWithTheReason) {
    TempProgramFolder folder;
    // Each size passes 65500 in one direction only and stays tiny in the other, so the picture
    // itself is small enough to build.
    const struct {
        const char* what;
        QSize size;
    } cases[] = {{"65501 pixels wide", {65501, 1}}, {"70000 pixels high", {2, 70000}}};
    for (const auto& c : cases) {
        const QImage image = noise(c.size.width(), c.size.height());
        ASSERT_FALSE(image.isNull()) << c.what;
        QString why;
        // A refused picture comes back as an empty byte array, with a reason that contains 65500.
        EXPECT_TRUE(EncodeJpeg(image, 75, &why).isEmpty()) << c.what;
        EXPECT_TRUE(why.contains(QStringLiteral("65500"))) << c.what << ": " << why.toStdString();
        const QString path = folder.file(QStringLiteral("big.jpg"));
        // Cleared so that the next check sees SaveJpegFile's reason alone.
        why.clear();
        EXPECT_FALSE(SaveJpegFile(image, path, 75, &why)) << c.what;
        EXPECT_TRUE(why.startsWith(QStringLiteral("cannot encode the picture as JPEG"))) << why.toStdString();
        EXPECT_FALSE(QFile::exists(path)) << c.what;
    }

    // The encoder is whole again afterwards, also for output larger than its first buffer.
    const QImage photo = noise(600, 400);
    QString why;
    const QByteArray jpeg = EncodeJpeg(photo, 75, &why);
    EXPECT_GT(jpeg.size(), 64 * 1024);
    EXPECT_TRUE(jpeg.startsWith("\xff\xd8") && jpeg.endsWith("\xff\xd9"));
    const QImage back = QImage::fromData(jpeg, "JPG");
    EXPECT_EQ(back.size(), photo.size());
    EXPECT_TRUE(why.isEmpty());
}

TEST(Jpeg, AnOutputThatCannotBeWrittenLeavesNoFile) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("photo.jpg"));
    QString why;
    {
        // The limit object lives only inside this block, so the save at the end of the test runs
        // without it.
        FileSizeLimit full(4096);
        EXPECT_FALSE(SaveJpegFile(noise(600, 400), path, 75, &why));
    }
    EXPECT_TRUE(why.startsWith(QStringLiteral("cannot write"))) << why.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    // Saving to the same path then works, so the failed write left nothing in its way.
    EXPECT_TRUE(SaveJpegFile(noise(60, 40), path, 75, &why));
    EXPECT_EQ(QImage(path).size(), QSize(60, 40));
}

} // namespace
