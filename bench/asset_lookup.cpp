// Measures the embedded asset store of a build: sizes compressed and whole, and the time one
// request of the application scheme spends decompressing its entry (each request decompresses
// anew). Built and run by bench/assets.sh.
#include <chrono>
#include <cstdio>
#include <string>

#include "assets.h"

int main() {
  const auto& store = quillet::AssetStore::embedded();
  std::size_t compressed = 0, whole = 0;
  std::printf("%-58s %10s %10s %12s\n", "key", "brotli", "bytes", "decode (us)");
  for (const auto& entry : store.entries()) {
    constexpr int kRounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      if (!store.resolve(entry.key, nullptr)) return 1;
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    std::printf("%-58s %10zu %10zu %12.1f\n", std::string(entry.key).c_str(), entry.compressed_size,
                entry.size, spent.count() / kRounds);
    compressed += entry.compressed_size;
    whole += entry.size;
  }
  std::printf("%zu entries: %zu bytes compressed, %zu bytes whole (%.0f%%)\n",
              store.entries().size(), compressed, whole, whole ? 100.0 * compressed / whole : 0.0);
}
