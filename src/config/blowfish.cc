/*
 * Implements Blowfish over an expanded key held in p_ and s_, and converts between stored
 * hexadecimal text and 8-byte blocks. The constructor must finish the expansion before any block
 * is enciphered, since it replaces the subkeys and S-boxes by running encipher itself.
 * decryptValue and encryptValue each build a Blowfish for one call, pack each block into two
 * little-endian halves with loadHalf, run the cipher, unpack with storeHalf, and overwrite their
 * block buffer afterwards.
 */
#include "config/blowfish.h"

#include <utility>

namespace brindlecot {
namespace {

constexpr std::size_t kBlockBytes = 8;
constexpr std::size_t kBlockChars = 2 * kBlockBytes;

// Overwrites `count` words with zeros in a way the compiler may not drop.
void wipe(uint32_t* words, std::size_t count) {
  // The volatile stores count as observable, so they are kept even though the words are not read
  // again.
  volatile uint32_t* target = words;
  for (std::size_t i = 0; i < count; ++i) target[i] = 0;
}

void wipe(uint8_t* bytes, std::size_t count) {
  volatile uint8_t* target = bytes;
  for (std::size_t i = 0; i < count; ++i) target[i] = 0;
}

// The value of one character of a stored value: 'A' to 'F' count 10 to 15,
// everything else its code minus '0', modulo 256.
uint8_t digitValue(char c) {
  auto code = static_cast<uint8_t>(c);
  // 'A' (65) minus 55 gives 10; every other character falls to its code minus 48, so 'a' (97)
  // gives 49 and ':' gives 10.
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(code - 55);
  return static_cast<uint8_t>(code - 48);
}

// Decodes 2 * kBlockBytes characters into one block.
void hexToBytes(std::string_view text, uint8_t* out) {
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    // The caller supplies 16 characters; when a digit is worth more than 15, the cast wraps the
    // byte modulo 256.
    out[i] = static_cast<uint8_t>(16 * digitValue(text[2 * i]) + digitValue(text[2 * i + 1]));
  }
}

uint32_t loadHalf(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void storeHalf(uint32_t half, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(half >> (8 * i));
}

}  // namespace

Blowfish::Blowfish(std::string_view key) : p_(kInitialP), s_(kInitialS) {
  std::size_t j = 0;
  for (uint32_t& subkey : p_) {
    uint32_t word = 0;
    // j carries on across subkeys, so the key bytes cycle without restarting, and a one-byte key
    // fills every byte of every word; an empty key skips the loop and XORs 0.
    for (int k = 0; k < 4 && !key.empty(); ++k) {
      word = word << 8 | static_cast<uint8_t>(key[j]);
      j = (j + 1) % key.size();
    }
    subkey ^= word;
  }
  uint32_t l = 0;
  uint32_t r = 0;
  // Each encryption chains on the previous output and on the subkeys already replaced: 9 for the
  // 18 subkeys, then 512 for the four S-boxes.
  for (std::size_t i = 0; i < kSubkeys; i += 2) {
    encipher(l, r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (auto& box : s_) {
    for (std::size_t k = 0; k < box.size(); k += 2) {
      encipher(l, r);
      box[k] = l;
      box[k + 1] = r;
    }
  }
}

Blowfish::~Blowfish() {
  wipe(p_.data(), p_.size());
  for (auto& box : s_) wipe(box.data(), box.size());
}

uint32_t Blowfish::f(uint32_t x) const {
  // x >> 24 needs no mask in a 32-bit value, and the additions wrap modulo 2^32.
  return ((s_[0][x >> 24] + s_[1][x >> 16 & 0xFF]) ^ s_[2][x >> 8 & 0xFF]) + s_[3][x & 0xFF];
}

void Blowfish::encipher(uint32_t& l, uint32_t& r) const {
  for (std::size_t i = 0; i < kRounds; ++i) {
    l ^= p_[i];
    r ^= f(l);
    std::swap(l, r);
  }
  // Undoes the swap of the last round before the final two subkeys are XORed in.
  std::swap(l, r);
  r ^= p_[kRounds];
  l ^= p_[kRounds + 1];
}

void Blowfish::decipher(uint32_t& l, uint32_t& r) const {
  // The rounds take the subkeys in reverse order, 17 down to 2, and the final step removes 1 and
  // 0.
  for (std::size_t i = kRounds + 1; i > 1; --i) {
    l ^= p_[i];
    r ^= f(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= p_[1];
  l ^= p_[0];
}

std::string decryptValue(std::string_view cipherText, std::string_view keyText) {
  Blowfish cipher(keyText);
  std::string clear;
  clear.reserve(cipherText.size() / 2);
  uint8_t block[kBlockBytes];
  // Stops at the last whole block, so a 35-character text deciphers two blocks and never reads its
  // last 3 characters.
  for (std::size_t offset = 0; offset + kBlockChars <= cipherText.size(); offset += kBlockChars) {
    hexToBytes(cipherText.substr(offset, kBlockChars), block);
    uint32_t l = loadHalf(block);
    uint32_t r = loadHalf(block + 4);
    cipher.decipher(l, r);
    storeHalf(l, block);
    storeHalf(r, block + 4);
    clear.append(reinterpret_cast<const char*>(block), kBlockBytes);
  }
  wipe(block, kBlockBytes);
  // Cutting at the first zero strips the padding that encryptValue adds.
  std::size_t end = clear.find('\0');
  if (end != std::string::npos) clear.resize(end);
  return clear;
}

std::string encryptValue(std::string_view clearText, std::string_view keyText) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (clearText.find('\0') != std::string_view::npos) return {};
  Blowfish cipher(keyText);
  std::string hex;
  // Rounds up to whole blocks: 9 clear bytes reserve 32 characters.
  hex.reserve((clearText.size() + kBlockBytes - 1) / kBlockBytes * kBlockChars);
  uint8_t block[kBlockBytes];
  for (std::size_t offset = 0; offset < clearText.size(); offset += kBlockBytes) {
    std::string_view part = clearText.substr(offset, kBlockBytes);
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
      // Zero bytes pad the last block, so "scott" gets three of them and gives 16 characters.
      block[i] = i < part.size() ? static_cast<uint8_t>(part[i]) : 0;
    }
    uint32_t l = loadHalf(block);
    uint32_t r = loadHalf(block + 4);
    cipher.encipher(l, r);
    storeHalf(l, block);
    storeHalf(r, block + 4);
    for (uint8_t byte : block) {
      hex.push_back(kDigits[byte >> 4]);
      hex.push_back(kDigits[byte & 0xF]);
    }
  }
  wipe(block, kBlockBytes);
  return hex;
}

}  // namespace brindlecot
