// The save readers on hostile bytes: the first byte picks the file kind, the
// rest is the file. Whatever decodes must write back to bytes that decode and
// write to the same bytes (NaN floats keep their bits, so bytes compare).
#include "quarn/server/save_format.hpp"

using namespace quarn::server::save;

namespace {

template <typename Read, typename Write>
void round_trip(std::span<const std::uint8_t> bytes, Read read, Write write) {
  auto decoded = read(bytes, "fuzz");
  if (!decoded) return;
  const auto written = write(*decoded).value();
  auto again = read(written, "fuzz");
  if (!again || write(*again).value() != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: round_trip(file, read_world_file, write_world_file); break;
    case 1: round_trip(file, read_overlays_file, write_overlays_file); break;
    case 2: round_trip(file, read_settlement_file, write_settlement_file); break;
    case 3: round_trip(file, read_traveler_file, write_traveler_file); break;
    default: (void)read_v1_file(file, "fuzz"); break;
  }
  return 0;
}
