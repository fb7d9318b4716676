/// \file
/// The generator. It takes the folder into which it writes.

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "schema/Emitters.h"

namespace {

struct Output {
  char const* path;
  void (*emit)(Schema::Code&, Schema::Model const&);
};

constexpr Output outputs[] = {
    {"include/EntityMib/Entities.h", Schema::emitEntityDeclarations},
    {"model/Entities.cpp", Schema::emitEntityDefinitions},
    {"include/EntityMib/Adapters.h", Schema::emitAdapterDeclarations},
    {"stream/Adapters.cpp", Schema::emitAdapterDefinitions},
    {"model/Tables.h", Schema::emitTableDeclarations},
    {"model/Tables.cpp", Schema::emitTables},
    {"types/Descriptors.cpp", Schema::emitDescriptors},
    {"generic/Wrappers.cpp", Schema::emitWrappers},
};

void write(std::filesystem::path const& path, std::string const& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file;
  file.exceptions(std::ios::failbit | std::ios::badbit);
  file.open(path);
  file << text << std::flush;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 2) throw std::invalid_argument("expected one argument, the output folder");
  Schema::Model model;
  Schema::declareInventory(model);
  for (Output const& output : outputs) {
    Schema::Code code;
    output.emit(code, model);
    write(std::filesystem::path(argv[1]) / output.path, code.text());
  }
  return 0;
} catch (std::exception const& error) {
  std::cerr << "generator: " << error.what() << '\n';
  return 1;
}
