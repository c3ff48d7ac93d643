#pragma once
// SHA-256 through OpenSSL's EVP interface, fed piece by piece.

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace pictures {

class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Starts over, as if new.
  void Reset();
  void Add(std::string_view bytes);
  // Lowercase hex of the digest of everything added since the start; the
  // object must be Reset before it is fed again.
  std::string Hex();
  // The digest itself into `digest` (EVP_MAX_MD_SIZE bytes); its length.
  // The object must be Reset before it is fed again.
  unsigned int Final(unsigned char* digest);

private:
  EVP_MD_CTX* ctx_;
};

// Lowercase hex SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);
// The first 64 bits of the SHA-256 of `bytes`, its first byte highest.
std::uint64_t Sha256First64(std::string_view bytes);

}  // namespace pictures
