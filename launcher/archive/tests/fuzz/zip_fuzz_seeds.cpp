// Writes the seed corpus of the zip fuzzer: archives of the test-side writer
// covering stored, deflated, encrypted, Zip64 and stub layouts, and one
// archive of hostile entry names.
#include <cstdio>
#include <string>
#include <vector>

#include "../support/test_folder.h"
#include "../support/zip_writer.h"

std::vector<std::vector<uint8_t>> ZipFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  ZipWriterEntry stored;
  stored.name = "s.txt";
  stored.data = ZipWriterSampleData(100, 1);
  stored.method = 0;
  ZipWriterEntry deflated;
  deflated.name = "dir/d.bin";
  deflated.data = ZipWriterSampleData(3000, 2);
  ZipWriterEntry encrypted = deflated;
  encrypted.name = "e";
  encrypted.encrypt = true;
  encrypted.dataDescriptor = true;
  ZipWriterEntry folder;
  folder.name = "folder/";
  folder.data = "";
  folder.method = 0;
  ZipWriterEntry zip64 = stored;
  zip64.zip64Fields = true;
  zip64.ntfsTimes = true;
  seeds.push_back(ZipWriterBuild({stored, deflated}, {}));
  seeds.push_back(ZipWriterBuild({encrypted, folder}, {}));
  ZipWriterOptions z64;
  z64.zip64End = true;
  z64.saturateOffset = true;
  z64.stub = "MZstub";
  seeds.push_back(ZipWriterBuild({zip64, deflated}, z64));
  ZipWriterOptions comment;
  comment.comment = "archive comment";
  seeds.push_back(ZipWriterBuild({stored}, comment));
  // Names that must never lead outside the extraction root.
  std::vector<ZipWriterEntry> hostile;
  for (const char* name : {"../up.txt", "/abs.txt", "a/../../b.txt", "a\\..\\..\\c.txt", "CON.txt", "x:stream",
                           "trail. ", "C:/drive.txt", "ok/../../../deep.txt"}) {
    ZipWriterEntry e = stored;
    e.name = name;
    e.data = "x";
    hostile.push_back(e);
  }
  seeds.push_back(ZipWriterBuild(hostile, {}));
  return seeds;
}
