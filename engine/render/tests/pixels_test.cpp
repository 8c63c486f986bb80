// Reading one pixel of a read-back image: inside it, its four values; past
// its edge, or from an image whose values do not fill it, a clear error
// instead of memory beyond the data.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "quarn/engine/render/renderer.hpp"

namespace quarn::engine::render {
namespace {

template <typename Image>
Image numbered(std::uint32_t width, std::uint32_t height) {
  Image img{width, height, {}};
  img.rgba.resize(std::size_t(width) * height * 4);
  for (std::size_t k = 0; k < img.rgba.size(); ++k) img.rgba[k] = static_cast<typename decltype(img.rgba)::value_type>(k % 200);
  return img;
}

template <typename Image>
void expect_checked() {
  const Image img = numbered<Image>(3, 2);
  EXPECT_EQ(img.at(0, 0)[0], 0);
  EXPECT_EQ(img.at(2, 0)[1], 9) << "third pixel of the first row, green";
  EXPECT_EQ(img.at(2, 1)[3], 23) << "the last value";
  struct Case {
    std::uint32_t x, y;
    const char* error;
  };
  for (const Case& c : {Case{3, 0, "pixel (3, 0) fuori dall'immagine 3x2"}, Case{0, 2, "pixel (0, 2) fuori dall'immagine 3x2"},
                        Case{4000000000u, 4000000000u, "pixel (4000000000, 4000000000) fuori dall'immagine 3x2"}}) {
    try {
      (void)img.at(c.x, c.y);
      ADD_FAILURE() << c.x << ", " << c.y << " read past the edge";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  Image empty{};
  EXPECT_THROW((void)empty.at(0, 0), std::out_of_range);
  Image short_data = numbered<Image>(3, 2);
  short_data.rgba.resize(20);
  try {
    (void)short_data.at(0, 0);
    ADD_FAILURE() << "an image short of values was read";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), "immagine 3x2 con 20 valori invece di 24");
  }
}

TEST(Pixels, AtReadsInsideTheImageAndRefusesPastItsEdge) {
  expect_checked<Pixels>();
  expect_checked<HdrPixels>();
}

}  // namespace
}  // namespace quarn::engine::render
