// SHA-256 of a stream of bytes, for naming a program that carries no build id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rimuhost {

class Sha256 {
  public:
    Sha256();
    void update(const uint8_t *data, size_t n);
    std::array<uint8_t, 32> finish();

  private:
    void block(const uint8_t *p);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

} // namespace rimuhost
