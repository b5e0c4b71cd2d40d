#include "FixedPaths.h"
#include "JpegFile.h"

#include <QSaveFile>

#include <csetjmp>
#include <cstdio>
#include <new>
// After <cstdio>: the libjpeg headers use FILE and size_t without including anything.
#include <jpeglib.h>
#include <jerror.h>

namespace {

// libjpeg's own error handler ends the process; this one jumps back into the encoder with the
// message kept, so a failure is a result like any other.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jumpBack(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->back, 1);
}

void keepQuiet(j_common_ptr) {} // warnings would go to stderr

// The encoded bytes go straight into a QByteArray, which stays the caller's whatever happens
// (libjpeg's memory destination leaves a freed buffer behind when it fails after growing).
struct ByteArrayDestination {
    jpeg_destination_mgr mgr;
    QByteArray* out;
};

void growOutput(j_compress_ptr cinfo, qsizetype size, qsizetype used) {
    auto* d = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    bool ok = true;
    try {
        d->out->resize(size);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    d->mgr.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data()) + used;
    d->mgr.free_in_buffer = size_t(size - used);
}

void startOutput(j_compress_ptr cinfo) {
    growOutput(cinfo, 64 * 1024, 0);
}

boolean flushOutput(j_compress_ptr cinfo) {
    // Called when the whole buffer is full.
    auto* d = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    const qsizetype used = d->out->size();
    growOutput(cinfo, used * 2, used);
    return TRUE;
}

void endOutput(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    d->out->resize(d->out->size() - qsizetype(d->mgr.free_in_buffer));
}

// Only trivially destructible objects live in this frame, so the jump back out of libjpeg
// skips nothing that needs cleaning up; the compressor is destroyed on both ways out.
bool compress(const QImage& image, int quality, ByteArrayDestination* destination, JpegError* error) {
    jpeg_compress_struct cinfo{};
    cinfo.err = jpeg_std_error(&error->mgr);
    error->mgr.error_exit = jumpBack;
    error->mgr.output_message = keepQuiet;
    if (setjmp(error->back)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    destination->mgr.init_destination = startOutput;
    destination->mgr.empty_output_buffer = flushOutput;
    destination->mgr.term_destination = endOutput;
    cinfo.dest = &destination->mgr;
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo); // sequential (baseline) Huffman coding
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

QByteArray EncodeJpeg(const QImage& source, int quality, QString* why) {
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    ByteArrayDestination destination{{}, &out};
    JpegError error{};
    if (compress(image, quality, &destination, &error)) return out;
    if (why) *why = QStringLiteral("cannot encode the picture as JPEG: %1").arg(QString::fromLocal8Bit(error.message));
    return {};
}

bool SaveJpegFile(const QImage& image, const QString& path, int quality, QString* why) {
    if (image.isNull()) {
        if (why) *why = QStringLiteral("no picture to save");
        return false;
    }
    const QByteArray jpeg = EncodeJpeg(image, quality, why);
    if (jpeg.isEmpty()) return false;
    QSaveFile f(path);
    if (!OpenPrivately(f) || f.write(jpeg) != jpeg.size() || !f.commit()) {
        if (why) *why = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}
