/*
 * Compares the versions named in a package's MetaInfo with those in the trim area, and turns the
 * outcome into the next FOTA status or a recorded failure. do_fota_check_version drives this
 * through check_sw_version, which has the MetaInfo parsed first and reads the trim area only
 * afterwards. Parsing is a search for a fixed run of tags, so other text between them is skipped.
 */
#include "agent/package/version_check.h"

#include <string.h>

#include "agent/package/package_deps.h"
#include "trim_area/ta_units.h"

namespace {

// The order matters: the parser finds its texts by index, 2 and 3 around the software version, 6
// and 7 around the variant, 8 and 9 around the customization revision.
const char *const kTags[11] = {"<source>",        "<software>", "<revision>", "</revision>",
                               "</software>",     "<customization>", "<variant>", "</variant>",
                               "<revision>",      "</revision>", "</customization>"};

// First position at or after from where tag starts inside text[0..length),
// or -1.
int64_t find(const uint8_t *text, uint32_t length, uint32_t from, const char *tag) {
  uint32_t n = (uint32_t)strlen(tag);
  // at is 64 bits wide, so at + n cannot wrap; a text shorter than the tag ends the loop at once.
  for (uint64_t at = from; at + n <= length; at++)
    if (!memcmp(text + at, tag, n)) return (int64_t)at;
  return -1;
}

}  // namespace

int do_get_MetaInfoVersion(const uint8_t *meta, uint32_t length, char *sw_version, char *cdf_version) {
  if (!meta || !sw_version || !cdf_version) return -1;
  // The MetaInfo is a text: it ends at its first zero byte, if any.
  const uint8_t *zero = (const uint8_t *)memchr(meta, 0, length);
  if (zero) length = (uint32_t)(zero - meta);
  int64_t at[11];
  uint32_t from = 0;
  for (int i = 0; i < 11; i++) {
    at[i] = find(meta, length, from, kTags[i]);
    if (at[i] < 0) return -1;
    // The next search starts on the tag just found, not behind it, which works because
    // neighbouring entries of kTags differ.
    from = (uint32_t)at[i];
  }
  int64_t sw_start = at[2] + (int64_t)strlen(kTags[2]);
  int64_t sw_length = at[3] - sw_start;
  if (sw_length < 0 || sw_length > (int64_t)VERSION_TEXT_SIZE - 1) {
    PKG_LOG_ERROR("Tag %s has the wrong text length.", kTags[2]);
    return -1;
  }
  int64_t variant_start = at[6] + (int64_t)strlen(kTags[6]);
  int64_t variant_length = at[7] - variant_start;
  if (variant_length < 0) {
    PKG_LOG_ERROR("Tag %s has the wrong text length.", kTags[6]);
    return -1;
  }
  int64_t revision_start = at[8] + (int64_t)strlen(kTags[8]);
  int64_t revision_length = at[9] - revision_start;
  if (revision_length < 0) {
    PKG_LOG_ERROR("Tag %s has the wrong text length.", kTags[8]);
    return -1;
  }
  // Two bytes are kept for the '_' and the final zero: of 64 bytes 62 remain, so 31 + 31 fits and
  // 31 + 32 does not.
  if (variant_length + revision_length > (int64_t)VERSION_TEXT_SIZE - 2) {
    PKG_LOG_ERROR("cust version has the wrong text length.");
    return -1;
  }
  // The zero fill also terminates both texts, as the copies below add no end. On a failed parse
  // the buffers stay untouched.
  memset(sw_version, 0, VERSION_TEXT_SIZE);
  memset(cdf_version, 0, VERSION_TEXT_SIZE);
  memcpy(sw_version, meta + sw_start, (size_t)sw_length);
  memcpy(cdf_version, meta + variant_start, (size_t)variant_length);
  cdf_version[variant_length] = '_';
  memcpy(cdf_version + variant_length + 1, meta + revision_start, (size_t)revision_length);
  return 0;
}

int check_sw_version(const uint8_t *meta, uint32_t length) {
  char pkg_sw[VERSION_TEXT_SIZE], pkg_cdf[VERSION_TEXT_SIZE];
  if (do_get_MetaInfoVersion(meta, length, pkg_sw, pkg_cdf) != 0) {
    PKG_LOG_ERROR("do_get_MetaInfoVersion error\n");
    return -1;
  }
  PKG_LOG_INFO("PKG SW Version: %s\n", pkg_sw);
  PKG_LOG_INFO("PKG CDF Version: %s\n", pkg_cdf);
  // Tested before the trim area is read, so a private package passes even where that read would be
  // fatal.
  if (strstr(pkg_sw, "_private")) {
    PKG_LOG_WARN("Private build Meta check disabled...\n");
    return 0;
  }
  char ta_sw[VERSION_TEXT_SIZE], ta_cdf[VERSION_TEXT_SIZE];
  memset(ta_sw, 0, sizeof ta_sw);
  memset(ta_cdf, 0, sizeof ta_cdf);
  if (!vorrel_read_version(ta_sw, ta_cdf)) {
    PKG_LOG_ERROR("vorrel_read_version error\n");
    fatal_exit(FATAL_VERSION_READ);
    return -1;
  }
  PKG_LOG_INFO("TA  SW Version: %s\n", ta_sw);
  PKG_LOG_INFO("TA  CDF Version: %s\n", ta_cdf);
  if (strstr(ta_sw, "_private")) {
    PKG_LOG_WARN("Private build Meta check disabled...\n");
    return 0;
  }
  // The first ten trim-area characters are ignored: "1234567890ABCDE" matches a package's "ABCDE".
  // The length test also keeps ta_sw + 10 inside the text.
  if (strlen(ta_sw) > 10 && !strcmp(pkg_sw, ta_sw + 10) && !strcmp(pkg_cdf, ta_cdf)) return 0;
  PKG_LOG_ERROR("SW verison/CDF version mismatch\n");
  return -1;
}

int do_fota_check_version(uint32_t status, const update_package_info *info) {
  if (display_show_icon() != 0) PKG_LOG_WARN("UI failed\n");
  // A null info, or a meta of 0 with its length forced to 0, ends as a version error too.
  if (!info || check_sw_version(package_ptr(info->meta), info->meta ? info->meta_size : 0) != 0) {
    PKG_LOG_ERROR("Update Package Version Error\n");
    fota_fail(status, FOTA_RESULT_VERSION);
    return -1;
  }
  // Bits outside the state mask are carried over, as in 0xFFFFF8F1 to 0xFFFFF0F1.
  uint32_t next = (status & ~FOTA_STATE_MASK) | FOTA_ST_VERIFY_UA;
  if (!fota_status_write(next)) fatal_exit(FATAL_VERSION_STATE_WRITE);
  return 0;
}
