// Brisel_Converter: converts MFC binary or STD measurement files into daily files.
// Exit status: 2 when the usage screen is printed, 1 when the run printed a message or could
// not examine a path, 0 otherwise.
#include "app/usage.h"
#include "config/config.h"
#include "walk/walk.h"

int main(int argc, char** argv) {
  if (argc <= 3) {
    PrintUsage();
    return 2;
  }
  ConverterConfig config;
  if (LoadConfig(argv[1], config) != 0) {
    PrintUsage();
    return 2;
  }
  return ProcessPath(config, argv[2], argv[3]) == 0 ? 0 : 1;
}
