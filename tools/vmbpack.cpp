// vmbpack: packs a folder of images or any book the reader opens into a ".vmb" book.
#include "tools/pack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Printed to stderr whenever argument parsing fails.
static const char kUsage[] =
    "usage: vmbpack [options] <folder of images | book.cbz|.cbr|.cb7|.cbt|.pdf|.vmb> <out.vmb>\n"
    "  --title TEXT           the book's title (default: the output's name)\n"
    "  --direction ltr|rtl    reading direction (default ltr)\n"
    "  --page-size W H        page size in book units (default: height 20, width\n"
    "                         from the first image's proportion)\n"
    "  --quality Q            JPEG XL quality 1..100 (default 90); also re-encodes\n"
    "                         JPEG pages, which are otherwise kept without loss\n"
    "  --lossless             every page lossless (black-and-white pages always are)\n"
    "  --max-side N           longest side of a page image in pixels (default 8192);\n"
    "                         larger images are reduced\n"
    "  --strict               fail on an entry that is not a usable image instead\n"
    "                         of leaving it out\n"
    "  --plain                every page one plain colour layer\n"
    "  --contents FILE        one \"page<TAB>name\" line per entry; page counts from 0\n"
    "  --effort N             JPEG XL encoder effort 1..9 (default 7)\n"
    "  --threads N            pages encoded at once (default: one per core)\n"
    "Images are taken in natural order of their names (2 before 10): JPEG, PNG,\n"
    "WebP, GIF, JPEG XL. Each is fitted inside its page, centred on white.\n"
    "Documents and containers are packed from their drawn pages.\n";

// Accepts a number only when strtof consumes the whole text. An empty string fails because end
// stays at text, and "12x" fails because *end is 'x'.
static bool parseNumber(const char* text, f32* out) {
  char* end = nullptr;
  *out = strtof(text, &end);
  return end != text && *end == 0;
}

static bool parseArguments(int argc, char** argv, PackOptions* o) {
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // next() advances i, so an option's value is never read again as a positional argument. It
    // returns nullptr after the last argument, which makes an option without its value fail.
    auto next = [&]() { return i + 1 < argc ? argv[++i] : nullptr; };
    f32 number = 0;
    if (strcmp(a, "--title") == 0) {
      const char* v = next();
      if (!v) return false;
      o->title = v;
    } else if (strcmp(a, "--direction") == 0) {
      const char* v = next();
      if (!v || (strcmp(v, "ltr") != 0 && strcmp(v, "rtl") != 0)) return false;
      // Stored as a truth value: rtl gives true, ltr gives false.
      o->direction = strcmp(v, "rtl") == 0;
    } else if (strcmp(a, "--page-size") == 0) {
      const char* w = next();
      const char* h = next();
      if (!w || !h || !parseNumber(w, &o->pageWidth) || !parseNumber(h, &o->pageHeight)) return false;
      // Written as a negated test so that a NaN, which strtof accepts as "nan", fails as well.
      if (!(o->pageWidth > 0 && o->pageHeight > 0)) return false;
    } else if (strcmp(a, "--quality") == 0) {
      const char* v = next();
      if (!v || !parseNumber(v, &o->quality) || o->quality < 1 || o->quality > 100) return false;
    } else if (strcmp(a, "--lossless") == 0) {
      o->lossless = true;
    } else if (strcmp(a, "--max-side") == 0) {
      const char* v = next();
      // The range is checked on the float, and u32() then truncates, so "100.7" becomes 100.
      if (!v || !parseNumber(v, &number) || number < 16 || number > 65535) return false;
      o->maxSide = u32(number);
    } else if (strcmp(a, "--strict") == 0) {
      o->strict = true;
    } else if (strcmp(a, "--plain") == 0) {
      o->plainColour = true;
    } else if (strcmp(a, "--contents") == 0) {
      const char* v = next();
      if (!v) return false;
      o->contentsFile = v;
    } else if (strcmp(a, "--effort") == 0) {
      const char* v = next();
      if (!v || !parseNumber(v, &number) || number < 1 || number > 9) return false;
      o->effort = u32(number);
    } else if (strcmp(a, "--threads") == 0) {
      const char* v = next();
      if (!v || !parseNumber(v, &number) || number < 1 || number > 256) return false;
      o->threads = u32(number);
    } else if (a[0] == '-' && a[1] == '-') {
      return false;
    } else {
      positional.push_back(a);
    }
  }
  // Exactly one input and one output are required; extra or missing paths fail.
  if (positional.size() != 2) return false;
  o->input = positional[0];
  o->output = positional[1];
  return true;
}

// "12.3 MB from 15.1 MB, 19% smaller" (or larger).
static std::string sizeChange(u64 before, u64 after) {
  char text[128];
  double mb = 1e6;
  // Without an input size there is nothing to compare, so only the output size is shown.
  if (before == 0) {
    snprintf(text, sizeof text, "%.1f MB", after / mb);
  } else {
    // With before = 15.1e6 and after = 12.3e6, change is about 18.5 and prints as "19% smaller". A
    // negative change prints its magnitude with "larger".
    double change = 100.0 * (double(before) - double(after)) / double(before);
    snprintf(text, sizeof text, "%.1f MB from %.1f MB, %.0f%% %s", after / mb, before / mb,
             change < 0 ? -change : change, change < 0 ? "larger" : "smaller");
  }
  return text;
}

int main(int argc, char** argv) {
  PackOptions options{};
  if (!parseArguments(argc, argv, &options)) {
    fputs(kUsage, stderr);
    return 2;
  }
  // Progress is reported only when stderr is a terminal.
  options.progress = isatty(2);
  std::string error;
  PackReport report{};
  bool ok = packBook(options, &error, &report);
  // Left-out entries are listed even when packing then fails.
  for (const std::string& entry : report.leftOut) fprintf(stderr, "vmbpack: left out %s\n", entry.c_str());
  if (!ok) {
    fprintf(stderr, "vmbpack: %s\n", error.c_str());
    return 1;
  }
  printf("vmbpack: %u pages, %s\n", report.pageCount, sizeChange(report.inputBytes, report.outputBytes).c_str());
  return 0;
}
