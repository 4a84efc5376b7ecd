#include "platform/Webp.h"

#include <QSysInfo>
#include <QtEndian>

#include <webp/decode.h>

#include <algorithm>
#include <memory>

namespace Webp {

namespace {

// The bytes handed to the decoder at a time. Lossy data of this size decodes in some tens of
// milliseconds, so a decode that has used up its time, or is no longer wanted, stops soon
// after; it is asked before each piece, so a file of one piece is decoded whole once begun.
constexpr qsizetype PieceBytes = 128 * 1024;

struct TDecoderDelete
{
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

bool Features(QByteArrayView data, WebPBitstreamFeatures& features)
{
    return !data.isEmpty()
           && WebPGetFeatures(reinterpret_cast<const uint8_t*>(data.data()), size_t(data.size()),
                              &features)
                  == VP8_STATUS_OK;
}

// Whether `data` holds the whole of the RIFF file it starts as: libwebp decodes a picture whose
// file was cut after its picture data, and a file cut anywhere is broken. A bare picture
// bitstream, without the file around it, is left to libwebp.
bool WholeFile(QByteArrayView data)
{
    if (!data.startsWith("RIFF"))
        return true;
    return data.size() >= 8 && qFromLittleEndian<quint32>(data.data() + 4) <= quint64(data.size() - 8);
}

} // namespace

THeader ReadHeader(QByteArrayView data)
{
    THeader header;
    WebPBitstreamFeatures features;
    if (!Features(data, features))
        return header;
    header.Size = QSize(features.width, features.height);
    header.Alpha = features.has_alpha != 0;
    header.Animated = features.has_animation != 0;
    return header;
}

QImage Decode(QByteArrayView data, QSize size, const std::function<bool()>& stop)
{
    WebPDecoderConfig config;
    if (!WholeFile(data) || !WebPInitDecoderConfig(&config) || !Features(data, config.input)
        || config.input.has_animation)
        return {};
    const QSize full(config.input.width, config.input.height);
    if (size.isEmpty() || size.width() > full.width() || size.height() > full.height())
        return {};
    QImage image(size, config.input.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    if (size != full) {
        config.options.use_scaling = 1;
        config.options.scaled_width = size.width();
        config.options.scaled_height = size.height();
    }
    // Written straight into the image, in the byte order of its 32-bit pixels; a picture
    // without alpha gets 0xFF there, as Format_RGB32 wants.
    config.output.colorspace = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? MODE_BGRA : MODE_ARGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.bits();
    config.output.u.RGBA.stride = int(image.bytesPerLine());
    config.output.u.RGBA.size = size_t(image.sizeInBytes());
    const std::unique_ptr<WebPIDecoder, TDecoderDelete> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        return {};
    // The whole file is in memory: each step lets the decoder see a piece more of it.
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (qsizetype given = 0;;) {
        if (stop && stop())
            return {};
        given = std::min(given + PieceBytes, data.size());
        const VP8StatusCode status = WebPIUpdate(decoder.get(), bytes, size_t(given));
        if (status == VP8_STATUS_OK)
            return image;
        // Still wanting bytes at the end of the file: a cut file.
        if (status != VP8_STATUS_SUSPENDED || given == data.size())
            return {};
    }
}

} // namespace Webp
