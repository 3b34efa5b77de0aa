/*
 * Turns device-tree source into blobs by running the dtc program in a throwaway directory, and
 * loads blobs from disk for the tests. A compile counts as good only if dtc exits with 0 and its
 * output file reads back non-empty.
 */
#include "tests/fdt/dts_compiler.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

std::vector<uint8_t> read_file(const std::string& path)
{
  // A file that cannot be opened yields an empty vector rather than an error, which compile_dts
  // uses to notice missing output.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> compile_dts(const std::string& source, const std::string& dtc_options)
{
  char directory[] = "/tmp/fdt_dts_XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  std::string in = std::string(directory) + "/tree.dts", out = std::string(directory) + "/tree.dtb";
  std::ofstream(in) << source;
  std::string command = std::string(DTC_PROGRAM) + " -q -I dts -O dtb " + dtc_options + " -o " + out +
                        " " + in + " 2>&1";
  int status = system(command.c_str());
  std::vector<uint8_t> blob = read_file(out);
  // The blob has to be in memory by now, since this deletes dtc's output.
  std::filesystem::remove_all(directory);
  if (status != 0 || blob.empty()) ADD_FAILURE() << "dtc failed on:\n" << source;
  return blob;
}

std::vector<std::string> corpus_trees()
{
  std::vector<std::string> trees;
  for (const auto& entry : std::filesystem::directory_iterator(FDT_TREE_DIR))
    if (entry.path().extension() == ".dtb") trees.push_back(entry.path().string());
  std::sort(trees.begin(), trees.end());
  return trees;
}
