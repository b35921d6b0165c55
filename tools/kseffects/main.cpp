// kseffects: one effect of the effects plugin on a PNG file. The image goes
// into a RawBitmap of the base plugin and the effect is called by its
// registered declarations through the stand-in host, as Xojo code would.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bitmaps.h"
#include "console.h"
#include "files.h"
#include "host_session.h"
#include "ks/standin/host.h"
#include "png_io.h"
#include "status.h"
#include "text.h"

namespace fs = std::filesystem;
using ks::standin::Host;
using ks::standin::Ref;
using ks::standin::Str;
namespace tools = ks::tools;

namespace {

using tools::kExitFailed;
using tools::kExitOk;
using tools::kExitUsage;
// Returned by refused() alone, so a script can tell an effect's own refusal from a file or plugin
// failure. The usage text documents the number 3, so both change together.
constexpr int kExitRefused = 3;
// An RGBA16 image this size is 512 MiB, held at most twice (the source and
// the effect's bitmap): a desktop can afford it, a forged header costs no more.
constexpr uint64_t kDefaultMaxPixels = uint64_t{8192} * 8192;

// The apply forms as the effect classes register them.
constexpr const char* kApply = "Apply(source as RawBitmap) as RawBitmap";
constexpr const char* kApplyInPlace = "ApplyInPlace(source as RawBitmap)";
constexpr const char* kApplyAsync =
    "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
constexpr const char* kApplyInPlaceAsync =
    "ApplyInPlaceAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
// The map effect takes its three tables with the call itself rather than through properties, so
// apply() has a separate branch for it.
constexpr const char* kMapApply =
    "Apply(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8) as RawBitmap";
constexpr const char* kMapApplyInPlace =
    "ApplyInPlace(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8)";
constexpr const char* kSetColors =
    "SetColors(sourceColor as KestrunColors.RGBColor, fillColor as KestrunColors.RGBColor, "
    "replaceAlpha as Boolean)";
constexpr const char* kSetTolerance = "SetTolerance(value as Double, valueIsPercent as Boolean)";
constexpr const char* kAddColor = "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single)";
// Shares the name AddColor with the form above; the full declaration tells the two apart, and
// configure() picks this one when a position was given.
constexpr const char* kAddColorAt =
    "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single, x as Int32, y as Int32, "
    "radius as Single)";
constexpr const char* kGenerateBackgroundMask =
    "GenerateBackgroundMask(source as RawBitmap) as RawBitmapMask";

// One row drives both halves of the tool: parse() checks the name, the options and the permitted
// forms against it, and Session creates className and branches on name. A new effect with settings
// also needs its options read in parse() and handed on in configure().
struct Effect {
  const char* name;
  const char* className;
  bool inPlace;  // has an in-place form
  bool async;    // has asynchronous forms
  // Compared word by word in hasWord(), so the words are parted by exactly one space; an empty
  // string means the effect has no options of its own.
  const char* options;  // the effect's own options, space separated
};

// Two rows share SelectiveColorEffectRaw: background-mask configures the same class but calls
// GenerateBackgroundMask, which has neither an in-place nor an asynchronous form here.
// Options::effect points into this table.
constexpr Effect kEffects[] = {
    {"map", "MapEffectRaw", true, false, "--lut-file"},
    {"contrast-stretch", "ContrastStretchEffectRaw", true, true, ""},
    {"equalize", "EqualizeEffectRaw", true, true, ""},
    {"exposure", "ExposureEffectRaw", true, true, "--exposure"},
    {"gain", "GainEffectRaw", true, true, "--gain --bias"},
    {"rank-order", "RankOrderEffectRaw", false, true, "--type"},
    {"replace-color", "ReplaceColorEffectRaw", true, true,
     "--source --fill --tolerance --absolute --outer-fill --shading --replace-alpha --method"},
    {"selective-color", "SelectiveColorEffectRaw", true, true, "--color --background --sepia"},
    {"background-mask", "SelectiveColorEffectRaw", false, false, "--color --background --sepia"},
};

// The default of --max-pixels is written out here as well as in kDefaultMaxPixels: 8192 x 8192 =
// 67108864.
constexpr const char* kUsageText =
    "usage: kseffects EFFECT [options] INPUT.png OUTPUT.png\n"
    "effects and their options:\n"
    "  map --lut-file F                 768 bytes: the red, green and blue tables\n"
    "  contrast-stretch | equalize\n"
    "  exposure [--exposure X]\n"
    "  gain [--gain G] [--bias B]\n"
    "  rank-order [--type min|max|median|INTEGER]\n"
    "  replace-color [--source R,G,B,A] [--fill R,G,B,A] [--tolerance V] [--absolute]\n"
    "                [--outer-fill] [--shading] [--replace-alpha]\n"
    "                [--method euclidean|weighted|INTEGER]\n"
    "  selective-color | background-mask  --color R,G,B,A:TOL[:X,Y,RADIUS] (repeatable)\n"
    "                [--background gray|sepia|INTEGER] [--sepia S]\n"
    "common options:\n"
    "  --mask MASK.png    a RawBitmapMask from the first channel of that PNG\n"
    "  --in-place         the in-place form        --async   the asynchronous form\n"
    "  --threads N        engine threads           --layout bgra|argb   colour layout\n"
    "  --pad N            N bytes of padding after every row of the bitmaps\n"
    "  --max-pixels N     refuse larger images before reading their pixels\n"
    "                     (default 67108864 = 8192 x 8192)\n"
    "  --plugins DIR      where the plugins are (default $KS_PLUGIN_DIR or the build's)\n"
    "  --check-leaks      exit 70 when the host still holds objects or strings at the end\n"
    "exit status: 0 success, 1 failure, 2 usage, 3 the effect refused (status on\n"
    "  standard error), 128+N after signal N during --async (130 Ctrl-C, 143 SIGTERM,\n"
    "  129 SIGHUP): the effect is cancelled\n";

struct Color8 {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// One --color option. x, y and radius mean something only when positioned is true, which is also
// what selects the longer AddColor form.
struct SelectiveColor {
  Color8 color;
  float tolerance = 0;
  bool positioned = false;
  int32_t x = 0, y = 0;
  float radius = 0;
};

// An empty optional means the option was not given, and configure() then leaves the effect's own
// value alone. A given zero is different: "--bias 0" is set on the effect.
struct Options {
  const Effect* effect = nullptr;
  fs::path input, output, mask, lutFile, plugins;
  bool inPlace = false, async = false, checkLeaks = false;
  std::optional<intptr_t> threads;
  tools::Layout layout = tools::Layout::Natural;
  int32_t pad = 0;
  uint64_t maxPixels = kDefaultMaxPixels;
  std::optional<float> exposure, gain, bias, sepia;
  std::optional<intptr_t> rankType, method, background;
  std::optional<Color8> source, fill;
  std::optional<double> tolerance;
  bool absolute = false, outerFill = false, shading = false, replaceAlpha = false;
  std::vector<SelectiveColor> colors;
};

// Returns the exit code as well as printing, so a caller can report and set the status in one
// expression. An empty message prints the usage text alone.
int usage(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "kseffects: %s\n", message.c_str());
  std::fputs(kUsageText, stderr);
  return kExitUsage;
}

// Compares whole words, so "--fill" is not found inside "--outer-fill". An empty list holds
// nothing.
bool hasWord(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    size_t sp = list.find(' ');
    if (list.substr(0, sp) == word) return true;
    // The last word has just been compared. Without this exit, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (sp == std::string_view::npos) break;
    list.remove_prefix(sp + 1);
  }
  return false;
}

// Keeps empty fields, so n separators give n + 1 parts: "1,,3" gives "1", "" and "3", and an empty
// text gives one empty part. Callers rely on this to count fields. The parts are views into the
// caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::optional<Color8> parseColor(std::string_view text) {
  auto parts = split(text, ',');
  // All four channels are required, alpha included: "255,0,0" is refused rather than completed
  // with an opaque alpha.
  if (parts.size() != 4) return std::nullopt;
  uint8_t v[4];
  for (size_t i = 0; i < 4; ++i) {
    auto n = tools::parseInt(parts[i]);
    // Checked on the wide integer before the cast below, where 256 would otherwise become 0.
    if (!n || *n < 0 || *n > 255) return std::nullopt;
    v[i] = uint8_t(*n);
  }
  return Color8{v[0], v[1], v[2], v[3]};
}

// R,G,B,A:TOL[:X,Y,RADIUS]
std::optional<SelectiveColor> parseSelectiveColor(std::string_view text) {
  auto parts = split(text, ':');
  // Two parts are a colour and a tolerance, three add a position. "255,0,0,255:12.5:10,20,5" gives
  // opaque red, tolerance 12.5, x 10, y 20 and radius 5; without the last part, positioned stays
  // false.
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  SelectiveColor c;
  auto color = parseColor(parts[0]);
  auto tol = tools::parseDouble(parts[1]);
  if (!color || !tol) return std::nullopt;
  c.color = *color;
  c.tolerance = float(*tol);
  if (parts.size() == 3) {
    auto at = split(parts[2], ',');
    if (at.size() != 3) return std::nullopt;
    auto x = tools::parseInt(at[0]), y = tools::parseInt(at[1]);
    auto r = tools::parseDouble(at[2]);
    // x and y may be negative, but must fit the Int32 parameters of AddColor before they are
    // narrowed below.
    if (!x || !y || !r || *x < INT32_MIN || *x > INT32_MAX || *y < INT32_MIN || *y > INT32_MAX)
      return std::nullopt;
    c.positioned = true;
    c.x = int32_t(*x);
    c.y = int32_t(*y);
    c.radius = float(*r);
  }
  return c;
}

// A named enumeration value or any integer, handed on unchanged.
std::optional<intptr_t> parseNamed(std::string_view text,
                                   std::initializer_list<std::pair<const char*, intptr_t>> names) {
  // Names are matched exactly, case included, before a number is tried. With the names of --type,
  // "median" gives 2 and "7" gives 7, so the effect itself judges a value without a name.
  for (auto& [name, value] : names)
    if (text == name) return value;
  auto n = tools::parseInt(text);
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return std::nullopt;
  return intptr_t(*n);
}

// An empty result means there is nothing to run, and exitCode is then already set: success for a
// help request, the usage status for an error. On success exitCode is left as it was. The effect
// comes first on the command line because the options after it are checked against its row.
std::optional<Options> parse(int argc, char** argv, int& exitCode) {
  auto fail = [&](const std::string& m) {
    exitCode = usage(m);
    return std::nullopt;
  };
  if (argc < 2) return fail("");
  std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kUsageText, stdout);
    exitCode = kExitOk;
    return std::nullopt;
  }
  Options o;
  // Set before the options are read, so that --plugins replaces it.
  o.plugins = tools::pluginDir();
  for (const Effect& e : kEffects)
    if (name == e.name) o.effect = &e;
  if (!o.effect) return fail("unknown effect '" + tools::shown(name) + "'");

  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Anything shorter than three characters or not starting with "--" is a file name, so a file
    // called "--x.png" has to be given as "./--x.png".
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      positional.push_back(a);
      continue;
    }
    static const char* common =
        "--mask --in-place --async --threads --layout --pad --max-pixels --plugins --check-leaks";
    // An option of another effect is a usage error, not ignored: "--gain" after "exposure" ends
    // here, before its value is looked at.
    if (!hasWord(common, a) && !hasWord(o.effect->options, a))
      return fail(std::string(o.effect->name) + " has no option " + tools::shown(a));
    // The options that take no value. A new flag must be listed here too, or it would swallow the
    // argument after it.
    static const char* flags =
        "--in-place --async --check-leaks --absolute --outer-fill --shading --replace-alpha";
    const char* v = nullptr;
    if (!hasWord(flags, a)) {
      if (i + 1 >= argc) return fail(tools::shown(a) + " needs a value");
      // Taken whatever it looks like, so "--bias -0.5" works; the increment keeps the loop from
      // reading the value again as an argument. For a flag v stays null, and the flag branches
      // below do not read it.
      v = argv[++i];
    }
    auto single = [&](std::optional<float>& out) {
      auto d = tools::parseDouble(v);
      if (!d) return false;
      out = float(*d);  // parsed as a double, then rounded to single
      return true;
    };
    // No final else is needed, since an unknown option was turned away above. When an option with
    // a value is repeated the last one wins, except --color, which adds to the list.
    if (a == "--in-place") o.inPlace = true;
    else if (a == "--async") o.async = true;
    else if (a == "--check-leaks") o.checkLeaks = true;
    else if (a == "--absolute") o.absolute = true;
    else if (a == "--outer-fill") o.outerFill = true;
    else if (a == "--shading") o.shading = true;
    else if (a == "--replace-alpha") o.replaceAlpha = true;
    else if (a == "--mask") o.mask = v;
    else if (a == "--plugins") o.plugins = v;
    else if (a == "--lut-file") o.lutFile = v;
    else if (a == "--threads") {
      auto n = tools::parseInt(v);
      if (!n || *n < 1 || *n > 1024) return fail("--threads needs 1 to 1024");
      o.threads = intptr_t(*n);
    } else if (a == "--pad") {
      auto n = tools::parseInt(v);
      if (!n || *n < 0 || *n > 4096) return fail("--pad needs 0 to 4096");
      o.pad = int32_t(*n);
    } else if (a == "--max-pixels") {
      auto n = tools::parseInt(v);
      if (!n || *n < 1) return fail("--max-pixels needs a positive integer");
      o.maxPixels = uint64_t(*n);
    } else if (a == "--layout") {
      // There is no word for the natural layout: it is what remains when --layout is absent.
      if (std::string_view(v) == "bgra") o.layout = tools::Layout::BGRA;
      else if (std::string_view(v) == "argb") o.layout = tools::Layout::ARGB;
      else return fail("--layout is bgra or argb");
    } else if (a == "--exposure") {
      if (!single(o.exposure)) return fail("--exposure needs a number");
    } else if (a == "--gain") {
      if (!single(o.gain)) return fail("--gain needs a number");
    } else if (a == "--bias") {
      if (!single(o.bias)) return fail("--bias needs a number");
    } else if (a == "--sepia") {
      if (!single(o.sepia)) return fail("--sepia needs a number");
    } else if (a == "--type") {
      o.rankType = parseNamed(v, {{"min", 0}, {"max", 1}, {"median", 2}});
      if (!o.rankType) return fail("--type is min, max, median or an integer");
    } else if (a == "--method") {
      o.method = parseNamed(v, {{"euclidean", 0}, {"weighted", 1}});
      if (!o.method) return fail("--method is euclidean, weighted or an integer");
    } else if (a == "--background") {
      o.background = parseNamed(v, {{"gray", 0}, {"grey", 0}, {"sepia", 1}});
      if (!o.background) return fail("--background is gray, sepia or an integer");
    } else if (a == "--source" || a == "--fill") {
      auto c = parseColor(v);
      if (!c) return fail(a + " needs R,G,B,A with values 0 to 255");
      (a == "--source" ? o.source : o.fill) = c;
    } else if (a == "--tolerance") {
      o.tolerance = tools::parseDouble(v);
      if (!o.tolerance) return fail("--tolerance needs a number");
    } else if (a == "--color") {
      auto c = parseSelectiveColor(v);
      if (!c) return fail("--color needs R,G,B,A:TOL or R,G,B,A:TOL:X,Y,RADIUS");
      o.colors.push_back(*c);
    }
  }
  // Counted after the loop, so options may stand before, between or after the two file names.
  if (positional.size() != 2) return fail("needs INPUT.png and OUTPUT.png");
  o.input = positional[0];
  o.output = positional[1];
  // The table's promises are enforced here, before any plugin is loaded; apply() relies on them
  // and does not test the forms again.
  if (o.inPlace && !o.effect->inPlace)
    return fail(std::string(o.effect->name) + " has no in-place form");
  if (o.async && !o.effect->async)
    return fail(std::string(o.effect->name) + " has no asynchronous form");
  if (std::string_view(o.effect->name) == "map" && o.lutFile.empty())
    return fail("map needs --lut-file");
  return o;
}

// The completion the engine calls on the host thread when asynchronous work
// ends; the result is lent for the call, so it is retained here.
struct AsyncOutcome {
  // Kept apart from result because work can end without a bitmap: the wait in applyAsync() must
  // still finish, and the empty result is then reported as a refusal.
  bool done = false;
  Ref result;
};
// The way from the plain C callback to the local outcome in applyAsync(). It is set only while
// that method runs, so one asynchronous call can be under way at a time; when it is null,
// onComplete() ignores the call.
AsyncOutcome* gOutcome = nullptr;

extern "C" void onComplete(KSObject, KSObject, KSObject result) {
  if (!gOutcome) return;
  gOutcome->done = true;
  if (result) gOutcome->result = Ref::retain(result);
}

class Session {
 public:
  explicit Session(const Options& o) : o_(o) {}

  // The leak check comes after apply() has returned, because its local Refs count as held objects
  // until then. It is given the result so far, and does not run when the plugins fail to load.
  int run() {
    if (!tools::loadPlugins(host_, o_.plugins, {"libKSRawBitmap.so", "libKSEffectsRaw.so"}, "kseffects")) return kExitFailed;
    const int rc = apply();
    return o_.checkLeaks ? tools::leakStatus(host_, "kseffects", rc) : rc;
  }

 private:
  // The whole job in order: cheap refusals, image, effect, mask and settings, the apply form, then
  // the file. Each failure prints its own message and returns its exit code, so nothing reaches
  // the saving step unless the effect succeeded.
  int apply() {
    std::string error;
    // An output that can never be a PNG file is refused before any work.
    if (std::string why = tools::outputRefusal(o_.output); !why.empty()) {
      std::fprintf(stderr, "kseffects: %s\n", why.c_str());
      return kExitFailed;
    }
    // The table first: a wrong one is told before any image is read.
    std::vector<uint8_t> tables;
    if (std::string_view(o_.effect->name) == "map" && !readLut(tables)) return kExitFailed;
    tools::Bitmaps bitmaps(host_);
    // The image goes from the file straight into its bitmap; its block is
    // reused for the result's pixels on the way out.
    tools::Bitmaps::Loaded input;
    if (!bitmaps.load(o_.input, o_.layout, o_.pad, admits(o_.layout), input, error)) {
      std::fprintf(stderr, "kseffects: %s\n", error.c_str());
      return kExitFailed;
    }
    // Only the bitmap is moved out. The form and the block of input are still needed below, to
    // compare the result and to save it.
    Ref source = std::move(input.bitmap);
    Ref effect = host_.create(o_.effect->className);
    if (!effect) {
      std::fprintf(stderr, "kseffects: cannot create %s\n", o_.effect->className);
      return kExitFailed;
    }
    // As New does in Xojo: the declared constructor without arguments, if any.
    if (tools::Bitmaps::declares(host_, o_.effect->className, "Constructor()"))
      host_.call(effect, "Constructor()");
    if (!o_.mask.empty()) {
      // The mask becomes a grey bitmap of the image's first channel.
      Ref mask = bitmaps.loadMask(o_.mask, o_.pad, admits(tools::Layout::Natural, 1), error);
      if (!mask) {
        std::fprintf(stderr, "kseffects: %s\n", error.c_str());
        return kExitFailed;
      }
      host_.set(effect, "Mask", mask);
    }
    if (o_.threads) bitmaps.setThreads(effect, *o_.threads);
    if (int rc = configure(effect); rc != kExitOk) return rc;

    std::string_view name = o_.effect->name;
    // Leaves before the common checks, because the result is a mask: it is saved by saveMask() and
    // not compared with the source.
    if (name == "background-mask") {
      Ref mask = host_.call<Ref>(effect, kGenerateBackgroundMask, source);
      if (!mask) return refused(effect);
      return saved(bitmaps.saveMask(mask, o_.output, input.block, error), error);
    }

    Ref result;
    if (name == "map") {
      // readLut() has made sure of exactly 768 bytes, so the slices are 0 to 255 for red, 256 to
      // 511 for green and 512 to 767 for blue.
      Ref red = host_.uint8Array({tables.begin(), tables.begin() + 256});
      Ref green = host_.uint8Array({tables.begin() + 256, tables.begin() + 512});
      Ref blue = host_.uint8Array({tables.begin() + 512, tables.end()});
      if (o_.inPlace) {
        host_.call(effect, kMapApplyInPlace, source, red, green, blue);
        // The source was changed where it is, so it goes on as the result through the same check
        // and save as a new bitmap.
        result = source;
      } else {
        result = host_.call<Ref>(effect, kMapApply, source, red, green, blue);
      }
    } else if (o_.async) {
      // Tested before the in-place case: with both --async and --in-place given, the branch below
      // would otherwise run the synchronous form. applyAsync() chooses between its own two forms.
      int rc = applyAsync(bitmaps, effect, source, result);
      if (rc != kExitOk) return rc;
    } else if (o_.inPlace) {
      host_.call(effect, kApplyInPlace, source);
      result = source;
    } else {
      result = host_.call<Ref>(effect, kApply, source);
    }
    // In-place forms return nothing, so their refusal shows only in status.
    int32_t status = bitmaps.status(effect);
    if (!result || (o_.inPlace && status != 0)) return refused(effect);
    // The result is saved with the input's channel count and block, so a bitmap of another size or
    // depth stops here.
    if (!same(result, input.form)) {
      std::fprintf(stderr, "kseffects: the effect's bitmap is not like its source\n");
      return kExitFailed;
    }
    const int channels = input.form.channels;
    return saved(bitmaps.save(std::move(result), channels, o_.output, input.block, error), error);
  }

  // Whether the effect's bitmap has its source's size and depth.
  bool same(const Ref& bitmap, const tools::Image& form) {
    return host_.get<intptr_t>(bitmap, "Width") == form.width &&
           host_.get<intptr_t>(bitmap, "Height") == form.height &&
           host_.get<intptr_t>(bitmap, "BitsPerChannel") == form.depth;
  }

  // Turns the outcome of a save into an exit code. error is a reference, so it shows the text the
  // save wrote, although both are arguments of the same call.
  int saved(bool ok, const std::string& error) {
    if (ok) return kExitOk;
    std::fprintf(stderr, "kseffects: %s\n", error.c_str());
    return kExitFailed;
  }

  // Starts the asynchronous form and waits for onComplete(). result is set only when kExitOk is
  // returned; any other code has been reported already and is meant to be returned as it is.
  int applyAsync(tools::Bitmaps& bitmaps, const Ref& effect, const Ref& source, Ref& result) {
    AsyncOutcome outcome;
    // Must be set before the call below: onComplete() drops a completion it has no outcome for,
    // and the loop would then wait for ever.
    gOutcome = &outcome;
    auto method = reinterpret_cast<void*>(&onComplete);
    if (o_.inPlace)
      host_.call(effect, kApplyInPlaceAsync, source, nullptr, method);
    else
      host_.call(effect, kApplyAsync, source, nullptr, method);
    // A refusal by the effect itself starts nothing, so nothing completes.
    int32_t status = bitmaps.status(effect);
    // With any status but these three the loop waits until onComplete() is called. A further
    // status that starts no work would have to be added here, or the tool would hang.
    bool started = status != 4 && status != 5 && status != 6;
    bool cancelled = false;
    while (started && !outcome.done) {
      // The short limit brings control back regularly, so that a signal is noticed even while the
      // effect is still working.
      host_.waitUntil([&] { return outcome.done; }, 0.1);
      // Cancels once, then goes on waiting: the cancelled work still has to report its end before
      // this method gives up the outcome.
      if (tools::interrupted() && !cancelled) {
        bitmaps.cancel(effect);
        cancelled = true;
      }
    }
    // outcome is a local, so the global pointer to it must not survive this method.
    gOutcome = nullptr;
    // Cancellation wins even if the effect finished in the meantime: no output is written and the
    // status tells of the signal.
    if (cancelled) {
      std::fprintf(stderr, "kseffects: interrupted: the effect was cancelled\n");
      return tools::interruptedExitStatus();
    }
    if (!started || !outcome.result) return refused(effect);
    // In-place completion hands back the source itself.
    result = o_.inPlace ? source : outcome.result;
    return kExitOk;
  }

  // Refuses an image, by its header alone, that is larger than --max-pixels
  // or than a RawBitmap can hold, before memory is spent on its pixels.
  tools::PngHeaderCheck admits(tools::Layout layout, int channels = 0) const {
    // The check is called later, by the loader, so layout and channels are captured by value; the
    // limit and the padding are read through the session, which outlives the load.
    return [this, layout, channels](const tools::Image& header, std::string& error) {
      if (layout != tools::Layout::Natural && header.channels < 3) {
        error = "--layout needs a colour image";
        return false;
      }
      // Widened before multiplying: 65536 x 65536 is 4294967296, which 32 bits would wrap to 0 and
      // let through. An image of exactly maxPixels is admitted.
      const uint64_t pixels = uint64_t(header.width) * uint64_t(header.height);
      if (pixels > o_.maxPixels) {
        error = std::to_string(header.width) + " x " + std::to_string(header.height) +
                " pixels are more than --max-pixels allows (" + std::to_string(o_.maxPixels) + ")";
        return false;
      }
      tools::Image form = header;
      // A mask is loaded as one channel whatever its PNG holds, so its size is judged for that
      // form. Zero keeps the channel count of the header.
      if (channels) form.channels = channels;
      return tools::Bitmaps::fits(form, layout, o_.pad, error);
    };
  }

  // Hands on only what the command line gave, after the constructor and before the effect is
  // applied, so everything else keeps the value the effect starts with.
  int configure(const Ref& effect) {
    std::string_view name = o_.effect->name;
    if (name == "exposure" && o_.exposure) host_.set(effect, "Exposure", *o_.exposure);
    if (name == "gain") {
      if (o_.gain) host_.set(effect, "Gain", *o_.gain);
      if (o_.bias) host_.set(effect, "Bias", *o_.bias);
    }
    if (name == "rank-order" && o_.rankType) host_.set(effect, "RankOrderType", *o_.rankType);
    if (name == "replace-color") {
      // Replacing alpha has no property of its own here: it is an argument of SetColors, so
      // --replace-alpha alone also needs the call, with both colours nil.
      if (o_.source || o_.fill || o_.replaceAlpha) {
        // A colour not given stays as the effect has it: SetColors skips nil.
        Ref source = o_.source ? color(*o_.source) : Ref();
        Ref fill = o_.fill ? color(*o_.fill) : Ref();
        host_.call(effect, kSetColors, source.get(), fill.get(), o_.replaceAlpha);
      }
      // Value and unit travel in one call, so either option triggers it: "--tolerance 25" sends 25
      // as a percentage, "--absolute" alone sends 10 as an absolute value.
      if (o_.tolerance || o_.absolute)
        host_.call(effect, kSetTolerance, o_.tolerance.value_or(10.0), !o_.absolute);
      if (o_.outerFill) host_.set(effect, "OuterFill", true);
      if (o_.shading) host_.set(effect, "Shading", true);
      if (o_.method) host_.set(effect, "ColorDifferenceMethod", *o_.method);
    }
    if (name == "selective-color" || name == "background-mask") {
      // Added in command line order, one call for each --color.
      for (const SelectiveColor& c : o_.colors) {
        Ref value = color(c.color);
        if (c.positioned)
          host_.call(effect, kAddColorAt, value, c.tolerance, c.x, c.y, c.radius);
        else
          host_.call(effect, kAddColor, value, c.tolerance);
      }
      if (o_.background) host_.set(effect, "BackgroundHandling", *o_.background);
      if (o_.sepia) host_.set(effect, "SepiaValue", *o_.sepia);
    }
    return kExitOk;
  }

  Ref color(const Color8& c) {
    tools::Bitmaps bitmaps(host_);
    return bitmaps.makeColor(c.r, c.g, c.b, c.a);
  }

  // Fills tables with exactly 768 bytes or returns false with the reason already printed, so the
  // caller only has to pass the failure on.
  bool readLut(std::vector<uint8_t>& tables) {
    constexpr size_t kTables = 768;
    std::string error;
    const std::string shownPath = tools::shown(o_.lutFile.string());
    std::FILE* in = tools::openRegularFile(o_.lutFile, error);
    if (!in) {
      std::fprintf(stderr, "kseffects: %s\n", error.c_str());
      return false;
    }
    // One byte more than the tables tells a longer file without reading it all.
    tables.assign(kTables + 1, 0);
    // Asks for 769 bytes: 768 read is a good file, 769 a longer one, and fewer a short one.
    const size_t got = std::fread(tables.data(), 1, tables.size(), in);
    // Read before fclose(), after which the stream may no longer be used.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    // Drops the unread zero bytes, so the length is that of the data; a good file leaves the 768
    // bytes that apply() slices.
    tables.resize(got);
    // Comes before the length tests, because a read error also leaves a short count and would be
    // told as a file of the wrong size.
    if (failed) {
      std::fprintf(stderr, "kseffects: cannot read %s\n", shownPath.c_str());
      return false;
    }
    if (got > kTables) {
      std::fprintf(stderr, "kseffects: %s is longer than 768 bytes (red, green, blue tables)\n",
                   shownPath.c_str());
      return false;
    }
    if (got != kTables) {
      std::fprintf(stderr, "kseffects: %s holds %zu bytes, not 768 (red, green, blue tables)\n",
                   shownPath.c_str(), got);
      return false;
    }
    return true;
  }

  // Reads the status from the effect at this moment, so it has to be called before the effect is
  // used for anything else.
  int refused(const Ref& effect) {
    tools::Bitmaps bitmaps(host_);
    int32_t status = bitmaps.status(effect);
    std::fprintf(stderr, "kseffects: status %d: %s\n", int(status), tools::statusMeaning(status));
    return kExitRefused;
  }

  // A reference to the options held by main(), which outlive the session.
  const Options& o_;
  Host host_;  // every Ref is a local of a method above, gone before the host
};

int runSession(const Options& options) {
  // Only asynchronous work can be cancelled; elsewhere Ctrl-C ends the tool.
  if (options.async) tools::installInterruptFlag();
  // An exception ends here with a message and a failure code, after the session and its host have
  // been unwound, so main() still gets to close standard output.
  try {
    Session session(options);
    return session.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kseffects: internal error: %s\n", e.what());
    return kExitFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = kExitOk;
  std::optional<Options> options = parse(argc, argv, exitCode);
  if (options) exitCode = runSession(*options);
  // Runs after help and usage errors too. A failed close turns only a success into a failure, so a
  // refusal (3) or an interruption (such as 130) keeps its own status.
  if (!tools::closeStdout("kseffects") && exitCode == kExitOk) exitCode = kExitFailed;
  return exitCode;
}
