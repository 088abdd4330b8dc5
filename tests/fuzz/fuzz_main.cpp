// libFuzzer entry of one target, chosen at build time (VANTOR_FUZZ_TARGET).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::VANTOR_FUZZ_TARGET(data, size);
}
