// Test-side writer of update packages: header, increment table, data,
// MetaInfo and signature for either security flag, signed with a test key.
// Every field can be overridden to build broken packages.
#ifndef UA_AGENT_PACKAGE_TESTS_PKGGEN_H
#define UA_AGENT_PACKAGE_TESTS_PKGGEN_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

class TestSigner;

namespace pkggen {

struct Increment {
  uint32_t type = 2;
  std::vector<uint8_t> data;              // the bytes placed in the package
  std::optional<uint32_t> data_size;      // recorded size, if not data.size()
  uint32_t min_image_size = 0;
  uint32_t reserved = 0;
};

struct Recipe {
  bool security_flag = true;
  std::vector<Increment> increments;
  std::vector<uint8_t> pre_meta;   // x bytes (flag clear only)
  std::string meta = "<source></source>";
  std::vector<uint8_t> post_meta = {0x5A, 0x5A, 0x5A, 0x5A};  // z bytes (flag clear only)
  const TestSigner *signer = nullptr;  // null: no signature bytes at all
  std::vector<uint8_t> signature;      // used when no signer is given

  // Overrides of header and table fields.
  std::optional<std::string> magic;  // the 16 magic bytes
  std::optional<uint32_t> version, reserved_word, package_size, flag_word;
  std::optional<int64_t> bytes_to_load;
  std::optional<uint32_t> table_length, word1, word2, word3, count, x_word, y_word, z_word;
  // Bytes appended behind the package (inside bytes to load).
  uint32_t slack = 0;
};

// Where the generator put things (offsets from the start of the package).
struct Layout {
  uint32_t table = 36;
  uint32_t table_length = 0;
  std::vector<uint32_t> data;  // per increment in recipe order, 0 for none
  uint32_t pre_meta = 0, meta = 0, post_meta = 0, signature = 0;
  uint32_t signature_size = 0;
  uint32_t signed_begin = 36, signed_end = 0;
  uint32_t package_size = 0;
};

std::vector<uint8_t> build(const Recipe &recipe, Layout *layout = nullptr);

std::string meta_info(const std::string &sw, const std::string &variant, const std::string &revision);

}  // namespace pkggen

#endif
