/*
 * Turns rows of RGBA bytes into a complete PNG in memory. EncodePng puts a filter byte before each
 * row and passes the rows to ZlibCompress, which frames the output of Deflate with a header and a
 * checksum; PutChunk then wraps the result. Deflate looks for earlier copies of the coming bytes
 * and sends literals and matches through BitWriter, which appends to a vector owned by its caller.
 * All state lives within one call.
 */
#include "png_writer.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace stock {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Bits, least significant first, as deflate packs them

class BitWriter {
 public:
  // Keeps a reference, so out must outlive the writer. Until Finish runs, up to seven last bits
  // are still in pending_ and missing from out.
  explicit BitWriter(Bytes& out) : out_(out) {}
  void Put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      // Bits fill a byte from bit 0 upwards: Put(1, 1) and then Put(1, 2) leave pending_ at 3 with
      // three bits filled.
      if (((value >> i) & 1) != 0) pending_ |= 1u << filled_;
      if (++filled_ == 8) Flush();
    }
  }
  // A Huffman code goes out from its most significant bit.
  void PutCode(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
  void Finish() {
    if (filled_ > 0) Flush();
  }

 private:
  void Flush() {
    out_.push_back(static_cast<std::uint8_t>(pending_));
    pending_ = 0;
    filled_ = 0;
  }
  Bytes& out_;
  std::uint32_t pending_ = 0;
  int filled_ = 0;
};

// ---- The fixed Huffman codes of deflate (RFC 1951, 3.2.6)

void PutLiteralOrLength(BitWriter& bits, int symbol) {
  if (symbol < 144) {
    bits.PutCode(0x30 + static_cast<std::uint32_t>(symbol), 8);
  } else if (symbol < 256) {
    bits.PutCode(0x190 + static_cast<std::uint32_t>(symbol - 144), 9);
  } else if (symbol < 280) {
    bits.PutCode(static_cast<std::uint32_t>(symbol - 256), 7);
  } else {
    bits.PutCode(0xC0 + static_cast<std::uint32_t>(symbol - 280), 8);
  }
}

constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
// Runs parallel to kLengthBase: entry i belongs to symbol 257 + i and says how many plain bits
// follow its code.
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kWindow = 32768;
constexpr int kMaxChain = 64;  // candidates tried for each position
constexpr int kHashSize = 1 << 15;

void PutMatch(BitWriter& bits, int length, int distance) {
  // Searches down for the largest base not above the value. Length 20 gives entry 12 (base 19), so
  // symbol 269 and the value 1 in two extra bits. The loop has no lower stop, so length must be at
  // least 3 and distance at least 1.
  std::size_t l = kLengthBase.size() - 1;
  while (kLengthBase[l] > length) --l;
  PutLiteralOrLength(bits, 257 + static_cast<int>(l));
  bits.Put(static_cast<std::uint32_t>(length - kLengthBase[l]), kLengthExtra[l]);
  std::size_t d = kDistanceBase.size() - 1;
  while (kDistanceBase[d] > distance) --d;
  // The distance code goes out most significant bit first, its extra bits least significant first.
  // Distance 100 is code 13 (base 97) and then 3 in five bits.
  bits.PutCode(static_cast<std::uint32_t>(d), 5);
  bits.Put(static_cast<std::uint32_t>(distance - kDistanceBase[d]), kDistanceExtra[d]);
}

int Hash(const Bytes& data, std::size_t at) {
  // Reads three bytes, so at + 2 must lie inside data. The shift by 17 leaves 15 bits, which
  // matches kHashSize.
  const std::uint32_t v = (static_cast<std::uint32_t>(data[at]) << 16) |
                          (static_cast<std::uint32_t>(data[at + 1]) << 8) | data[at + 2];
  return static_cast<int>((v * 2654435761u) >> 17) & (kHashSize - 1);
}

// One final block with the fixed codes; greedy matching over hash chains.
Bytes Deflate(const Bytes& data) {
  Bytes out;
  BitWriter bits(out);
  bits.Put(1, 1);  // BFINAL
  bits.Put(1, 2);  // BTYPE: fixed Huffman codes
  // head holds the latest position for each hash and previous links each position to the one
  // before it with the same hash; -1 ends a chain.
  std::vector<int> head(kHashSize, -1);
  std::vector<int> previous(data.size(), -1);
  auto remember = [&](std::size_t at) {
    // The last two positions have no three bytes to hash and stay out of the chains.
    if (at + kMinMatch > data.size()) return;
    const int h = Hash(data, at);
    previous[at] = head[static_cast<std::size_t>(h)];
    head[static_cast<std::size_t>(h)] = static_cast<int>(at);
  };
  std::size_t at = 0;
  while (at < data.size()) {
    int bestLength = 0;
    int bestDistance = 0;
    if (at + kMinMatch <= data.size()) {
      int candidate = head[static_cast<std::size_t>(Hash(data, at))];
      // Keeps at + length inside data. The candidate's copy may run on past at: ten equal bytes
      // become one literal and a match of length 9 at distance 1.
      const std::size_t limit = std::min<std::size_t>(kMaxMatch, data.size() - at);
      for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
        const int distance = static_cast<int>(at) - candidate;
        // Chains run from newest to oldest, so every later candidate would be farther away still.
        if (distance > kWindow) break;
        std::size_t length = 0;
        while (length < limit &&
               data[static_cast<std::size_t>(candidate) + length] == data[at + length])
          ++length;
        // Strictly longer, so that among equal lengths the nearest one wins, which never needs
        // more distance bits.
        if (static_cast<int>(length) > bestLength) {
          bestLength = static_cast<int>(length);
          bestDistance = distance;
          if (length == limit) break;
        }
        candidate = previous[static_cast<std::size_t>(candidate)];
      }
    }
    // Different bytes can share a hash, so a candidate may match for fewer than three bytes; then
    // a literal is written.
    if (bestLength >= kMinMatch) {
      PutMatch(bits, bestLength, bestDistance);
      // Positions inside the match are entered too, so later matches can start there. This comes
      // after the search, or a position would find itself at distance 0.
      for (int i = 0; i < bestLength; ++i) remember(at + static_cast<std::size_t>(i));
      at += static_cast<std::size_t>(bestLength);
    } else {
      PutLiteralOrLength(bits, data[at]);
      remember(at);
      ++at;
    }
  }
  // Empty input also gets this symbol: the three header bits and seven zero bits make the bytes 03
  // 00.
  PutLiteralOrLength(bits, 256);  // end of block
  bits.Finish();
  return out;
}

std::uint32_t Adler32(const Bytes& data) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    // Reducing at every byte keeps both sums below 65521, so each fits its 16-bit half. The bytes
    // 1, 2 give a = 4 and b = 6, hence 0x00060004.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::uint32_t Crc32(const Bytes& bytes, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// PNG and zlib store their numbers most significant byte first.
void PutBigEndian32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutChunk(Bytes& out, const char (&type)[5], const Bytes& data) {
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, hence the joined copy.
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBigEndian32(out, Crc32(typed, 0));
}

// The zlib stream (RFC 1950) around one deflate block.
Bytes ZlibCompress(const Bytes& data) {
  Bytes out = {0x78, 0x01};  // deflate with a 32 KiB window; header check bits
  const Bytes compressed = Deflate(data);
  out.insert(out.end(), compressed.begin(), compressed.end());
  // The checksum is taken over the uncompressed data, not over the deflate block.
  PutBigEndian32(out, Adler32(data));
  return out;
}

}  // namespace

// rgba must hold at least width * height * 4 bytes, with no padding between rows; the loop below
// relies on it.
Bytes EncodePng(int width, int height, const Bytes& rgba) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBigEndian32(header, static_cast<std::uint32_t>(width));
  PutBigEndian32(header, static_cast<std::uint32_t>(height));
  header.push_back(8);  // bits per sample
  header.push_back(6);  // colour type: RGBA
  header.push_back(0);  // compression: deflate
  header.push_back(0);  // filter method
  header.push_back(0);  // no interlace
  PutChunk(out, "IHDR", header);

  // Each row starts with its filter type, here 0 (none).
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  Bytes raw;
  // One filter byte a row: 16 x 16 pixels take 65 * 16 = 1040 bytes.
  raw.reserve((rowBytes + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row =
        rgba.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<std::size_t>(y));
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
  }
  PutChunk(out, "IDAT", ZlibCompress(raw));
  PutChunk(out, "IEND", {});
  return out;
}

}  // namespace stock
