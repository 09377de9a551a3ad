// The tools of the simulated phone (ua_run, ua_mkimage, ua_mkdelta,
// ua_pkggen, sample_update.sh) run as a person runs them: what they refuse,
// with which message, and what they leave on disk.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "run_test_support.h"
#include "tool_options.h"
#include "trim_area/ta_units.h"

namespace {

using scenario_test::TempDir;

struct Ran {
  int status = -1;
  std::string out;  // standard output and standard error
};

// Runs a shell command line, capturing both outputs.
Ran run(const std::string &command) {
  Ran r;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

long long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

void write_file(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// --- the shared parser ------------------------------------------------------

TEST(ToolOptions, NumbersAreTakenOnlyWhole) {
  struct Case {
    const char *text;
    uint64_t min, max;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", 0, 10, true, 0},          {"10", 0, 10, true, 10},       {"11", 0, 10, false, 0},
      {"0x1F", 0, 100, true, 31},     {"0X1f", 0, 100, true, 31},    {"", 0, 10, false, 0},
      {"abc", 0, 10, false, 0},       {"-5", 0, 10, false, 0},       {"+5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0},        {" 5", 0, 10, false, 0},       {"5x", 0, 10, false, 0},
      {"0x", 0, 10, false, 0},        {"1e3", 0, 5000, false, 0},    {"4294967295", 0, UINT32_MAX, true, UINT32_MAX},
      {"4294967296", 0, UINT32_MAX, false, 0}, {"99999999999999999999999", 0, UINT64_MAX, false, 0},
      {"3", 5, 10, false, 0},
  };
  for (const Case &c : cases) {
    uint64_t v = 12345;
    EXPECT_EQ(tool_options::parse_number(c.text, c.min, c.max, &v), c.ok) << "\"" << c.text << "\"";
    EXPECT_EQ(v, c.ok ? c.value : 12345u) << c.text << ": a refused text leaves the value alone";
  }
}

// --- refusals of every tool ---------------------------------------------------

struct Refusal {
  const char *tool;
  const char *arguments;
  int status;
  const char *message;  // must appear in the output
};

TEST(ToolRefusals, BadOptionsAreNamedWithTheirValue) {
  TempDir dir;
  const std::string d = dir.path;
  write_file(d + "/blob", "x");
  const std::string expect = d + "/e.txt", image = d + "/e.img";
  ASSERT_EQ(run(std::string(UA_MKIMAGE) + " --scenario finished --out " + image + " --expect " + expect).status, 0);
  const std::string run_args = " --emmc " + image + " --expect " + expect;
  const Refusal cases[] = {
      {UA_RUN, "--max-boots abc", 2, "--max-boots abc: not a number"},
      {UA_RUN, "--cut abc", 2, "--cut abc: not a number"},
      {UA_RUN, "--cut -5", 2, "--cut -5: not a number"},
      {UA_RUN, "--access-ns -1", 2, "--access-ns -1: not a number from 0 to 30000"},
      {UA_RUN, "--access-ns 4294967295", 2, "--access-ns 4294967295: not a number from 0 to 30000"},
      {UA_RUN, "--access-ns 30001", 2, "--access-ns 30001: not a number from 0 to 30000"},
      {UA_RUN, "--cut-mode sideways", 2, "--cut-mode sideways: not one of clean, torn, garbage"},
      {UA_RUN, "--bogus", 2, "unknown option --bogus"},
      {UA_RUN, "--cut", 2, "--cut needs a value"},
      {UA_PKGGEN, "--out x --key-out y --external abc", 2, "--external abc: not a number"},
      {UA_PKGGEN, "--out x --key-out y --increment x:FILE", 2, "--increment x:FILE: not TYPE:FILE"},
      {UA_PKGGEN, "--out x --key-out y --increment 6:FILE", 2, "--increment 6:FILE: not TYPE:FILE"},
      {UA_PKGGEN, "--out x --key-out y --increment 2:/no/such/file", 2, "cannot read /no/such/file"},
      {UA_PKGGEN, "--out x --key-out y --flag 2", 2, "--flag 2: not one of 0, 1"},
      {UA_PKGGEN, "--out x --key-out y --flag 0 --external 0x10000000", 2, "more than 64 MiB"},
      {UA_PKGGEN, "--surprise 1", 2, "unknown option --surprise"},
      {UA_MKIMAGE, "--scenario finished --out x.img --expect x.txt --weird", 2, "unknown option --weird"},
      {UA_MKIMAGE, "--scenario finished --out x.img --expect x.txt --image amss", 2, "--image amss: not PARTITION:FILE"},
      {UA_MKDELTA, "OLD NEW -o OUT --sector-size 1000", 2, "--sector-size 1000: not a power of two"},
      {UA_MKDELTA, "OLD NEW -o OUT --type 7", 2, "--type 7: not a number from 0 to 5"},
      {UA_MKDELTA, "OLD -o OUT", 2, "OLD and NEW are needed"},
      {UA_MKDELTA, "OLD NEW -o OUT --coding fast", 2, "--coding fast: not one of raw, lzma, zlib"},
      {UA_MKDELTA, "OLD NEW -o OUT --sector-size 4096 --block-size 8192", 2, "--block-size 8192 is larger"},
  };
  for (const Refusal &c : cases) {
    const std::string before = std::string(c.tool) == UA_RUN ? run_args : "";
    const std::string command = std::string("cd ") + d + " && " + c.tool + before + " " + c.arguments;
    const Ran r = run(command);
    EXPECT_EQ(r.status, c.status) << command << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << command << "\n" << r.out;
  }
  // No refused run booted: a boot of this scenario sets the run-over flag.
  std::map<uint32_t, std::vector<uint8_t>> units;
  ASSERT_TRUE(scenario::read_ta_units(image, &units));
  boot_config bc = {0, 0, 0, 0};
  ASSERT_TRUE(boot_config_parse(units[UNIT_BOOT_CONFIG].data(), (uint32_t)units[UNIT_BOOT_CONFIG].size(), &bc));
  EXPECT_EQ(bc.flag, 0u);
}

TEST(ToolRefusals, HelpGoesToStandardOutputAndEndsWell) {
  for (const char *tool : {UA_RUN, UA_MKIMAGE, UA_MKDELTA, UA_PKGGEN}) {
    const Ran r = run(std::string(tool) + " --help 2>/dev/null");
    EXPECT_EQ(r.status, 0) << tool;
    EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << tool << "\n" << r.out;
  }
}

// --- ua_run over an image path that is not a card image ------------------------

TEST(UaRunImage, AMissingOrShortImageIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string expect = dir.path + "/e.txt", image = dir.path + "/e.img";
  ASSERT_EQ(run(std::string(UA_MKIMAGE) + " --scenario finished --out " + image + " --expect " + expect).status, 0);
  EXPECT_EQ(file_size(image), 4294967296ll) << "ua_mkimage writes the whole card";

  const std::string missing = dir.path + "/missing.img";
  Ran r = run(std::string(UA_RUN) + " --emmc " + missing + " --expect " + expect);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("cannot open " + missing), std::string::npos) << r.out;
  EXPECT_FALSE(exists(missing)) << "the refused path was created";

  struct Short {
    const char *name;
    long long size;
  } shorts[] = {{"empty", 0}, {"short", 1 << 20}, {"one_byte_long", 4294967297ll}};
  for (const Short &s : shorts) {
    const std::string path = dir.path + "/" + s.name + ".img";
    ASSERT_EQ(truncate((write_file(path, ""), path.c_str()), s.size), 0);
    r = run(std::string(UA_RUN) + " --emmc " + path + " --expect " + expect);
    EXPECT_EQ(r.status, 2) << s.name << "\n" << r.out;
    EXPECT_NE(r.out.find(path + " is not an eMMC image of 4294967296 bytes"), std::string::npos) << r.out;
    EXPECT_EQ(file_size(path), s.size) << s.name << ": the file was grown";
  }
  // A folder in place of the image.
  r = run(std::string(UA_RUN) + " --emmc " + dir.path + " --expect " + expect);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("is not an eMMC image"), std::string::npos) << r.out;
}

// --- the key path of the expectation file --------------------------------------

TEST(UaRunKey, TheKeyIsFoundFromAnyFolderAndAMissingOneIsNamed) {
  TempDir dir;
  // Made with relative paths inside the folder, run from elsewhere.
  ASSERT_EQ(run("cd " + dir.path + " && " + UA_MKIMAGE +
                " --scenario external_only --out own.img --expect own.txt --key own.der > /dev/null")
                .status,
            0);
  const std::string image = dir.path + "/own.img", expect = dir.path + "/own.txt";
  ASSERT_TRUE(scenario::copy_image(image, dir.path + "/again.img"));
  Ran r = run("cd / && " + std::string(UA_RUN) + " --quiet --emmc " + image + " --expect " + expect);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Failed to initialize TCB"), std::string::npos) << r.out;

  // An expectation file naming the key relative to itself.
  std::ifstream in(expect);
  std::string text, line;
  while (std::getline(in, line)) text += (line.rfind("key ", 0) == 0 ? std::string("key own.der") : line) + "\n";
  write_file(dir.path + "/relative.txt", text);
  r = run("cd / && " + std::string(UA_RUN) + " --quiet --emmc " + dir.path + "/again.img --expect " + dir.path +
          "/relative.txt");
  EXPECT_EQ(r.status, 0) << r.out;

  // The key gone: the error names it before any boot.
  ASSERT_EQ(unlink((dir.path + "/own.der").c_str()), 0);
  r = run(std::string(UA_RUN) + " --quiet --emmc " + dir.path + "/again.img --expect " + expect);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("cannot read the package key " + dir.path + "/own.der named in " + expect),
            std::string::npos)
      << r.out;
}

// --- sample_update.sh and its output folder ------------------------------------

TEST(SampleUpdateScript, RefusesAFolderOfOtherFilesAndReusesItsOwn) {
  TempDir dir;
  const std::string script = std::string(UA_SOURCE_DIR) + "/update_agent/scenario/sample_update.sh";
  const std::string foreign = dir.path + "/checkout";
  ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
  write_file(foreign + "/precious.txt", "keep me");
  ASSERT_EQ(mkdir((foreign + "/.git").c_str(), 0755), 0);
  for (const std::string &out : {foreign, std::string(".")}) {
    const Ran r = run("cd " + foreign + " && UA_SCENARIO=finished " + script + " " + UA_BUILD_DIR + " " + out);
    EXPECT_EQ(r.status, 2) << out << "\n" << r.out;
    EXPECT_NE(r.out.find("holds files of its own"), std::string::npos) << r.out;
    EXPECT_TRUE(exists(foreign + "/precious.txt"));
    EXPECT_TRUE(exists(foreign + "/.git"));
    EXPECT_FALSE(exists(foreign + "/emmc.img"));
  }
  // A hidden file alone is someone's too.
  const std::string hidden = dir.path + "/hidden";
  ASSERT_EQ(mkdir(hidden.c_str(), 0755), 0);
  write_file(hidden + "/.profile", "x");
  Ran r = run("UA_SCENARIO=finished " + script + " " + UA_BUILD_DIR + " " + hidden);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(exists(hidden + "/.profile"));

  // A new folder, then the same folder again: the second run replaces the
  // first one's outputs and keeps what else was put there.
  const std::string own = dir.path + "/own/run";
  for (int pass = 0; pass < 2; ++pass) {
    r = run("UA_SCENARIO=finished " + script + " " + UA_BUILD_DIR + " " + own);
    EXPECT_EQ(r.status, 0) << "pass " << pass << "\n" << r.out;
    EXPECT_TRUE(exists(own + "/emmc.img"));
    EXPECT_TRUE(exists(own + "/logs/boot_01.log"));
    if (pass == 0) write_file(own + "/notes.txt", "mine");
  }
  EXPECT_TRUE(exists(own + "/notes.txt"));
  // An empty folder is taken.
  const std::string empty = dir.path + "/empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  r = run("UA_SCENARIO=finished " + script + " " + UA_BUILD_DIR + " " + empty);
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
