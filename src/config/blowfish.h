// The block cipher that protects the values of the configuration file.
//
// Blowfish with 64-bit blocks and 16 rounds, with the standard key set-up
// (key bytes packed most significant byte first, used cyclically) and the
// standard initial subkeys and S-boxes. A Blowfish object holds the expanded
// key for its lifetime and overwrites it with zeros when destroyed.
//
// decryptValue and encryptValue work on the stored form of a value: upper-case
// hexadecimal text, 16 characters for each 8-byte block, each pair of
// characters one byte (high half first). Within a block the two 32-bit halves
// are packed least significant byte first: the left half is
// b0 + b1*2^8 + b2*2^16 + b3*2^24 and the right half is made of b4 to b7 the
// same way. This is the reverse of the cipher's usual byte order, so the
// cipher's published test vectors hold for these texts once the four bytes of
// each half are reversed in clear and cipher text alike.
#ifndef BRINDLECOT_CONFIG_BLOWFISH_H_
#define BRINDLECOT_CONFIG_BLOWFISH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlecot {

// The key text under which every value of the configuration file is stored.
inline constexpr std::string_view kConfigCipherKey = "VERURED";

class Blowfish {
 public:
  static constexpr std::size_t kRounds = 16;
  static constexpr std::size_t kSubkeys = kRounds + 2;

  // Expands `key` (its bytes, any length; an empty key leaves the initial
  // subkeys unchanged before the expansion runs).
  explicit Blowfish(std::string_view key);
  ~Blowfish();

  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  // Enciphers or deciphers one block given as its two halves, in place.
  void encipher(uint32_t& l, uint32_t& r) const;
  void decipher(uint32_t& l, uint32_t& r) const;

 private:
  uint32_t f(uint32_t x) const;

  static const std::array<uint32_t, kSubkeys> kInitialP;
  static const std::array<std::array<uint32_t, 256>, 4> kInitialS;

  std::array<uint32_t, kSubkeys> p_;
  std::array<std::array<uint32_t, 256>, 4> s_;
};

// Deciphers a stored value with `keyText`. Only whole 16-character blocks are
// deciphered; a shorter rest at the end of `cipherText` is ignored, and an
// empty text gives the empty clear text. The clear text ends at the first zero
// byte among the deciphered bytes. Characters are decoded without complaint:
// 'A' to 'F' count 10 to 15, every other character counts its code minus 48
// (modulo 256), so lower-case letters are not hexadecimal digits here and a
// damaged value simply yields a wrong clear text.
std::string decryptValue(std::string_view cipherText, std::string_view keyText);

// The inverse of decryptValue: pads `clearText` with zero bytes up to a whole
// number of 8-byte blocks (none when its length is already a multiple of 8),
// enciphers it and writes upper-case hexadecimal text. An empty clear text
// gives the empty cipher text. A clear text holding a zero byte cannot be
// stored (the zero would end it when deciphered): the result is then empty,
// and callers check for zero bytes before they call.
std::string encryptValue(std::string_view clearText, std::string_view keyText);

}  // namespace brindlecot

#endif  // BRINDLECOT_CONFIG_BLOWFISH_H_
