// Input and output files of the update agent's host tools: an input is read
// only when it is a regular file of a size the tool takes (a folder, a FIFO
// or a device is refused before anything is read or written), and two paths
// that name one file are found out before either is written.
#ifndef UA_SCENARIO_TOOL_FILES_H
#define UA_SCENARIO_TOOL_FILES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace tool_files {

// The size of an input file: false, with an error naming the file, when it
// cannot be read, is not a regular file or holds more than max_bytes (the
// room of `where`, when given: "\"cache\"").
bool check_input(const std::string &path, uint64_t max_bytes, uint64_t *size, std::string *error,
                 const std::string &where = "");

// The whole input file, after check_input.
bool read_input(const std::string &path, uint64_t max_bytes, std::vector<uint8_t> *bytes, std::string *error,
                const std::string &where = "");

// An output file may be written: it does not exist yet (its folder does) or
// it is a regular file that may be written; false with the reason.
bool check_output(const std::string &path, std::string *error);

// True when both paths name the same file: the same existing file, or the
// same name in the same folder for a file that does not exist yet.
bool same_file(const std::string &a, const std::string &b);

}  // namespace tool_files

#endif
