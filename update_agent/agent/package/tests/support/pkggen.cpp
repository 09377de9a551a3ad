/*
 * Serialises a Recipe into the bytes of an update package, with its words stored little-endian.
 * The first 36 bytes are reserved as zeros and filled in last, because bytes to load and the
 * package size are known only once table, data, MetaInfo and signature are in place. The Layout
 * records what was really written, even where an override puts another value into the package.
 */
#include "pkggen.h"

#include <string.h>

#include "test_signer.h"

namespace pkggen {

namespace {

void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

void set32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = (uint8_t)(v >> (8 * i));
}

void append(std::vector<uint8_t> &out, const std::vector<uint8_t> &v) { out.insert(out.end(), v.begin(), v.end()); }

}  // namespace

std::vector<uint8_t> build(const Recipe &recipe, Layout *layout_out) {
  Layout layout;
  std::vector<uint8_t> out(36, 0);
  const uint32_t n = (uint32_t)recipe.increments.size();
  // Five leading words, 16 bytes per increment and three length words: 20 + 16 * n + 12, so two
  // increments give 64.
  layout.table_length = 32 + 16 * n;
  put32(out, recipe.table_length.value_or(layout.table_length));
  put32(out, recipe.word1.value_or(1));
  put32(out, recipe.word2.value_or(7));
  put32(out, recipe.word3.value_or(0x40000));
  put32(out, recipe.count.value_or(n));
  for (const Increment &inc : recipe.increments) {
    put32(out, inc.type);
    put32(out, inc.data_size.value_or((uint32_t)inc.data.size()));
    put32(out, inc.min_image_size);
    put32(out, inc.reserved);
  }
  const bool flag = recipe.security_flag;
  put32(out, recipe.x_word.value_or(flag ? 0 : (uint32_t)recipe.pre_meta.size()));
  put32(out, recipe.y_word.value_or((uint32_t)recipe.meta.size()));
  put32(out, recipe.z_word.value_or(flag ? 0 : (uint32_t)recipe.post_meta.size()));
  for (const Increment &inc : recipe.increments) {
    // With the flag set, type 6 keeps its table entry but gets no data bytes; the 0 keeps
    // layout.data in step with recipe.increments.
    if (flag && inc.type == 6) {
      layout.data.push_back(0);
      continue;
    }
    layout.data.push_back((uint32_t)out.size());
    append(out, inc.data);
  }
  if (!flag) {
    layout.pre_meta = (uint32_t)out.size();
    append(out, recipe.pre_meta);
  }
  layout.meta = (uint32_t)out.size();
  out.insert(out.end(), recipe.meta.begin(), recipe.meta.end());
  if (!flag) {
    layout.post_meta = (uint32_t)out.size();
    append(out, recipe.post_meta);
  }
  // Flag set: the MetaInfo lies outside the signed range.
  layout.signed_end = flag ? layout.meta : (uint32_t)out.size();
  layout.signature = (uint32_t)out.size();
  std::vector<uint8_t> signature = recipe.signature;
  // The signature covers byte 36 up to signed_end, so the header, still zero here, is not part of
  // it. A signer takes precedence over recipe.signature.
  if (recipe.signer) signature = recipe.signer->sign(out.data() + 36, layout.signed_end - 36);
  append(out, signature);
  layout.signature_size = (uint32_t)signature.size();
  layout.package_size = (uint32_t)out.size() - 36;
  // Added after package_size is taken, so slack counts in bytes to load but not in the package
  // size.
  out.insert(out.end(), recipe.slack, 0xEE);

  std::string magic = recipe.magic.value_or("MSM-RADIO-UPDATE");
  // A shorter magic leaves the rest of its 16 bytes zero; a longer one is cut.
  memcpy(out.data(), magic.data(), magic.size() < 16 ? magic.size() : 16);
  set32(out, 16, recipe.version.value_or(0x00010000));
  set32(out, 20, (uint32_t)recipe.bytes_to_load.value_or((int64_t)out.size()));
  set32(out, 24, recipe.reserved_word.value_or(0));
  set32(out, 28, recipe.package_size.value_or(layout.package_size));
  set32(out, 32, recipe.flag_word.value_or(flag ? 1 : 0));
  if (layout_out) *layout_out = layout;
  return out;
}

std::string meta_info(const std::string &sw, const std::string &variant, const std::string &revision) {
  return "<MetaInfo><source><software><revision>" + sw + "</revision></software><customization><variant>" +
         variant + "</variant><revision>" + revision + "</revision></customization></source></MetaInfo>";
}

}  // namespace pkggen
