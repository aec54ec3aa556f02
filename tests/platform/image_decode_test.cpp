// The program's one image reader: pictures read as outside input (regular
// files only, never blocking, capped) and decoded from memory, in the
// channels asked for; every refusal names the file and why, including the
// files the system's stb_image would decode past its buffers.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image_decode.h"
#include "support/nonregular_files.h"
#include "support/test_support.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

void sink(void *context, void *data, int size) {
  auto *out = static_cast<std::vector<uint8_t> *>(context);
  out->insert(out->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
}

// A 3 x 2 picture of `channels` channels, its bytes.
std::vector<uint8_t> pixels(int channels) {
  std::vector<uint8_t> px(size_t(3 * 2 * channels));
  for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 41 + 7);
  return px;
}

std::vector<uint8_t> png(int channels) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> px = pixels(channels);
  stbi_write_png_to_func(sink, &out, 3, 2, channels, px.data(), 3 * channels);
  return out;
}

std::string put(const std::string &dir, const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(qmtest::write_file(path, bytes.data(), bytes.size()));
  return path;
}

TEST(ImageDecode, ChannelsAsAskedFor) {
  const std::string dir = qmtest::make_temp_dir("image_channels");
  struct Case {
    int file, asked, got;
  } cases[] = {
      // RGB stays RGB, every other picture becomes RGBA...
      {1, kImageRgbOrRgba, 4}, {2, kImageRgbOrRgba, 4}, {3, kImageRgbOrRgba, 3}, {4, kImageRgbOrRgba, 4},
      // ...or exactly what is asked for.
      {1, 4, 4}, {3, 4, 4}, {4, 3, 3}, {2, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.file) + " channels, asked " + std::to_string(c.asked));
    const std::string path = put(dir, "p" + std::to_string(c.file) + ".png", png(c.file));
    ImageDecoded image;
    ASSERT_TRUE(image_read_file(path.c_str(), c.asked, &image)) << image_error();
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.channels, c.got);
    EXPECT_EQ(image.file_channels, c.file);
    const std::vector<uint8_t> px = pixels(c.file);
    // The first pixel, widened or as it is.
    if (c.file == 1 && c.got == 4) {
      EXPECT_EQ(image.pixels[0], px[0]);
      EXPECT_EQ(image.pixels[2], px[0]);
      EXPECT_EQ(image.pixels[3], 255);
    } else if (c.file == c.got) {
      EXPECT_EQ(std::memcmp(image.pixels, px.data(), px.size()), 0);
    }
    image_free(&image);
    EXPECT_EQ(image.pixels, nullptr);
  }
}

TEST(ImageDecode, RefusalsNameTheFileAndWhy) {
  const std::string dir = qmtest::make_temp_dir("image_refusals");
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const std::string path = dir + "/special.png";
    qmtest::make_special_file(special, path);
    ImageDecoded image;
    EXPECT_FALSE(image_read_file(path.c_str(), 4, &image));
    EXPECT_EQ(image_error(), path + ": " + special.reason);
    EXPECT_EQ(image_error_missing(), std::string(special.kind) == "dangling link");
    EXPECT_EQ(image.pixels, nullptr);
  }
  ImageDecoded image;
  EXPECT_FALSE(image_read_file((dir + "/none.png").c_str(), 4, &image));
  EXPECT_EQ(image_error(), dir + "/none.png: no such file");
  EXPECT_TRUE(image_error_missing());

  const std::vector<uint8_t> big = png(4);
  const std::string path = put(dir, "big.png", big);
  EXPECT_FALSE(image_read_file(path.c_str(), 4, &image, big.size() - 1));
  EXPECT_EQ(image_error(), path + ": larger than " + std::to_string(big.size() - 1) + " bytes");
  EXPECT_FALSE(image_error_missing());
  EXPECT_TRUE(image_read_file(path.c_str(), 4, &image, big.size()));
  image_free(&image);

  struct Bad {
    const char *name;
    std::string bytes;
    const char *why;
  } bad[] = {
      {"text.png", "not a picture at all\n", "unknown image type"},
      {"empty.png", "", "unknown image type"},
      // Formats no picture of the program comes in, whose readers in the
      // system's stb_image have faults: a 16-bit PNM (read past its buffer),
      // a GIF.
      {"deep.pnm", std::string("P5\n2 1\n65535\n\x01\x02\x03\x04", 17), "unknown image type"},
      {"plain.pnm", "P5\n2 1\n255\n\x10\x20", "unknown image type"},
      {"one.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00"
                              "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 35),
       "unknown image type"},
      // A header of no height.
      {"flat.tga", std::string("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x18\x00", 18),
       nullptr},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    const std::string p = put(dir, b.name, std::vector<uint8_t>(b.bytes.begin(), b.bytes.end()));
    EXPECT_FALSE(image_read_file(p.c_str(), 4, &image));
    EXPECT_EQ(std::string(image_error()).rfind(p + ": ", 0), 0u) << image_error();
    EXPECT_NE(image_error_reason()[0], 0);
    if (b.why) {
      EXPECT_STREQ(image_error_reason(), b.why);
    }
  }
  // BMP and TGA are read.
  for (const char *kind : {"bmp", "tga"}) {
    SCOPED_TRACE(kind);
    std::vector<uint8_t> out;
    const std::vector<uint8_t> px = pixels(3);
    if (std::string(kind) == "bmp")
      stbi_write_bmp_to_func(sink, &out, 3, 2, 3, px.data());
    else
      stbi_write_tga_to_func(sink, &out, 3, 2, 3, px.data());
    const std::string p = put(dir, std::string("p.") + kind, out);
    ASSERT_TRUE(image_read_file(p.c_str(), 3, &image)) << image_error();
    EXPECT_EQ(std::memcmp(image.pixels, px.data(), px.size()), 0);
    image_free(&image);
  }
}

// A JPEG whose Huffman table lists more than 256 codes (which the system's
// stb_image writes past its tables) is refused before it is decoded; the
// same picture as written is read.
TEST(ImageDecode, JpegTablesOfTooManyCodesAreRefused) {
  const std::string dir = qmtest::make_temp_dir("image_jpeg");
  std::vector<uint8_t> jpeg;
  const std::vector<uint8_t> px = pixels(3);
  ASSERT_TRUE(stbi_write_jpg_to_func(sink, &jpeg, 3, 2, 3, px.data(), 90));
  const std::string good = put(dir, "good.jpg", jpeg);
  ImageDecoded image;
  ASSERT_TRUE(image_read_file(good.c_str(), kImageRgbOrRgba, &image)) << image_error();
  EXPECT_EQ(image.channels, 3);
  image_free(&image);
  // Bytes that look like such a table inside application data are no table.
  std::vector<uint8_t> with_app(jpeg.begin(), jpeg.begin() + 2);
  with_app.insert(with_app.end(), {0xFF, 0xE1, 0x00, 0x16, 0xFF, 0xC4, 0x00, 0x13, 0x00});
  with_app.insert(with_app.end(), 15, 0xFF);
  with_app.insert(with_app.end(), jpeg.begin() + 2, jpeg.end());
  const std::string app_path = put(dir, "app.jpg", with_app);
  ASSERT_TRUE(image_read_file(app_path.c_str(), kImageRgbOrRgba, &image)) << image_error();
  image_free(&image);
  // The first table's counts of 15- and 16-bit codes raised to 255 each.
  size_t at = 0;
  while (at + 1 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xC4)) at++;
  ASSERT_LT(at + 21, jpeg.size());
  jpeg[at + 5 + 14] = 255;
  jpeg[at + 5 + 15] = 255;
  const std::string bad = put(dir, "bad.jpg", jpeg);
  EXPECT_FALSE(image_read_file(bad.c_str(), kImageRgbOrRgba, &image));
  EXPECT_EQ(image_error(), bad + ": a JPEG Huffman table of more than 256 codes");
  // The same table in a later segment, behind application data and padding.
  std::vector<uint8_t> later(jpeg.begin(), jpeg.begin() + 2);
  const uint8_t app[] = {0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xC4, 0x00, 0x13};  // an APP1 holding FF C4
  later.insert(later.end(), app, app + sizeof app);
  later.insert(later.end(), {0x00, 0x00});  // padding between segments
  later.insert(later.end(), jpeg.begin() + 2, jpeg.end());
  const std::string behind = put(dir, "behind.jpg", later);
  EXPECT_FALSE(image_read_file(behind.c_str(), 4, &image));
  EXPECT_STREQ(image_error_reason(), "a JPEG Huffman table of more than 256 codes");
}

// Leaves the stack below the caller full of a pattern, as a long run of
// other calls would.
__attribute__((noinline)) void dirty_stack() {
  volatile uint8_t junk[65536];
  for (size_t i = 0; i < sizeof junk; i++) junk[i] = 0xA5;
}

// A BMP whose pixels name palette entries it does not give shows them black,
// whatever the stack held before, and the same each time.
TEST(ImageDecode, PaletteEntriesNotGivenAreBlack) {
  std::vector<uint8_t> bmp = {'B', 'M'};
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) bmp.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    bmp.push_back(uint8_t(v));
    bmp.push_back(uint8_t(v >> 8));
  };
  u32(14 + 40 + 8 + 4);  // file size
  u32(0);
  u32(14 + 40 + 8);  // pixels' offset
  u32(40);           // header size
  u32(4);            // width
  u32(1);            // height
  u16(1);            // planes
  u16(8);            // bits a pixel
  u32(0);            // no compression
  u32(4);
  u32(2835);
  u32(2835);
  u32(2);  // palette entries given
  u32(0);
  bmp.insert(bmp.end(), {10, 20, 30, 0, 40, 50, 60, 0});  // blue, green, red, unused
  bmp.insert(bmp.end(), {0, 1, 200, 255});
  for (int round = 0; round < 2; round++) {
    dirty_stack();
    ImageDecoded image;
    ASSERT_TRUE(image_decode_memory(bmp.data(), bmp.size(), 3, "palette.bmp", &image)) << image_error();
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 1);
    const std::vector<uint8_t> got(image.pixels, image.pixels + 12);
    EXPECT_EQ(got, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40, 0, 0, 0, 0, 0, 0})) << round;
    image_free(&image);
  }
}

void be32(std::vector<uint8_t> *out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

// A PNG chunk: its length, type, data and check sum.
void chunk(std::vector<uint8_t> *png, const char *type, const std::vector<uint8_t> &data,
           uint32_t length = UINT32_MAX) {
  be32(png, length != UINT32_MAX ? length : uint32_t(data.size()));
  std::vector<uint8_t> summed(type, type + 4);
  summed.insert(summed.end(), data.begin(), data.end());
  png->insert(png->end(), summed.begin(), summed.end());
  be32(png, stbiw__crc32(summed.data(), int(summed.size())));
}

// A grey 8-bit PNG of `width` x `height` whose compressed rows are `rows`.
std::vector<uint8_t> grey_png(uint32_t width, uint32_t height, const std::vector<uint8_t> &rows,
                              uint32_t idat_length = UINT32_MAX) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  be32(&header, width);
  be32(&header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  chunk(&png, "IHDR", header);
  chunk(&png, "IDAT", rows, idat_length);
  chunk(&png, "IEND", {});
  return png;
}

std::vector<uint8_t> deflate(const std::vector<uint8_t> &raw) {
  int length = 0;
  uint8_t *z = stbi_zlib_compress(const_cast<uint8_t *>(raw.data()), int(raw.size()), &length, 9);
  std::vector<uint8_t> out(z, z + length);
  STBIW_FREE(z);
  return out;
}

// A PNG chunk whose data runs past the end of the file is refused before any
// room is taken for it; the same picture whole, or with an end chunk whose
// length is wrong (the decoder reads none of it), is read.
TEST(ImageDecode, PngChunksLongerThanTheFileAreRefused) {
  const std::vector<uint8_t> rows = deflate({0, 7, 9, 0, 9, 7});  // 2 x 2: a filter byte and two pixels a row
  ImageDecoded image;
  const std::vector<uint8_t> whole = grey_png(2, 2, rows);
  ASSERT_TRUE(image_decode_memory(whole.data(), whole.size(), 1, "whole.png", &image)) << image_error();
  EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 4), (std::vector<uint8_t>{7, 9, 9, 7}));
  image_free(&image);
  std::vector<uint8_t> odd_end = whole;
  odd_end[odd_end.size() - 12 + 3] = 0x40;  // the end chunk's length
  ASSERT_TRUE(image_decode_memory(odd_end.data(), odd_end.size(), 1, "odd_end.png", &image)) << image_error();
  image_free(&image);
  for (const uint32_t claimed : {0x7EFFFFFFu, 0xFFFFFFF0u, uint32_t(rows.size() + 4 + 12 + 1)}) {
    const std::vector<uint8_t> png = grey_png(2, 2, rows, claimed);
    EXPECT_FALSE(image_decode_memory(png.data(), png.size(), 1, "long.png", &image)) << claimed;
    EXPECT_EQ(image_error(), std::string("long.png: a PNG chunk longer than the file")) << claimed;
  }
}

// Compressed rows that inflate to far more than the picture holds are
// refused as soon as they would take more room than such a picture needs;
// large pictures of every format are read as before.
TEST(ImageDecode, RowsInflatingPastThePictureAreRefused) {
  const std::vector<uint8_t> bomb = grey_png(1, 1, deflate(std::vector<uint8_t>(4u << 20, 0)));
  ASSERT_LT(bomb.size(), 1u << 20);
  ImageDecoded image;
  EXPECT_FALSE(image_decode_memory(bomb.data(), bomb.size(), 1, "bomb.png", &image));
  EXPECT_EQ(image_error(), std::string("bomb.png: more memory than a picture of its size needs"));
  // 3000 x 2000 pictures, read whole.
  const int w = 3000, h = 2000;
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 7 / 4093);
  struct Format {
    const char *name;
    std::vector<uint8_t> bytes;
  } formats[] = {{"big.png", {}}, {"big.jpg", {}}, {"big.bmp", {}}, {"big.tga", {}}};
  stbi_write_png_to_func(sink, &formats[0].bytes, w, h, 4, px.data(), w * 4);
  stbi_write_jpg_to_func(sink, &formats[1].bytes, w, h, 3, px.data(), 90);
  stbi_write_bmp_to_func(sink, &formats[2].bytes, w, h, 4, px.data());
  stbi_write_tga_to_func(sink, &formats[3].bytes, w, h, 4, px.data());
  for (const Format &f : formats) {
    ASSERT_FALSE(f.bytes.empty()) << f.name;
    for (const int channels : {1, kImageRgbOrRgba, 4}) {
      ASSERT_TRUE(image_decode_memory(f.bytes.data(), f.bytes.size(), channels, f.name, &image))
          << f.name << ": " << image_error();
      EXPECT_EQ(image.width, w);
      EXPECT_EQ(image.height, h);
      image_free(&image);
    }
  }
}

}  // namespace
