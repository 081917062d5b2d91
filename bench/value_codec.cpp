// Times encoding and decoding of a typical stored node record (a few labels, a dozen
// properties of mixed kinds).
#include "encoding/value_codec.h"

#include <chrono>
#include <cstdio>

using namespace tessaryn;

int main() {
  PropertyMap props;
  for (int i = 0; i < 12; ++i) {
    const std::string key = "prop_" + std::to_string(i);
    switch (i % 4) {
      case 0:
        // The shifts are 0, 16 and 32 for i = 0, 4 and 8, so the integers differ widely in
        // magnitude; the last needs the 64-bit operand, as 32 is too far for a 32-bit int.
        props.insert(key, int64_t{1} << (i * 4));
        break;
      case 1:
        props.insert(key, 3.25 * i);
        break;
      case 2:
        props.insert(key, std::string(20 + i, 'x'));
        break;
      default:
        props.insert(key, ValueList{1, "two", 3.0});
    }
  }
  const std::vector<std::string> labels = {"Person", "Employee"};
  constexpr int kRounds = 200000;

  auto t0 = std::chrono::steady_clock::now();
  size_t bytes = 0;
  // Summing the sizes gives each round a result that is printed at the end, so the encoding can't
  // be dropped as unused work.
  for (int i = 0; i < kRounds; ++i) bytes += node_record_to_bytes(labels, props)->size();
  auto t1 = std::chrono::steady_clock::now();

  const auto stored = *node_record_to_bytes(labels, props);
  size_t count = 0;
  for (int i = 0; i < kRounds; ++i) count += decode_node_record(stored)->properties.size();
  auto t2 = std::chrono::steady_clock::now();

  const double enc = std::chrono::duration<double, std::nano>(t1 - t0).count() / kRounds;
  const double dec = std::chrono::duration<double, std::nano>(t2 - t1).count() / kRounds;
  // The averages in brackets double as a check: the first should equal the stored size, the second
  // the 12 properties inserted above.
  std::printf("node record of %zu bytes: encode %.0f ns, decode %.0f ns (%zu, %zu)\n",
              stored.size(), enc, dec, bytes / kRounds, count / kRounds);
}
