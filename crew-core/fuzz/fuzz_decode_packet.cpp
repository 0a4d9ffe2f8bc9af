// Decoding untrusted bytes: never crashes, never reads out of bounds, and
// whatever decodes survives a round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "crew_core/packet/codec.h"
#include "crew_core/packet/finite.h"

using namespace tarnel::crew;

namespace {
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "fuzz_decode_packet: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = decode_packet({data, size});
  if (!decoded) return 0;
  const std::vector<std::uint8_t> bytes = encode_packet(*decoded);
  // The encoder writes the shortest forms; the input held this packet in
  // forms at least as long.
  if (bytes.size() > size) broken("re-encoding is longer than the input");
  auto again = decode_packet(bytes);
  if (!again) broken("re-encoded packet does not decode");
  if (!(*again == *decoded)) broken("round trip changed the packet");
  if (encode_packet(*again) != bytes) broken("encoding is not stable");
  // What a receiver keeps holds only finite values: filtering it again
  // changes nothing.
  auto received = decode_peer_packet({data, size});
  if (received) {
    Packet again_filtered = *received;
    if (!keep_finite_values(again_filtered) || !(again_filtered == *received)) {
      broken("filtered packet still holds non-finite values");
    }
  }
  return 0;
}
