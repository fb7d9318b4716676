/// \file
/// What the fuzz targets share.

#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Support {

inline void require(bool condition, char const* otherwise) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", otherwise);
  std::abort();
}

/// Writes the seeds into the corpus, which is the last argument. A run that replays a finding has a
/// file there, and gets none.
inline void plant(std::vector<std::string> const& seeds, int argc, char** argv) {
  std::filesystem::path const corpus = argv[argc - 1];
  if (!std::filesystem::is_directory(corpus)) return;
  for (std::size_t index = 0; index < seeds.size(); ++index) {
    std::ofstream(corpus / ("seed-" + std::to_string(index)), std::ios::binary) << seeds[index];
  }
}

}  // namespace Support
