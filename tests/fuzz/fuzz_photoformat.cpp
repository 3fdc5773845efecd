// Any stored bytes: a picture or one of the two errors, never a crash or a read outside the input.
#include "schema/PhotoFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray stored(reinterpret_cast<const char*>(data), static_cast<int>(size));
    try {
        const QByteArray bmp = PhotoFormat::BitmapFile(stored);
        const QImage image = PhotoFormat::Decode(stored);
        if (bmp.isEmpty() != image.isNull())
            std::abort(); // a checked bitmap always decodes, and only empty content gives no picture
    } catch (const PhotoFormat::Error&) {
    }
    return 0;
}
