// Host tests: device-tree source to blob with dtc, and blobs from files.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The blob that dtc makes of `source`; fails the running test (and returns {}) when dtc does.
std::vector<uint8_t> compile_dts(const std::string& source, const std::string& dtc_options = "");
std::vector<uint8_t> read_file(const std::string& path);
// The .dtb files of the test corpus (FDT_TREE_DIR), sorted by name.
std::vector<std::string> corpus_trees();
