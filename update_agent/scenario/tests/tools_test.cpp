// The tools of the simulated phone (ua_run, ua_mkimage, ua_mkdelta,
// ua_pkggen, sample_update.sh) run as a person runs them: what they refuse,
// with which message, and what they leave on disk.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_run.h"
#include "run_test_support.h"
#include "tool_options.h"
#include "trim_area/ta_units.h"

namespace {

using scenario_test::TempDir;

using scenario_test::Ran;
using scenario_test::run;

// The sample phone's versions, which ua_pkggen needs.
const char kVersions[] = " --sw SW-1.0 --variant VAR --revision R1";

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

long long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

void write_file(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A small file's bytes; a larger one (a card image written over it) as its
// size alone, never read.
std::string read_file(const std::string &path) {
  const long long size = file_size(path);
  if (size > (1 << 20)) return "<" + std::to_string(size) + " bytes>";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A word for a shell command line: in single quotes, each of its own
// apostrophes closed, escaped and opened again.
std::string quoted(const std::string &word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The boot config flag of an image (every boot of these scenarios changes it).
uint32_t boot_flag(const std::string &image) {
  std::map<uint32_t, std::vector<uint8_t>> units;
  boot_config bc = {0, 0, 0, 0};
  if (!scenario::read_ta_units(image, &units) ||
      !boot_config_parse(units[UNIT_BOOT_CONFIG].data(), (uint32_t)units[UNIT_BOOT_CONFIG].size(), &bc))
    return 0xFFFFFFFFu;
  return bc.flag;
}

// Makes a scenario's image and expectation in `dir` with ua_mkimage.
void make_scenario(const std::string &dir, const std::string &name, const std::string &extra = "") {
  const Ran r = run(std::string(UA_MKIMAGE) + " --scenario " + name + " --out " + dir + "/" + name + ".img --expect " +
                    dir + "/" + name + ".txt" + extra);
  ASSERT_EQ(r.status, 0) << r.out;
}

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
  for (const char *tool :
       {UA_RUN, UA_MKIMAGE, UA_MKDELTA, UA_PKGGEN, UA_SIM, UA_EMU, UA_ENGINE_APPLY, UA_ENGINE_BENCH, UA_ENGINE_FLOOR}) {
    for (const char *help : {" --help", " -h"}) {
      const Ran r = run(std::string(tool) + help + " 2>/dev/null");
      EXPECT_EQ(r.status, 0) << tool << help;
      EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << tool << help << "\n" << r.out;
    }
  }
  // What the engine's apply command takes as DELTA.
  EXPECT_NE(run(std::string(UA_ENGINE_APPLY) + " --help").out.find("DELTA    an engine image delta itself"),
            std::string::npos);
}

// The agent's benchmark programs read their words strictly too: --help
// prints usage and runs nothing, and a count that is no number is refused
// before any work (it was read as 0, and a bench of 0 boots printed nan).
TEST(ToolRefusals, BenchProgramsPrintUsageAndRefuseWhatIsNoCount) {
  const std::pair<const char *, const char *> benches[] = {{UA_SCENARIO_BENCH, "BOOTS"},
                                                           {UA_EMU_BENCH, "BOOTS"},
                                                           {UA_SHA256_BENCH, "MiB"},
                                                           {UA_SHA256_PORTABLE_BENCH, "MiB"},
                                                           {UA_EMMC_BENCH, nullptr}};
  for (const auto &bench : benches) {
    const std::string tool = bench.first;
    for (const char *help : {" --help", " -h"}) {
      const Ran r = run("timeout 60 " + tool + help + " 2>/dev/null");
      EXPECT_EQ(r.status, 0) << tool << help;
      EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << tool << help << "\n" << r.out;
    }
    // Words and what the refusal says: BOOTS or MiB for a bench that takes a
    // count, the word itself for one that takes none.
    const std::string count = bench.second ? bench.second : "";
    const std::pair<std::string, std::string> cases[] = {
        {"--bogus", "unknown option --bogus"},
        {"many", bench.second ? count + " many: not a number" : "unknown option many"},
        {"-- -3", bench.second ? count + " -3: not a number" : "unexpected word -3 after --"},
        {"0", bench.second ? count + " 0: not a number from 1" : "unknown option 0"},
    };
    for (const auto &c : cases) {
      const Ran r = run("timeout 60 " + tool + " " + c.first);
      EXPECT_EQ(r.status, 2) << tool << " " << c.first << "\n" << r.out;
      EXPECT_NE(r.out.find(c.second), std::string::npos) << tool << " " << c.first << "\n" << r.out;
      for (const char *figure : {"boots/s", "MB/s", "MiB/s"})
        EXPECT_EQ(r.out.find(figure), std::string::npos) << tool << " " << c.first << " ran\n" << r.out;
    }
  }
}

// "--" ends the options of every tool: a word after it that starts with '-'
// is a file name, and a tool that takes no other words names the one given.
TEST(ToolRefusals, TwoDashesEndTheOptions) {
  TempDir dir;
  const std::string d = dir.path;
  std::string old_bytes(4096, 'x'), new_bytes = old_bytes;
  new_bytes[100] = 'y';
  write_file(d + "/-old", old_bytes);
  write_file(d + "/-new", new_bytes);
  const Ran made = run("cd " + d + " && " + UA_MKDELTA + " --engine-only -o out.inc --type 2 -- -old -new");
  EXPECT_EQ(made.status, 0) << made.out;
  EXPECT_TRUE(exists(d + "/out.inc")) << made.out;
  const Refusal cases[] = {
      {UA_RUN, "-- extra", 2, "unexpected word extra after --"},
      {UA_MKIMAGE, "--scenario finished --out x.img --expect x.txt -- extra", 2, "unexpected word extra after --"},
      {UA_PKGGEN, "--out x --key-out y --external 0 -- extra", 2, "unexpected word extra after --"},
      {UA_SIM, "-- extra", 2, "unexpected word extra after --"},
      {UA_EMU, "-- extra", 2, "unexpected word extra after --"},
      {UA_ENGINE_BENCH, "-- extra", 2, "usage: "},
      // Taken as OLD, not as an option: the file is missing.
      {UA_ENGINE_APPLY, "-- -no-such-old delta out 1", 2, "cannot read -no-such-old or delta"},
      {UA_ENGINE_APPLY, "-no-such-option old delta out 1", 2, "unknown option or missing value: -no-such-option"},
      {UA_ENGINE_FLOOR, "-- -no-such-old delta out", 2, "cannot read -no-such-old or delta"},
      {UA_ENGINE_FLOOR, "--no-such-option old delta out", 2, "unknown option: --no-such-option"},
      {UA_ENGINE_FLOOR, "old delta out lots", 2, "RAM_BYTES lots: not a number of bytes"},
      {UA_SIM, "--budget-ms soon", 2, "--budget-ms soon: not a number from 1 to 4294967295"},
      {UA_SIM, "--pmic-fail 0x1G", 2, "--pmic-fail 0x1G: not a 32-bit number"},
      {UA_EMU, "--pmic-fail 4294967296", 2, "--pmic-fail 4294967296: not a 32-bit number"},
  };
  for (const Refusal &c : cases) {
    const std::string command = "cd " + d + " && " + c.tool + " " + c.arguments;
    const Ran r = run(command);
    EXPECT_EQ(r.status, c.status) << command << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << command << "\n" << r.out;
  }
  EXPECT_FALSE(exists(d + "/x")) << "a refused ua_pkggen wrote its package";
  EXPECT_FALSE(exists(d + "/x.img")) << "a refused ua_mkimage wrote its image";
}

TEST(ToolOptions, SignedNumbersAreTakenOnlyWhole) {
  struct Case {
    const char *text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"-1", true, -1}, {"-2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
      {"-2147483649", false, 0}, {"2147483648", false, 0}, {"-0x10", true, -16},
      {"-", false, 0}, {"--1", false, 0}, {"", false, 0}, {"+1", false, 0},
  };
  for (const Case &c : cases) {
    int64_t v = 12345;
    EXPECT_EQ(tool_options::parse_signed_number(c.text, INT32_MIN, INT32_MAX, &v), c.ok) << "\"" << c.text << "\"";
    EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
  }
}

// --- what ua_run says of a cut that never came and of a used image ------------

// A planned cut beyond the writes of its boot never comes: the run says so
// and fails, though the end state matches. A cut that came is named with its
// sector.
TEST(UaRunCuts, ACutThatNeverCameIsNamedAndFailsTheRun) {
  TempDir dir;
  const std::string d = dir.path;
  make_scenario(d, "external_only");
  const Ran r = run(std::string(UA_RUN) + " --quiet --emmc " + d + "/external_only.img --expect " + d +
                    "/external_only.txt --cut 5 --cut 4000000000");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("=== boot 1 ended: power cut"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", power cut at sector 5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sectors written, the power cut planned at sector 4000000000 never came\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("FAIL: the power cut planned at sector 4000000000 of boot 2 never came: that boot wrote "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("=== verdict: FAIL after 2 boot(s)"), std::string::npos) << r.out;
  // The end state itself matched: the cut's line is the only failure.
  EXPECT_EQ(r.out.find("FAIL: ", r.out.find("FAIL: ") + 1), std::string::npos) << r.out;
}

// A second run over an image an earlier run used: the run was over before
// it began, and the failure says so and what to do, before the end check's
// own lines.
TEST(UaRunCuts, ASecondRunOverAUsedImageSaysWhatHappened) {
  TempDir dir;
  const std::string d = dir.path;
  make_scenario(d, "external_only");
  const std::string command =
      std::string(UA_RUN) + " --quiet --emmc " + d + "/external_only.img --expect " + d + "/external_only.txt";
  const Ran first = run(command);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out.find("was over before"), std::string::npos) << first.out;
  const Ran second = run(command);
  EXPECT_EQ(second.status, 1) << second.out;
  const size_t said = second.out.find(
      "FAIL: the image's update was over before this run began (fota status 0xFFFE00F0, boot config flag "
      "0x00020000): an earlier run used " + d + "/external_only.img; write it again with ua_mkimage");
  EXPECT_NE(said, std::string::npos) << second.out;
  EXPECT_LT(said, second.out.find("FAIL: the last screen is")) << second.out;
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

// --- ua_run --emu: which image the emulated core boots ----------------------------

// The image is the one named (--emu-image, UA_EMU_IMAGE), else the arm build
// beside the build ua_run lies in, wherever that build was moved; a missing
// or broken one is named, with how to give one, before any boot.
TEST(UaRunEmu, TheImageIsNamedOrFoundBesideTheBuild) {
  TempDir dir;
  const std::string d = dir.path;
  make_scenario(d, "external_only", " --key " + d + "/external_only.der");
  const std::string image = d + "/external_only.img", args = " --quiet --emmc " + image + " --expect " + d +
                                                            "/external_only.txt";
  struct Case {
    std::string command;
    std::string message;
  } cases[] = {
      {std::string(UA_RUN) + " --emu-image /no/such.elf" + args,
       "--emu: no update agent image at /no/such.elf (--emu-image /no/such.elf): build the arm preset"},
      {"UA_EMU_IMAGE=/no/such.elf " + std::string(UA_RUN) + " --emu" + args,
       "no update agent image at /no/such.elf (UA_EMU_IMAGE=/no/such.elf)"},
      {std::string(UA_RUN) + " --emu-image " + d + "/external_only.txt" + args,
       d + "/external_only.txt (--emu-image " + d + "/external_only.txt) is no update agent image"},
  };
  for (const Case &c : cases) {
    const Ran r = run(c.command);
    EXPECT_EQ(r.status, 2) << c.command << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.command << "\n" << r.out;
    if (c.message.find("is no update agent image") == std::string::npos) {
      EXPECT_NE(r.out.find("or name the ELF with --emu-image ELF or UA_EMU_IMAGE=ELF"), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(boot_flag(image), 0u) << "a refused run booted";
  // ua_run in the host build of a checkout moved elsewhere: the arm build
  // beside that build is the one it takes.
  const std::string moved = d + "/moved/build";
  ASSERT_EQ(system(("mkdir -p " + moved + "/host/update_agent/scenario " + moved + "/arm/update_agent/image").c_str()), 0);
  ASSERT_EQ(system(("cp " + std::string(UA_RUN) + " " + moved + "/host/update_agent/scenario/ua_run").c_str()), 0);
  const std::string beside = moved + "/arm/update_agent/image/update_agent.elf";
  write_file(beside, "not an image");
  const std::string moved_run = "env -u UA_EMU_IMAGE " + moved + "/host/update_agent/scenario/ua_run --emu" + args;
  Ran r = run(moved_run);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find(beside + " (the arm build beside this build) is no update agent image"), std::string::npos)
      << r.out;
  const std::string built = std::string(UA_SOURCE_DIR) + "/build/arm/update_agent/image/update_agent.elf";
  if (!exists(built)) GTEST_SKIP() << "no arm build at " << built << " to boot on the emulated core";
  ASSERT_EQ(system(("cp " + built + " " + beside).c_str()), 0);
  r = run(moved_run);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("=== verdict: PASS"), std::string::npos) << r.out;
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

// UA_SCENARIO is a plain name of the list, compared as it is: a pattern, a
// part of a name or a name with a space is refused at once with the known
// names, before any folder is looked at or written.
TEST(SampleUpdateScript, AScenarioIsAPlainNameOfTheList) {
  TempDir dir;
  const std::string script = std::string(UA_SOURCE_DIR) + "/update_agent/scenario/sample_update.sh";
  for (const char *name : {".*", "sampl", "^sample", "sample ", "own_update|sample", "sample*", "[s]ample"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.path + "/out";
    const Ran r = run("UA_SCENARIO=" + quoted(name) + " " + script + " " + UA_BUILD_DIR + " " + out);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out.rfind(std::string("sample_update: no scenario \"") + name + "\"; UA_SCENARIO names one of: ", 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find(" own_update "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("==="), std::string::npos) << r.out;
    EXPECT_FALSE(exists(out));
  }
}

// Below logs/ and screens/ only the script's own files are replaced: in a
// folder of an earlier run the others stay, in any other folder the first of
// them is named and nothing is written.
TEST(SampleUpdateScript, KeepsOrNamesOtherFilesBelowLogsAndScreens) {
  TempDir dir;
  const std::string script = std::string(UA_SOURCE_DIR) + "/update_agent/scenario/sample_update.sh";
  const std::string runs = "UA_SCENARIO=external_only " + script + " " + UA_BUILD_DIR + " ";
  struct Foreign {
    const char *file;
    const char *named;  // what the refusal names
  } foreign[] = {
      {"logs/mine.txt", "logs/mine.txt"},
      {"screens/holiday.png", "screens/holiday.png"},
      {"screens/boot_01/keep.txt", "screens/boot_01/keep.txt"},
  };
  // In a folder of no earlier run a file of one of the script's own names
  // is a person's too (a card image of one's own named emmc.img).
  const Foreign own_names[] = {
      {"emmc.img", "emmc.img"},
      {"key.der", "key.der"},
      {"logs/boot_01.log", "logs/boot_01.log"},
      {"screens/boot_01/frame_0000.png", "screens/boot_01/frame_0000.png"},
  };
  std::vector<Foreign> refused(std::begin(foreign), std::end(foreign));
  refused.insert(refused.end(), std::begin(own_names), std::end(own_names));
  for (size_t i = 0; i < refused.size(); ++i) {
    const Foreign &f = refused[i];
    SCOPED_TRACE(f.file);
    const std::string out = dir.path + "/" + std::to_string(i);
    ASSERT_EQ(system(("mkdir -p " + quoted(out) + "/logs " + quoted(out) + "/screens/boot_01").c_str()), 0);
    write_file(out + "/" + f.file, "mine");
    Ran r = run(runs + out);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("holds files of its own (such as " + out + "/" + f.named + ")"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(out + "/" + f.file), "mine");
    if (std::string(f.file) != "emmc.img") {
      EXPECT_FALSE(exists(out + "/emmc.img"));
    }
    EXPECT_FALSE(exists(out + "/expect.txt"));
  }
  // A folder of an earlier run: the run's own files are replaced, every
  // other one is kept.
  const std::string out = dir.path + "/run";
  Ran r = run(runs + out);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const Foreign &f : foreign) write_file(out + "/" + f.file, "mine");
  write_file(out + "/logs/boot_09.log", "an earlier run's");
  write_file(out + "/screens/boot_01/frame_0042.png", "an earlier run's");
  r = run(runs + out);
  EXPECT_EQ(r.status, 0) << r.out;
  for (const Foreign &f : foreign) EXPECT_EQ(read_file(out + "/" + f.file), "mine") << f.file;
  EXPECT_FALSE(exists(out + "/logs/boot_09.log"));
  EXPECT_FALSE(exists(out + "/screens/boot_01/frame_0042.png"));
  EXPECT_TRUE(exists(out + "/logs/boot_01.log"));
  EXPECT_TRUE(exists(out + "/screens/boot_01/frame_0000.png"));
  // One of the script's names holding something else is refused even there.
  ASSERT_EQ(unlink((out + "/logs/boot_01.log").c_str()), 0);
  ASSERT_EQ(mkdir((out + "/logs/boot_01.log").c_str(), 0755), 0);
  r = run(runs + out);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("holds " + out + "/logs/boot_01.log, which is not what this script writes"), std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(out + "/logs/mine.txt"), "mine");
}

// run.sh and sample_update.sh as the launch scripts: --help prints the usage
// and does nothing else; run.sh takes a relative OUT_DIR from the caller's
// folder. run.sh runs from a copy of it beside stand-ins of what it calls
// (the package installer, cmake, sample_update.sh), which say how they were
// called.
TEST(LaunchScripts, HelpPrintsTheUsageAndRunShTakesOutDirFromTheCaller) {
  TempDir dir;
  const std::string checkout = dir.path + "/checkout", calls = dir.path + "/calls";
  ASSERT_EQ(system(("mkdir -p " + checkout + "/scripts " + checkout + "/update_agent/scenario " + dir.path + "/bin " +
                    dir.path + "/caller")
                       .c_str()),
            0);
  ASSERT_EQ(system(("cp " + std::string(UA_SOURCE_DIR) + "/run.sh " + checkout + "/run.sh").c_str()), 0);
  const std::string record = "#!/bin/sh\necho \"$0 $*\" >> " + calls + "\n";
  for (const std::string &stand_in : {checkout + "/scripts/install-deps.sh", dir.path + "/bin/cmake",
                                      checkout + "/update_agent/scenario/sample_update.sh"}) {
    write_file(stand_in, record);
    ASSERT_EQ(chmod(stand_in.c_str(), 0755), 0);
  }
  const std::string path = "PATH=" + dir.path + "/bin:$PATH ";
  const std::string sample = std::string(UA_SOURCE_DIR) + "/update_agent/scenario/sample_update.sh";
  for (const std::string &command : {path + checkout + "/run.sh --help", path + checkout + "/run.sh -h",
                                     sample + " --help", sample + " " + UA_BUILD_DIR + " --help"}) {
    const Ran r = run("cd " + dir.path + "/caller && " + command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << command << "\n" << r.out;
    EXPECT_NE(r.out.find("OUT_DIR"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(exists(calls)) << read_file(calls);
  EXPECT_FALSE(exists(dir.path + "/caller/--help"));
  const Ran bad = run("cd " + dir.path + "/caller && " + sample + " --bogus");
  EXPECT_EQ(bad.status, 2) << bad.out;
  EXPECT_NE(bad.out.find("unknown option --bogus"), std::string::npos) << bad.out;

  const Ran r = run("cd " + dir.path + "/caller && " + path + "../checkout/run.sh out/here");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string called = read_file(calls);
  EXPECT_NE(called.find("sample_update.sh build/host " + dir.path + "/caller/out/here\n"), std::string::npos) << called;
  EXPECT_NE(called.find("install-deps.sh"), std::string::npos) << called;
}

// --- inputs that are no files, outputs that clash ---------------------------

// A refused run of ua_mkimage or ua_pkggen: the status, the message, and the
// outputs it must not leave behind.
struct InputRefusal {
  const char *tool;
  std::string arguments;  // in the test's folder
  const char *message;
  std::vector<const char *> not_left;
};

TEST(ToolInputs, FoldersFifosAndClashingOutputsAreNamedAndLeaveNothing) {
  TempDir dir;
  const std::string d = dir.path;
  ASSERT_EQ(mkdir((d + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
  write_file(d + "/key.der", "k");
  write_file(d + "/inc", "i");
  // One byte more than "amss" holds (0x2000 blocks).
  ASSERT_EQ(truncate((write_file(d + "/big", ""), (d + "/big").c_str()), 0x2000 * 512 + 1), 0);
  // A package and its key as ua_pkggen writes them, an empty file, and a
  // DER public key of another kind than the package key's (an EC key).
  ASSERT_EQ(run("cd " + d + " && " + UA_PKGGEN + " --out own.pkg --key-out own.der --external 0" + kVersions).status,
            0);
  write_file(d + "/empty", "");
  ASSERT_EQ(run("cd " + d + " && openssl ecparam -name prime256v1 -genkey -noout -out ec.pem && "
                "openssl ec -in ec.pem -pubout -outform DER -out ec.der")
                .status,
            0);
  const InputRefusal cases[] = {
      {UA_MKIMAGE, "--package folder --package-key key.der", "--package: cannot read folder: a folder", {}},
      {UA_MKIMAGE, "--package fifo --package-key key.der", "--package: cannot read fifo: a FIFO", {}},
      {UA_MKIMAGE, "--package inc --package-key folder", "--package-key: cannot read folder: a folder", {}},
      {UA_MKIMAGE, "--image amss:folder", "--image amss:folder: cannot read folder: a folder", {}},
      {UA_MKIMAGE, "--image amss:fifo", "--image amss:fifo: cannot read fifo: a FIFO", {}},
      {UA_MKIMAGE, "--expect-image boot:fifo", "--expect-image boot:fifo: cannot read fifo: a FIFO", {}},
      {UA_MKIMAGE, "--image amss:big", "cannot take big: 4194305 bytes, more than the 4194304 of \"amss\"", {}},
      {UA_MKIMAGE, "--image nowhere:inc", "the scenario has no partition \"nowhere\"", {}},
      {UA_MKIMAGE, "--image amss:inc --image boot:inc --image amss:key.der",
       "--image amss:inc and --image amss:key.der name one partition", {}},
      {UA_MKIMAGE, "--expect-image boot:inc --expect-image boot:inc", "--expect-image boot:inc and --expect-image "
       "boot:inc name one partition", {}},
      {UA_MKIMAGE, "--package empty --package-key own.der", "--package empty: an empty file, not an update package", {}},
      // Any file in place of the key: the package, a file of one byte, a
      // public key of another kind.
      {UA_MKIMAGE, "--package own.pkg --package-key own.pkg", "--package-key own.pkg: not a package key", {}},
      {UA_MKIMAGE, "--package own.pkg --package-key inc", "--package-key inc: not a package key", {}},
      {UA_MKIMAGE, "--package own.pkg --package-key ec.der", "--package-key ec.der: not a package key", {}},
      {UA_MKIMAGE, "--package own.pkg --package-key big", "cannot take big: 4194305 bytes, more than the 4095 of a "
       "package key", {}},
      // The agent refuses a package with two increments of one type.
      {UA_PKGGEN,
       "--out p --key-out k --increment 2:inc --increment 5:inc --increment 2:key.der",
       "--increment 2:key.der: the package holds an increment of type 2 already (--increment 2:inc)",
       {"p", "k"}},
      {UA_PKGGEN,
       "--out p --key-out k --external 0 --external 5",
       "--external 5: the package holds an increment of type 6 already (--external 0)",
       {"p", "k"}},
      {UA_PKGGEN,
       "--out p --key-out k --increment 2:folder",
       "--increment 2:folder: cannot read folder: a folder",
       {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --increment 2:fifo", "--increment 2:fifo: cannot read fifo: a FIFO", {"p", "k"}},
      {UA_PKGGEN,
       "--out same --key-out same --external 0",
       "--out same and --key-out same name the same file",
       {"same"}},
      {UA_PKGGEN, "--out p --key-out ./p --external 0", "name the same file", {"p"}},
      {UA_PKGGEN, "--out inc --key-out k --increment 2:inc", "the output inc is the increment file inc", {"k"}},
      {UA_PKGGEN, "--out folder --key-out k --external 0", "cannot write folder: a folder", {"k"}},
      {UA_PKGGEN, "--out p --key-out k", "the package would hold no increment", {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --sw SW-1.0", "the package would hold no increment", {"p", "k"}},
      // The versions the phone compares, and increments that are none: a
      // key file, a raw image, the package itself.
      {UA_PKGGEN, "--out p --key-out k --external 0", "no --sw, --variant, --revision: the package names the versions",
       {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --external 0 --sw SW-1.0 --revision R1", "no --variant: the package names",
       {"p", "k"}},
      // Versions the phone cannot read as given: too long for its texts, or
      // holding the tag that ends them.
      {UA_PKGGEN, "--out p --key-out k --external 0 --variant VAR --revision R1 --sw " + std::string(64, 's'),
       "--sw: 64 characters, more than the 63 the phone reads", {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --external 0 --sw SW-1.0 --variant " + std::string(31, 'v') + " --revision " +
                      std::string(32, 'r'),
       "--variant and --revision: 63 characters together, more than the 62 the phone reads", {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --external 0 --sw 'SW-1.0</revision>x' --variant VAR --revision R1",
       "--sw SW-1.0</revision>x: holds </revision>, the tag that ends this version", {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --external 0 --sw SW-1.0 --variant 'V</variant>' --revision R1",
       "--variant V</variant>: holds </variant>", {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --external 0 --sw SW-1.0 --variant VAR --revision 'R</revision>'",
       "--revision R</revision>: holds </revision>", {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --increment 2:ec.der --sw SW-1.0 --variant VAR --revision R1",
       "--increment 2:ec.der: not an increment: its header is no deployment package's of its size", {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --increment 2:big --sw SW-1.0 --variant VAR --revision R1",
       "--increment 2:big: not an increment: its header is no deployment package's of its size", {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --increment 5:own.pkg --sw SW-1.0 --variant VAR --revision R1",
       "--increment 5:own.pkg: not an increment", {"p", "k"}},
      {UA_PKGGEN, "--out p --key-out k --increment 1:inc --sw SW-1.0 --variant VAR --revision R1",
       "--increment 1:inc: not an increment: 1 bytes, fewer than a deployment package's header; an increment is the "
       "deployment package ua_mkdelta OLD NEW -o FILE --type 1 writes", {"p", "k"}},
  };
  for (const InputRefusal &c : cases) {
    const bool mkimage = std::string(c.tool) == UA_MKIMAGE;
    // ua_mkimage: the own_update phone; its outputs must not be left behind.
    const std::string before = mkimage ? " --scenario own_update --out x.img --expect x.txt --key x.der " : " ";
    const std::string command = "cd " + d + " && timeout 60 " + c.tool + before + c.arguments;
    const Ran r = run(command);
    EXPECT_EQ(r.status, 2) << command << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << command << "\n" << r.out;
    std::vector<const char *> outputs = c.not_left;
    if (mkimage) outputs = {"x.img", "x.txt", "x.der"};
    for (const char *o : outputs) EXPECT_FALSE(exists(d + "/" + o)) << command << " left " << o;
  }
  EXPECT_EQ(read_file(d + "/inc"), "i") << "an input was written";
  // The longest versions the phone reads are taken.
  for (const std::string &versions :
       {" --variant VAR --revision R1 --sw " + std::string(63, 's'),
        " --sw SW-1.0 --variant " + std::string(31, 'v') + " --revision " + std::string(31, 'r')}) {
    const Ran r = run("cd " + d + " && " + UA_PKGGEN + " --out longest.pkg --key-out longest.der --external 0" + versions);
    EXPECT_EQ(r.status, 0) << versions << "\n" << r.out;
    EXPECT_TRUE(exists(d + "/longest.pkg")) << versions;
  }
  // A file that cannot be read (root reads any file: then only a folder and
  // a FIFO are left to show it).
  write_file(d + "/locked", "l");
  ASSERT_EQ(chmod((d + "/locked").c_str(), 0), 0);
  if (geteuid() != 0) {
    const Ran r = run("cd " + d + " && " + UA_PKGGEN + " --out p --key-out k --increment 2:locked");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("cannot read locked: Permission denied"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(d + "/p"));
  }
  // Same output twice for ua_mkimage, and an output that is an input.
  for (const char *arguments : {"--out a.img --expect a.img", "--out a.img --expect e.txt --key a.img",
                                "--out inc --expect e.txt --image amss:inc"}) {
    const Ran r = run("cd " + d + " && " + UA_MKIMAGE + " --scenario own_update " + arguments);
    EXPECT_EQ(r.status, 2) << arguments << "\n" << r.out;
    EXPECT_TRUE(r.out.find("name the same file") != std::string::npos ||
                r.out.find("is the file of --image") != std::string::npos)
        << r.out;
    EXPECT_FALSE(exists(d + "/a.img"));
    EXPECT_FALSE(exists(d + "/e.txt"));
  }
  EXPECT_EQ(read_file(d + "/inc"), "i");
}

// --- ua_run: an expectation with nothing to compare ----------------------------

TEST(UaRunExpect, NothingToCompareIsRefusedBeforeAnyBoot) {
  TempDir dir;
  make_scenario(dir.path, "finished");
  const std::string image = dir.path + "/finished.img";
  ASSERT_EQ(mkdir((dir.path + "/folder").c_str(), 0755), 0);
  struct Case {
    const char *name;
    const char *text;  // null: the folder
    const char *message;
  } cases[] = {
      {"folder", nullptr, "a folder, not an expectation file"},
      {"empty.txt", "", "is empty: there is nothing to compare the run with"},
      {"blank.txt", "\n  \n", "is empty: there is nothing to compare the run with"},
      // The run's set-up alone, and every check switched off.
      {"setup.txt",
       "outcome restart\nimem_reason 2003195137\nmax_boots 3\npmic_fail 0\nemmc_zero_ocr 0\n"
       "partition amss 14336 8192 -\n",
       "holds no check of the end state"},
      {"off.txt", "fota_status -1\nboot_config_flag -1\nunit_2403 -1\n", "holds no check of the end state"},
  };
  for (const Case &c : cases) {
    const std::string path = dir.path + "/" + c.name;
    if (c.text) write_file(path, c.text);
    const Ran r = run(std::string(UA_RUN) + " --quiet --emmc " + image + " --expect " + path);
    EXPECT_EQ(r.status, 2) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("verdict"), std::string::npos) << c.name << "\n" << r.out;
  }
  EXPECT_EQ(boot_flag(image), 0u) << "a refused run booted";
  // One check is enough to run, and the verdict says what was compared.
  write_file(dir.path + "/one.txt", "fota_status 4278190080\n");
  const Ran r = run(std::string(UA_RUN) + " --quiet --emmc " + image + " --expect " + dir.path + "/one.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("=== checked: fota status 0xFF000000"), std::string::npos) << r.out;
}

// --- ua_run: the folders of frames and logs --------------------------------------

// A --frames path holding quotes and apostrophes names one folder: nothing
// beside it is touched, and of an earlier run only its frame files go.
TEST(UaRunFrames, OddPathsAreOneFolderAndOnlyFramesAreReplaced) {
  TempDir dir;
  const std::string d = dir.path;
  make_scenario(d, "external_only", " --key " + d + "/external_only.der");
  const std::string image = d + "/external_only.img";
  ASSERT_TRUE(scenario::copy_image(image, d + "/again.img"));
  ASSERT_EQ(mkdir((d + "/victim").c_str(), 0755), 0);
  write_file(d + "/victim/keep.txt", "keep");
  ASSERT_EQ(mkdir((d + "/fr").c_str(), 0755), 0);
  write_file(d + "/fr/keep.txt", "keep");
  const std::string odd = "fr' 'victim' '", apostrophe = "it's frames";
  for (const std::string &frames : {odd, apostrophe}) {
    SCOPED_TRACE(frames);
    ASSERT_TRUE(scenario::copy_image(d + "/again.img", image));
    const Ran r = run("cd " + d + " && " + UA_RUN + " --quiet --emmc external_only.img --expect external_only.txt" +
                      " --frames " + quoted(frames));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(exists(d + "/" + frames + "/boot_01/frame_0000.png")) << r.out;
    EXPECT_EQ(read_file(d + "/victim/keep.txt"), "keep");
    EXPECT_EQ(read_file(d + "/fr/keep.txt"), "keep");
  }
  // Again into the same folder: an earlier boot's frames and a boot folder
  // this run does not reach go; a file of one's own in them stays.
  const std::string frames = d + "/" + apostrophe;
  write_file(frames + "/boot_01/notes.txt", "mine");
  ASSERT_EQ(mkdir((frames + "/boot_07").c_str(), 0755), 0);
  write_file(frames + "/boot_07/frame_0003.png", "old");
  write_file(frames + "/boot_07/frame_0003.rgb565", "old");
  ASSERT_EQ(mkdir((frames + "/boot_08").c_str(), 0755), 0);
  write_file(frames + "/boot_08/frame_0001.png", "old");
  write_file(frames + "/boot_08/frame_01.png", "not a name of a frame");
  ASSERT_TRUE(scenario::copy_image(d + "/again.img", image));
  const Ran r = run(std::string(UA_RUN) + " --quiet --emmc " + image + " --expect " + d +
                    "/external_only.txt --frames " + quoted(frames));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(frames + "/boot_01/notes.txt"), "mine");
  EXPECT_TRUE(exists(frames + "/boot_01/frame_0000.png"));
  EXPECT_FALSE(exists(frames + "/boot_07")) << "an earlier run's boot folder with nothing else in it stays";
  EXPECT_FALSE(exists(frames + "/boot_08/frame_0001.png"));
  EXPECT_TRUE(exists(frames + "/boot_08/frame_01.png"));
  // Without --frames the screens go through a folder beside the image that
  // is gone after the run.
  ASSERT_TRUE(scenario::copy_image(d + "/again.img", image));
  const Ran scratch = run(std::string(UA_RUN) + " --quiet --emmc " + image + " --expect " + d + "/external_only.txt");
  EXPECT_EQ(scratch.status, 0) << scratch.out;
  EXPECT_FALSE(exists(image + ".frames"));
}

TEST(UaRunFolders, MissingFoldersAreMadeAndAFileInTheWayIsNamed) {
  TempDir dir;
  const std::string d = dir.path;
  make_scenario(d, "external_only", " --key " + d + "/external_only.der");
  const std::string image = d + "/external_only.img", expect = d + "/external_only.txt";
  ASSERT_TRUE(scenario::copy_image(image, d + "/again.img"));
  Ran r = run(std::string(UA_RUN) + " --quiet --emmc " + image + " --expect " + expect + " --logs " + d +
              "/new/logs --frames " + d + "/other/new/screens");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(exists(d + "/new/logs/boot_01.log"));
  EXPECT_TRUE(exists(d + "/other/new/screens/boot_01/frame_0000.png"));
  // An earlier run's log of a boot this run does not reach goes; other files stay.
  write_file(d + "/new/logs/boot_04.log", "old");
  write_file(d + "/new/logs/mine.txt", "mine");
  write_file(d + "/file", "x");
  for (const std::string &option :
       {" --logs " + d + "/file/logs", " --frames " + d + "/file", " --logs " + d + "/file"}) {
    ASSERT_TRUE(scenario::copy_image(d + "/again.img", image));
    r = run(std::string(UA_RUN) + " --quiet --emmc " + image + " --expect " + expect + option);
    EXPECT_NE(r.status, 0) << option << "\n" << r.out;
    EXPECT_NE(r.out.find("cannot make the folder"), std::string::npos) << option << "\n" << r.out;
    EXPECT_NE(r.out.find(d + "/file"), std::string::npos) << r.out;
    EXPECT_EQ(boot_flag(image), 0u) << option << ": the refused run booted";
  }
  EXPECT_EQ(read_file(d + "/file"), "x");
  r = run(std::string(UA_RUN) + " --quiet --emmc " + image + " --expect " + expect + " --logs " + d + "/new/logs");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(exists(d + "/new/logs/boot_04.log"));
  EXPECT_EQ(read_file(d + "/new/logs/mine.txt"), "mine");
}

// --- updates of one's own of each type the sample phone has ----------------------

// The bytes of a partition of an image.
std::string partition_bytes(const std::string &image, const scenario::Partition &p) {
  std::string bytes((size_t)p.count * 512, '\0');
  FILE *f = fopen(image.c_str(), "rb");
  if (!f) return "";
  const bool ok =
      fseeko(f, (off_t)p.first * 512, SEEK_SET) == 0 && fread(&bytes[0], 1, bytes.size(), f) == bytes.size();
  fclose(f);
  return ok ? bytes : "";
}

// What OLD is for the increment types: the whole partition as it stands
// (types 1, 2 and 5: the verify and the update read it alike), the running
// agent copy's ELF code alone (type 0: the agent copies that much into the
// other copy, whose rest it erases), the erased partition (type 3: the update
// rebuilds "amss_fs" from an erased partition, and the verify checks the
// delta against erased bytes too, whatever the phone's "amss_fs" holds).
enum class Old { kWholePartition, kAgentElfCode, kErased };

// How the run ends: finished, stopped once verified (an external increment
// beside), or refused before any stage (result 0x20: a type whose partition
// the phone lacks), each the expected end; or refused at the verify of the
// agent's own increment (result 0x50), not the expected end.
enum class End { kFinished, kVerified, kRefusedAtStart, kRefusedAtVerify };

// The sample phone's "fota0" holds an ELF image of 0x30000 bytes (its
// program headers and segment end there).
constexpr size_t kAgentElfBytes = 0x30000;

struct OwnTypeRow {
  const char *name;
  uint32_t type;
  const char *scenario;
  const char *old_partition;  // OLD comes from it
  bool put_old;               // --image puts OLD back into it
  const char *new_partition;  // --expect-image names NEW there ("": none)
  Old old;
  const char *mkdelta_extra;
  const char *package_extra;
  End end;
};

void PrintTo(const OwnTypeRow &row, std::ostream *os) { *os << row.name; }

class OwnUpdateTypes : public ::testing::TestWithParam<OwnTypeRow> {};

// Runs the road of one's own update for one increment type: OLD and NEW as
// files, ua_mkdelta, ua_pkggen, ua_mkimage with --image and --expect-image,
// ua_run.
Ran run_own_update(const OwnTypeRow &row, const std::string &d) {
  const std::string img = d + "/phone.img", txt = d + "/phone.txt";
  const Ran made = run(std::string(UA_MKIMAGE) + " --scenario " + row.scenario + " --out " + img + " --expect " + txt);
  EXPECT_EQ(made.status, 0) << made.out;
  scenario::RunSpec spec;
  std::string error;
  EXPECT_TRUE(scenario::read_run_spec(txt, &spec, &error)) << error;
  const scenario::Partition *from = nullptr;
  for (const scenario::Partition &p : spec.partitions)
    if (p.name == row.old_partition) from = &p;
  if (!from) return Ran();
  std::string old_image = partition_bytes(img, *from), new_image;
  if (row.old == Old::kAgentElfCode) old_image.resize(kAgentElfBytes);
  if (row.old == Old::kErased) {
    old_image.assign(old_image.size(), '\xFF');
    new_image.resize(300000);
    uint32_t x = 0x2545F491u;
    for (char &c : new_image) c = (char)(x = x * 1103515245u + 12345u) >> 24;
  } else {
    new_image = old_image;
    new_image.replace(0x10000, 22, "a new image of my own!");
  }
  write_file(d + "/old.bin", old_image);
  write_file(d + "/new.bin", new_image);
  const std::string type = std::to_string(row.type);
  std::string expect_image =
      *row.new_partition ? std::string(" --expect-image ") + row.new_partition + ":" + d + "/new.bin" : "";
  const std::string put_old = row.put_old ? std::string(" --image ") + row.old_partition + ":" + d + "/old.bin" : "";
  const std::string commands[] = {
      std::string(UA_MKDELTA) + " " + d + "/old.bin " + d + "/new.bin -o " + d + "/my.inc --type " + type + " " +
          row.mkdelta_extra,
      std::string(UA_PKGGEN) + " --out " + d + "/my.pkg --key-out " + d + "/my.der --increment " + type + ":" + d +
          "/my.inc --sw SW-1.0 --variant VAR --revision R1 " + row.package_extra,
      std::string(UA_MKIMAGE) + " --scenario " + row.scenario + " --package " + d + "/my.pkg --package-key " + d +
          "/my.der" + put_old + expect_image + " --out " + img + " --expect " + txt,
  };
  Ran made_own;
  for (const std::string &command : commands) {
    made_own = run(command);
    EXPECT_EQ(made_own.status, 0) << command << "\n" << made_own.out;
    if (made_own.status != 0) return made_own;
  }
  Ran r = run(std::string(UA_RUN) + " --quiet --emmc " + img + " --expect " + txt);
  // ua_mkimage's notes first: what the expectation says of the run.
  r.out = made_own.out + r.out;
  return r;
}

TEST_P(OwnUpdateTypes, EndsAsTheTypeSays) {
  const OwnTypeRow &row = GetParam();
  TempDir dir;
  const Ran r = run_own_update(row, dir.path);
  const char *const kEnds[] = {"0xFF000001", "0xFFFE00F0", "0xFFFFFC20"};
  if (row.end != End::kRefusedAtVerify) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("=== verdict: PASS"), std::string::npos) << r.out;
    const std::string status = row.end == End::kFinished && row.type != 0 ? "0xFF000000" : kEnds[(int)row.end];
    EXPECT_NE(r.out.find("=== checked: fota status " + status), std::string::npos) << r.out;
    // No partition is named as rewritten and left unchecked: a finished
    // run's is named by --expect-image, the others rewrite none.
    EXPECT_EQ(r.out.find(" rewrites \""), std::string::npos) << r.out;
    return;
  }
  // The agent's own increment made from its whole running copy: the other
  // copy holds the ELF code alone, so the verify refuses the delta (result
  // 0x50) before any image is rewritten; the phone starts normally again.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("=== fota status 0xFFFFF050"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("verify UA: result 0x50"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("fatal exit"), std::string::npos) << r.out;
  for (const char *untouched : {"fota0", "ramdump", "amss", "amss_fs", "amss_fs1", "amss_fs2", "boot"})
    EXPECT_NE(r.out.find(std::string("=== checked: partition ") + untouched + " sha256"), std::string::npos)
        << untouched << "\n"
        << r.out;
}

const OwnTypeRow kOwnTypeRows[] = {
    {"agent_copy", 0, "own_update", "fota0", true, "fota1", Old::kAgentElfCode, "", "", End::kFinished},
    {"recovery", 1, "own_update", "ramdump", true, "ramdump", Old::kWholePartition, "", "", End::kFinished},
    {"amss", 2, "own_update", "amss", true, "amss", Old::kWholePartition, "", "", End::kFinished},
    {"amss_fs", 3, "own_update", "amss_fs", true, "amss_fs", Old::kErased, "", "", End::kFinished},
    // The phone's "amss_fs" holds data: the delta from erased bytes applies.
    {"amss_fs_over_data", 3, "own_update", "amss_fs", false, "amss_fs", Old::kErased, "", "", End::kFinished},
    // The sample phone has no "dsp1": a delta for a "dsp1" of the size of
    // "boot", from the ELF image of "boot".
    {"dsp", 4, "own_update", "boot", false, "", Old::kWholePartition, "--partition-size 1048576", "",
     End::kRefusedAtStart},
    {"boot", 5, "own_update", "boot", true, "boot", Old::kWholePartition, "", "", End::kFinished},
    // Stopped when verified: of the verify stages only the agent's own
    // writes, its ELF code into the other copy.
    {"agent_copy_verified", 0, "external_only", "fota0", true, "", Old::kAgentElfCode, "", "--external 0",
     End::kVerified},
    {"agent_copy_beside_external", 0, "own_update", "fota0", true, "", Old::kAgentElfCode, "", "--external 0",
     End::kVerified},
    {"amss_beside_external", 2, "own_update", "amss", true, "", Old::kWholePartition, "", "--external 0",
     End::kVerified},
    {"amss_fs_beside_external", 3, "own_update", "amss_fs", false, "", Old::kErased, "", "--external 0",
     End::kVerified},
    // ua_mkdelta refuses such an OLD (its ELF code alone is the agent's);
    // made for the engine alone, the phone refuses the increment.
    {"agent_copy_from_whole_partition", 0, "own_update", "fota0", true, "fota1", Old::kWholePartition,
     "--engine-only", "", End::kRefusedAtVerify},
};

INSTANTIATE_TEST_SUITE_P(Types, OwnUpdateTypes, ::testing::ValuesIn(kOwnTypeRows),
                         [](const ::testing::TestParamInfo<OwnTypeRow> &row) { return std::string(row.param.name); });

// Beside an external increment the run rebuilds no partition: an
// --expect-image of the new contents is a check the run cannot meet, refused
// before anything is written; one of the contents the partition starts with
// (its --image) is taken, and the run passes.
TEST(OwnUpdateExpectation, ANewImageBesideAnExternalIncrementIsRefusedAtOnce) {
  TempDir dir;
  const std::string d = dir.path;
  const std::string img = d + "/phone.img", txt = d + "/phone.txt";
  ASSERT_EQ(run(std::string(UA_MKIMAGE) + " --scenario own_update --out " + img + " --expect " + txt).status, 0);
  scenario::RunSpec spec;
  std::string error;
  ASSERT_TRUE(scenario::read_run_spec(txt, &spec, &error)) << error;
  const scenario::Partition *amss = nullptr;
  for (const scenario::Partition &p : spec.partitions)
    if (p.name == "amss") amss = &p;
  ASSERT_NE(amss, nullptr);
  const std::string old_image = partition_bytes(img, *amss);
  std::string new_image = old_image;
  new_image.replace(0x10000, 22, "a new image of my own!");
  write_file(d + "/old.bin", old_image);
  write_file(d + "/new.bin", new_image);
  write_file(d + "/new_fs.bin", std::string(4096, 'f'));
  ASSERT_EQ(run(std::string(UA_MKDELTA) + " " + d + "/old.bin " + d + "/new.bin -o " + d + "/amss.inc --type 2").status,
            0);
  ASSERT_EQ(run(std::string(UA_PKGGEN) + " --out " + d + "/my.pkg --key-out " + d + "/my.der --increment 2:" + d +
                "/amss.inc --external 0" + kVersions)
                .status,
            0);
  const std::string mkimage = std::string(UA_MKIMAGE) + " --scenario own_update --package " + d +
                              "/my.pkg --package-key " + d + "/my.der --out " + d + "/y.img --expect " + d + "/y.txt";
  struct Case {
    const char *arguments;
    const char *message;
  } refused[] = {
      {" --image amss:OLD --expect-image amss:NEW",
       "--expect-image amss:NEW: the package holds an external increment (type 6), so the run stops once every "
       "increment is verified and rebuilds no partition: \"amss\" ends as it starts (--image amss:OLD), not with "
       "this file's bytes; leave out --expect-image amss, or --external to have the partition rebuilt"},
      {" --expect-image amss:NEW", "\"amss\" ends as it starts (the scenario's contents), not with this file's bytes"},
      {" --expect-image amss_fs:NEW_FS", "\"amss_fs\" ends as it starts (the scenario's contents)"},
  };
  for (const Case &c : refused) {
    std::string arguments = c.arguments, message = c.message;
    for (std::string *text : {&arguments, &message})
      for (const auto &word : {std::make_pair("OLD", "/old.bin"), std::make_pair("NEW_FS", "/new_fs.bin"),
                               std::make_pair("NEW", "/new.bin")})
        for (size_t at; (at = text->find(word.first)) != std::string::npos;)
          text->replace(at, strlen(word.first), d + word.second);
    const Ran r = run(mkimage + arguments);
    EXPECT_EQ(r.status, 2) << arguments << "\n" << r.out;
    EXPECT_NE(r.out.find(message), std::string::npos) << arguments << "\n" << r.out;
    EXPECT_FALSE(exists(d + "/y.img")) << arguments;
    EXPECT_FALSE(exists(d + "/y.txt")) << arguments;
  }
  const Ran made = run(mkimage + " --image amss:" + d + "/old.bin --expect-image amss:" + d + "/old.bin");
  ASSERT_EQ(made.status, 0) << made.out;
  const Ran r = run(std::string(UA_RUN) + " --quiet --emmc " + d + "/y.img --expect " + d + "/y.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("=== verdict: PASS"), std::string::npos) << r.out;
}

// The expectation names what each type's end state is, also of types 4 and
// 6 and of type 6 beside others, and an --expect-image on the running copy,
// which the agent's own increment never writes, is refused.
struct ExpectationCase {
  const char *types;  // 6: --external 0
  uint32_t fota_status;
  uint32_t boot_flag;
  const char *screen;
  std::set<std::string> unchecked;  // rewritten, named by no --expect-image
  bool file_system_copies_erased;   // "amss_fs1" and "amss_fs2" end erased
  bool agent_copied;                // "fota1" ends as the running copy's ELF code over erased bytes
};

TEST(OwnUpdateExpectation, FollowsTheTypesOfThePackage) {
  TempDir dir;
  const std::string d = dir.path;
  write_file(d + "/inc", "not looked into");
  const uint32_t kRunOver = BOOT_CONFIG_FLAG_RUN_OVER, kStopped = BOOT_CONFIG_FLAG_EXTERNAL_STOP;
  const ExpectationCase cases[] = {
      {"0", 0xFF000001u, kRunOver, "finished", {"fota1"}, false, false},
      {"0 3", 0xFF000001u, kRunOver, "finished", {"fota1", "amss_fs"}, true, false},
      {"2", 0xFF000000u, kRunOver, "finished", {"amss"}, false, false},
      {"1 5", 0xFF000000u, kRunOver, "finished", {"ramdump", "boot"}, false, false},
      // The sample phone has no "dsp1": result 0x20 before any stage.
      {"4", 0xFFFFFC20u, kRunOver, "early", {}, false, false},
      {"0 2 4", 0xFFFFFC20u, kRunOver, "early", {}, false, false},
      {"0 3 4 6", 0xFFFFFC20u, kRunOver, "early", {}, false, false},
      // Stopped once verified: only the agent's own verify has written.
      {"6", 0xFFFE00F0u, kStopped, "finished", {}, false, false},
      {"2 6", 0xFFFE00F0u, kStopped, "finished", {}, false, false},
      {"3 6", 0xFFFE00F0u, kStopped, "finished", {}, false, false},
      {"0 6", 0xFFFE00F0u, kStopped, "finished", {}, false, true},
  };
  for (const ExpectationCase &c : cases) {
    SCOPED_TRACE(std::string("types ") + c.types);
    std::string increments;
    for (const char *t = c.types; *t; ++t)
      if (*t == '6') increments += " --external 0";
      else if (*t != ' ') increments += std::string(" --increment ") + *t + ":" + d + "/inc";
    // The increments' bytes are not looked into by ua_mkimage.
    ASSERT_EQ(run(std::string(UA_PKGGEN) + " --out " + d + "/p.pkg --key-out " + d + "/p.der --any-increment" +
                  kVersions + increments)
                  .status,
              0);
    const Ran r = run(std::string(UA_MKIMAGE) + " --scenario own_update --package " + d + "/p.pkg --package-key " + d +
                      "/p.der --out " + d + "/x.img --expect " + d + "/x.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    scenario::RunSpec spec;
    std::string error;
    ASSERT_TRUE(scenario::read_run_spec(d + "/x.txt", &spec, &error)) << error;
    EXPECT_EQ(spec.expected.fota_status, (int64_t)c.fota_status);
    EXPECT_EQ(spec.expected.boot_config_flag, (int64_t)c.boot_flag);
    EXPECT_EQ(spec.expected.last_screen, c.screen);
    const auto &hashes = spec.expected.partition_sha256;
    const std::string erased = scenario::sha256_hex(std::vector<uint8_t>(0x400 * 512, 0xFF));
    for (const scenario::Partition &p : spec.partitions) {
      if (p.name == "cache") continue;
      const bool unchecked = c.unchecked.count(p.name) != 0;
      EXPECT_EQ(hashes.count(p.name), unchecked ? 0u : 1u) << p.name;
      // The partitions left unchecked are named, and only they.
      EXPECT_EQ(r.out.find("rewrites \"" + p.name + "\": its end contents are not checked") != std::string::npos,
                unchecked)
          << p.name << "\n" << r.out;
      if (unchecked) continue;
      const std::string start = scenario::partition_sha256(d + "/x.img", p.first, p.count);
      const bool erased_copy = (p.name == "amss_fs1" || p.name == "amss_fs2") && c.file_system_copies_erased;
      const bool agent_copy = p.name == "fota1" && c.agent_copied;
      EXPECT_EQ(hashes.at(p.name) == start, !erased_copy && !agent_copy) << p.name << ": as it starts";
      if (erased_copy) {
        EXPECT_EQ(hashes.at(p.name), erased) << p.name;
      }
    }
    EXPECT_EQ(r.out.find("a partition the scenario's phone does not have") != std::string::npos,
              strchr(c.types, '4') != nullptr)
        << r.out;
  }
  ASSERT_EQ(run(std::string(UA_PKGGEN) + " --out " + d + "/p.pkg --key-out " + d + "/p.der --any-increment" +
                kVersions + " --increment 0:" + d + "/inc")
                .status,
            0);
  const Ran refused =
      run(std::string(UA_MKIMAGE) + " --scenario own_update --package " + d + "/p.pkg --package-key " + d +
          "/p.der --expect-image fota0:" + d + "/inc --out " + d + "/y.img --expect " + d + "/y.txt");
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_NE(refused.out.find("leaves the running copy \"fota0\" as it is and rebuilds the other copy: name \"fota1\""),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(exists(d + "/y.img"));
  EXPECT_FALSE(exists(d + "/y.txt"));
}

}  // namespace
