#include "pictures/content/sha256.h"

#include <new>

namespace pictures {
namespace {

// Fetched once: OpenSSL 3 looks an algorithm up anew at every EVP_sha256()
// init, which costs more than the hash of a link or a name.
const EVP_MD* Algorithm() {
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (kSha256 == nullptr) throw std::bad_alloc();
  return kSha256;
}

std::string HexOf(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * length, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::bad_alloc();
  Reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

// EVP fails only when out of memory, or when the provider is missing, which
// no build of OpenSSL 3 lacks for SHA-256.
void Sha256::Reset() {
  if (EVP_DigestInit_ex2(ctx_, Algorithm(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::Add(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

unsigned int Sha256::Final(unsigned char* digest) {
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) throw std::bad_alloc();
  return length;
}

std::string Sha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned int length = Final(digest);
  return HexOf(digest, length);
}

// A link or a name is hashed several times a picture: one context, made
// once, spares an allocation each time.
unsigned int Digest(std::string_view bytes, unsigned char* digest) {
  static thread_local Sha256 sha;
  sha.Reset();
  sha.Add(bytes);
  return sha.Final(digest);
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  const unsigned int length = Digest(bytes, digest);
  return HexOf(digest, length);
}

std::uint64_t Sha256First64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  Digest(bytes, digest);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
  return value;
}

}  // namespace pictures
