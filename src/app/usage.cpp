#include "app/usage.h"

#include <cstdio>

namespace {

void PrintSeparator() {
  std::puts("-------------------------------------------------------------------------------");
}

}  // namespace

void PrintUsage() {
  PrintSeparator();
  std::puts("MODULE         Tarvik_Converter");
  PrintSeparator();
  std::puts("SYNTAX         Brisel_Converter <config file> <input file or path> <output path>\n");
  std::puts("INPUT          config file        : the name of the config file (see below)");
  std::puts("PURPOSE        Converts files previously saved in the MFC format, STD or binary, by");
  std::puts("               the acquisition programs into a more convenient binary format");
  std::puts("               developed by Tarvik, so that the sequential analysis of the spectra");
  std::puts("               by the downstream analysis program becomes faster and easier.\n");
  std::puts("CONFIG FILE    The config file should set the following keywords :\n");
  std::puts("                   detector size=...      : the size of the detector");
  std::puts(
      "                   MFC format (bin/std) = : the original MFC format (binary or ASCII)");
  std::puts(
      "                   date format=...        : the format of the date, for example YYYYMMDD");
  std::puts(
      "                   spectrum=...           : the string identifying spectra measurements");
  std::puts(
      "                   offset=...             : the string identifying offset measurements");
  std::puts(
      "                   dark=...               : the string identifying dark current "
      "measurements");
  std::puts(
      "                   output prefix=...      : the prefix of output file name (the date in "
      "YYYYMMDD format will follow)");
  std::puts(
      "                   output extension=...   : the file extension to complete the output file "
      "name");
  PrintSeparator();
  std::puts("AUTHOR         Tarvik, for the Brisel spectrometer data tools");
  std::puts("CREATED        30/12/2026");
  std::puts("MODIFIED       31/12/2026  exit status tells failed runs; daily files are locked,");
  std::puts("                           checked and never left counting an incomplete entry");
  PrintSeparator();
}

void PrintHelpNotes() {
  std::puts("MORE KEYWORDS  lamp=...             : the string identifying lamp measurements");
  std::puts("               longitude=...        : the site longitude in degrees, east positive");
  std::puts("               skip converted=yes   : do not append an entry that its daily file");
  std::puts("                                      counts already (resumes a stopped run);");
  std::puts("                                      files unchanged since they were converted");
  std::puts("                                      are passed over unread");
  std::puts("               ignore names=*.txt;x : names (not paths) matching one of these");
  std::puts("                                      shell patterns are not walked");
  std::puts("               file identity=size and mtime : an input file is known by its size");
  std::puts("                                      and modification time only (FAT, FUSE)");
  std::puts("               watch quiet period=5 : seconds a file changed without a");
  std::puts("                                      close holds still before a watch takes it");
  std::puts("               watch poll interval=10 : seconds between the looks of a watch");
  std::puts("                                      that polls (no file events there)");
  std::puts("OPTIONS        --watch[=SECONDS]    : watch the input directory: convert what");
  std::puts("                                      is not converted yet, then each new or");
  std::puts("                                      changed file as it settles (SECONDS: the");
  std::puts("                                      quiet period), until SIGINT, SIGTERM or");
  std::puts("                                      SIGHUP; implies skip converted=yes");
  std::puts("ENVIRONMENT    BRISEL_THREADS=N     : threads that read and parse the input files,");
  std::puts("                                      1 to 256 (default: every processor the");
  std::puts("                                      process may run on; 1: no thread started)");
  std::puts("SIGNALS        SIGINT, SIGTERM and SIGHUP stop the run after the entry being");
  std::puts("               appended; the exit status is then 128 + the signal number");
  std::puts("EXIT STATUS    0 every file converted, 1 a message was printed, a path could not");
  std::puts("               be examined, standard output could not be written or, with skip");
  std::puts("               converted, the input held no file or far fewer than before, 2 the");
  std::puts("               usage screen was printed");
  PrintSeparator();
}
