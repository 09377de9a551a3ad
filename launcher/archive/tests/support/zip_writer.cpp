/*
 * Lays out a zip archive in one byte vector, front to back: the stub, a local header and payload
 * per entry, the central directory, optional Zip64 end records and the end record. ZipWriterBuild
 * makes two passes over the entries, and a Written record per entry carries the sizes, CRC, flags
 * and offset from the first pass to the second. Payloads are deflated first and encrypted after
 * that. The output depends on the input alone, with no clock or random source.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// Low byte first, as zip stores its numbers, and bits above 16 are dropped: 0x12345 comes out as
// 45 23.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::vector<uint8_t>* out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}
void PutBytes(std::vector<uint8_t>* out, const std::string& s) { out->insert(out->end(), s.begin(), s.end()); }

// Gives a raw deflate stream: the negative window bits leave out the zlib header and checksum,
// which zip entries do not carry. One Z_FINISH call has to take everything, so the output buffer
// starts at deflateBound and is cut to total_out afterwards.
std::string Deflate(const std::string& data) {
  z_stream s = {};
  if (deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&s, data.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Traditional PKWARE cipher, written independently of the reader.
class Cipher {
 public:
  // The key stream byte comes from the keys before this byte, and the keys then advance by the
  // plain byte, not the encrypted one. With the starting keys t is 0x7892 and the stream byte
  // 0xAB, so a first byte of 0x35 is written as 0x9E.
  uint8_t Encrypt(uint8_t plain) {
    uint32_t t = (k2_ | 2) & 0xFFFF;
    uint8_t c = static_cast<uint8_t>(plain ^ ((t * (t ^ 1)) >> 8));
    Update(plain);
    return c;
  }

 private:
  static uint32_t CrcByte(uint32_t crc, uint8_t b) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
  }
  void Update(uint8_t b) {
    k0_ = CrcByte(k0_, b);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = CrcByte(k2_, static_cast<uint8_t>(k1_ >> 24));
  }
  // No password bytes are run through Update first, which makes this the cipher for the empty
  // password.
  uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

struct Written {
  uint32_t crc;
  uint64_t compressed;
  uint64_t uncompressed;
  // Counted from the end of the stub, not from the start of the vector.
  uint64_t offset;
  uint16_t flags;
};

}  // namespace

ZipWriterEntry ZipWriterMakeEntry(const std::string& name, const std::string& data, uint32_t externalAttributes) {
  ZipWriterEntry e;
  e.name = name;
  e.data = data;
  e.externalAttributes = externalAttributes;
  return e;
}

std::string ZipWriterSampleData(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Letters of a small alphabet with runs: compresses, but not to nothing.
    s[i] = static_cast<char>('a' + ((x >> 16) % 7));
  }
  return s;
}

std::vector<uint8_t> ZipWriterBuild(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options) {
  std::vector<uint8_t> out;
  PutBytes(&out, options.stub);
  const uint64_t base = out.size();
  std::vector<Written> written;
  written.reserve(entries.size());
  for (const ZipWriterEntry& e : entries) {
    Written w;
    w.offset = out.size() - base;
    w.uncompressed = e.data.size();
    w.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    std::string payload = e.method == 8 ? Deflate(e.data) : e.data;
    w.flags = 0;
    if (e.utf8Name) w.flags |= 0x800;
    if (e.dataDescriptor) w.flags |= 0x8;
    if (e.encrypt) {
      w.flags |= 0x1;
      Cipher cipher;
      std::string header(12, '\0');
      for (int i = 0; i < 11; ++i) header[i] = static_cast<char>(0x35 + 17 * i);
      // The last header byte lets a reader test the password. With a data descriptor the local CRC
      // field is zero, so the high byte of the time stands in: 0x8123 gives 0x81.
      uint8_t check = e.dataDescriptor ? static_cast<uint8_t>(e.dosTime >> 8) : static_cast<uint8_t>(w.crc >> 24);
      if (e.badPasswordCheck) check ^= 0x5A;
      header[11] = static_cast<char>(check);
      std::string encrypted;
      for (char c : header + payload) encrypted += static_cast<char>(cipher.Encrypt(static_cast<uint8_t>(c)));
      payload = encrypted;
    }
    w.compressed = payload.size();
    uint32_t storedCrc = e.badCrc ? w.crc ^ 0x01000001u : w.crc;
    // Local header.
    Put32(&out, 0x04034B50);
    Put16(&out, e.zip64Fields ? 45 : 20);
    Put16(&out, w.flags);
    Put16(&out, e.method);
    Put16(&out, e.dosTime);
    Put16(&out, e.dosDate);
    Put32(&out, e.dataDescriptor ? 0 : storedCrc);
    if (e.zip64Fields) {
      Put32(&out, 0xFFFFFFFF);
      Put32(&out, 0xFFFFFFFF);
    } else {
      Put32(&out, e.dataDescriptor ? 0 : static_cast<uint32_t>(w.compressed));
      Put32(&out, e.dataDescriptor ? 0 : static_cast<uint32_t>(w.uncompressed));
    }
    Put16(&out, static_cast<uint32_t>(e.name.size()));
    // 20 is the block's 4 bytes of id and size plus two 8-byte sizes.
    Put16(&out, e.zip64Fields ? 20 : 0);
    PutBytes(&out, e.name);
    if (e.zip64Fields) {
      Put16(&out, 0x0001);
      Put16(&out, 16);
      Put64(&out, w.uncompressed);
      Put64(&out, w.compressed);
    }
    PutBytes(&out, payload);
    if (e.dataDescriptor) {
      Put32(&out, 0x08074B50);
      Put32(&out, storedCrc);
      Put32(&out, static_cast<uint32_t>(w.compressed));
      Put32(&out, static_cast<uint32_t>(w.uncompressed));
    }
    // The central entry repeats the CRC as stored, wrong or not, so both headers agree and a bad
    // one shows up when the data is checked.
    w.crc = storedCrc;
    written.push_back(w);
  }
  const uint64_t centralOffset = out.size() - base;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipWriterEntry& e = entries[i];
    const Written& w = written[i];
    std::vector<uint8_t> extra;
    if (e.zip64Fields) {
      Put16(&extra, 0x0001);
      Put16(&extra, 24);
      Put64(&extra, w.uncompressed);
      Put64(&extra, w.compressed);
      Put64(&extra, w.offset);
    }
    if (e.ntfsTimes) {
      Put16(&extra, 0x000A);
      // 32 bytes in all: 4 reserved, 2 for the tag, 2 for its size and three times of 8.
      Put16(&extra, 32);
      Put32(&extra, 0);
      Put16(&extra, 1);
      Put16(&extra, 24);
      Put64(&extra, e.ntfsWrite);
      Put64(&extra, e.ntfsAccess);
      Put64(&extra, e.ntfsCreation);
    }
    extra.insert(extra.end(), e.extraCentral.begin(), e.extraCentral.end());
    Put32(&out, 0x02014B50);
    Put16(&out, (static_cast<uint32_t>(e.hostSystem) << 8) | 45);
    Put16(&out, e.zip64Fields ? 45 : 20);
    Put16(&out, w.flags);
    Put16(&out, e.method);
    Put16(&out, e.dosTime);
    Put16(&out, e.dosDate);
    Put32(&out, w.crc);
    Put32(&out, e.zip64Fields ? 0xFFFFFFFF : static_cast<uint32_t>(w.compressed));
    Put32(&out, e.zip64Fields ? 0xFFFFFFFF : static_cast<uint32_t>(w.uncompressed));
    Put16(&out, static_cast<uint32_t>(e.name.size()));
    Put16(&out, static_cast<uint32_t>(extra.size()));
    Put16(&out, static_cast<uint32_t>(e.comment.size()));
    Put16(&out, 0);
    Put16(&out, 0);
    Put32(&out, e.externalAttributes);
    Put32(&out, e.zip64Fields ? 0xFFFFFFFF : static_cast<uint32_t>(w.offset));
    PutBytes(&out, e.name);
    out.insert(out.end(), extra.begin(), extra.end());
    PutBytes(&out, e.comment);
  }
  // Measured before the Zip64 records are appended, which would otherwise count as directory
  // bytes.
  const uint64_t centralSize = out.size() - base - centralOffset;
  const uint64_t count = entries.size();
  // 65535 entries still fit the 16-bit count; 65536 switch the Zip64 records on without the
  // option.
  const bool zip64 = options.zip64End || count > 0xFFFF;
  if (zip64) {
    const uint64_t recordOffset = out.size() - base;
    Put32(&out, 0x06064B50);
    // The record's size without its signature and this field: 56 - 12 = 44.
    Put64(&out, 44);
    Put16(&out, 45);
    Put16(&out, 45);
    Put32(&out, 0);
    Put32(&out, 0);
    Put64(&out, count);
    Put64(&out, count);
    Put64(&out, centralSize);
    Put64(&out, centralOffset);
    Put32(&out, 0x07064B50);
    Put32(&out, 0);
    Put64(&out, recordOffset);
    Put32(&out, 1);
  }
  Put32(&out, 0x06054B50);
  Put16(&out, options.disk);
  Put16(&out, 0);
  uint32_t count16 = count > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count);
  Put16(&out, count16);
  Put16(&out, count16);
  // Saturated fields need the Zip64 record to hold the real values, so the option has no effect
  // without it.
  const bool saturate = zip64 && options.saturateOffset;
  Put32(&out, saturate ? 0xFFFFFFFF : static_cast<uint32_t>(centralSize));
  Put32(&out, saturate ? 0xFFFFFFFF : static_cast<uint32_t>(centralOffset));
  Put16(&out, static_cast<uint32_t>(options.comment.size()));
  PutBytes(&out, options.comment);
  return out;
}
