// Makes the small HEIF and AVIF files the picture loader's tests read, into the folder given
// (the files beside this source are its output). Kept so they can be made again; not built
// by default: cmake --build build --target make_heif_fixtures, then
// build/bin/make_heif_fixtures tests/data/heif.
//
// Every picture is four quadrants of plain colour (red, green / blue, white), so a test can
// tell from four pixels how it was turned; tile.heic has detail over them, so that its coded
// data has some size.

#include <libheif/heif.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool Ok(const heif_error& error, const char* what)
{
    if (error.code == heif_error_Ok)
        return true;
    std::fprintf(stderr, "%s: %s\n", what, error.message);
    return false;
}

heif_image* Quadrants(int w, int h, bool alpha, bool detail = false)
{
    heif_image* image = nullptr;
    if (!Ok(heif_image_create(w, h, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              &image),
            "create"))
        return nullptr;
    if (!Ok(heif_image_add_plane(image, heif_channel_interleaved, w, h, 8), "plane"))
        return nullptr;
    int stride = 0;
    uint8_t* p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int bytes = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            uint8_t r = 0, g = 0, b = 0;
            if (!right && !bottom)
                r = 255;
            else if (right && !bottom)
                g = 255;
            else if (!right && bottom)
                b = 255;
            else
                r = g = b = 255;
            // Detail costs coded bytes: a tile of some size for the grids the tests build.
            const int d = ((x * 7) ^ (y * 13)) % 41;
            const auto near = [&](uint8_t c) {
                return !detail ? c : uint8_t(c == 0 ? c + d : c - d);
            };
            uint8_t* px = p + y * stride + x * bytes;
            px[0] = near(r);
            px[1] = near(g);
            px[2] = near(b);
            if (alpha)
                px[3] = x < w / 4 ? 0 : 255;  // the left quarter clear
        }
    return image;
}

struct TFixture
{
    const char* name;
    heif_compression_format format;
    int width;
    int height;
    bool alpha;
    int orientation;   // 1..8
    int thumbBox;      // 0: no thumbnail item
    int oddThumbW = 0; // > 0: a thumbnail of another shape, this wide and as high as wide
    bool detail = false;
};

bool Make(const std::string& folder, const TFixture& fixture)
{
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (!Ok(heif_context_get_encoder_for_format(ctx, fixture.format, &encoder), "encoder"))
        return false;
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation(fixture.orientation);
    heif_image* image = Quadrants(fixture.width, fixture.height, fixture.alpha, fixture.detail);
    heif_image_handle* handle = nullptr;
    if (!image || !Ok(heif_context_encode_image(ctx, image, encoder, options, &handle), "encode"))
        return false;
    if (fixture.thumbBox > 0) {
        heif_image_handle* thumb = nullptr;
        if (!Ok(heif_context_encode_thumbnail(ctx, image, handle, encoder, options, fixture.thumbBox,
                                              &thumb),
                "thumbnail"))
            return false;
        heif_image_handle_release(thumb);
    }
    if (fixture.oddThumbW > 0) {
        heif_image* odd = Quadrants(fixture.oddThumbW, fixture.oddThumbW, false);
        heif_image_handle* oddHandle = nullptr;
        if (!odd || !Ok(heif_context_encode_image(ctx, odd, encoder, options, &oddHandle), "odd"))
            return false;
        // libheif 1.15 takes the two the other way round from what its header names them.
        if (!Ok(heif_context_assign_thumbnail(ctx, oddHandle, handle), "assign"))
            return false;
        heif_context_set_primary_image(ctx, handle);
        heif_image_handle_release(oddHandle);
        heif_image_release(odd);
    }
    const std::string path = folder + "/" + fixture.name;
    const bool written = Ok(heif_context_write_to_file(ctx, path.c_str()), "write");
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const heif_compression_format hevc = heif_compression_HEVC;
    const heif_compression_format av1 = heif_compression_AV1;
    const TFixture fixtures[] = {
        {"quadrants.heic", hevc, 96, 64, false, 1, 48},
        {"quadrants.avif", av1, 96, 64, false, 1, 48},
        {"alpha.avif", av1, 64, 48, true, 1, 0},
        {"alpha.heic", hevc, 64, 48, true, 1, 0},
        {"square-thumb.heic", hevc, 96, 64, false, 1, 0, 64},
        {"orient-2.heic", hevc, 64, 48, false, 2, 32},
        {"orient-3.heic", hevc, 64, 48, false, 3, 32},
        {"orient-4.heic", hevc, 64, 48, false, 4, 32},
        {"orient-5.heic", hevc, 64, 48, false, 5, 32},
        {"orient-6.heic", hevc, 64, 48, false, 6, 32},
        {"orient-7.heic", hevc, 64, 48, false, 7, 32},
        {"orient-8.heic", hevc, 64, 48, false, 8, 32},
        {"orient-6.avif", av1, 64, 48, false, 6, 32},
        // One picture alone: a test builds grids of it.
        {"tile.heic", hevc, 64, 64, false, 1, 0, 0, true},
    };
    int failed = 0;
    for (const TFixture& fixture : fixtures)
        if (!Make(folder, fixture)) {
            std::fprintf(stderr, "%s not made\n", fixture.name);
            ++failed;
        }
    return failed == 0 ? 0 : 1;
}
