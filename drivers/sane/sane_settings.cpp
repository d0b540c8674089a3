// The SANE driver's settings: tags applied to the device's options, and the tag table and
// values read back from them.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/sane/sane_scanner.h"

namespace SaneDriver {

using Zelkit::DriverKit::ChoiceCase;

// Classifies by substring of the lower-cased name, and the order of the tests decides mixed names:
// "Color Lineart" contains both words and counts as colour, and a halftone name that also says
// "gray" counts as gray. "bw" has to be the whole name, and a name without a known word gives
// kOther.
ModeKind KindOfMode(const std::string& mode) {
  const std::string m = Lower(mode);
  if (m.find("color") != std::string::npos || m.find("colour") != std::string::npos ||
      m.find("rgb") != std::string::npos) {
    return ModeKind::kColor;
  }
  if (m.find("gray") != std::string::npos || m.find("grey") != std::string::npos)
    return ModeKind::kGray;
  if (m.find("lineart") != std::string::npos || m.find("line art") != std::string::npos ||
      m.find("binary") != std::string::npos || m.find("halftone") != std::string::npos ||
      m == "bw" || m.find("black") != std::string::npos) {
    return ModeKind::kLineart;
  }
  return ModeKind::kOther;
}

// Duplex is tested first because such names often carry the feeder's words too: "ADF Duplex" would
// otherwise end as kFeeder. "normal" is compared as a whole word, so a longer name that merely
// contains it does not become a flatbed.
SourceKind KindOfSource(const std::string& source) {
  const std::string s = Lower(source);
  if (s.find("duplex") != std::string::npos) return SourceKind::kDuplex;
  if (s.find("flatbed") != std::string::npos || s == "normal") return SourceKind::kFlatbed;
  if (s.find("adf") != std::string::npos || s.find("feeder") != std::string::npos ||
      s.find("automatic document") != std::string::npos || s.find("simplex") != std::string::npos) {
    return SourceKind::kFeeder;
  }
  return SourceKind::kOther;
}

std::vector<std::string> StringList(const SANE_Option_Descriptor& d) {
  std::vector<std::string> texts;
  if (d.constraint_type != SANE_CONSTRAINT_STRING_LIST) return texts;
  // The list ends at a null pointer and carries no count. The texts are copied, so the result does
  // not depend on how long the backend keeps its descriptor.
  for (const SANE_String_Const* s = d.constraint.string_list; s != nullptr && *s != nullptr; ++s)
    texts.emplace_back(*s);
  return texts;
}

// The pointer goes into options_, which BuildTags replaces, so it must not be kept across a Sync.
// Null is an ordinary answer, meaning that the device has no option of that name.
const Option* SaneScanner::FindOption(const char* name) const {
  for (const Option& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// Tags outside the option range are turned away first, which lets ApplyTag tell an option's own
// tag from the derived ones such as resolution or scan area.
const Option* SaneScanner::OptionOfTag(uint16_t tag) const {
  if (tag < kSaneTagFirstOption || tag > kSaneTagLastOption) return nullptr;
  for (const Option& o : options_) {
    if (TagOfOption(o.index) == tag) return &o;
  }
  return nullptr;
}

// Sets one option; the answers (reload the options, the parameters) are remembered.
SANE_Status SaneScanner::SetOption(SANE_Int index, const Value& value) {
  // The descriptor is asked for anew, not taken from options_, because setting another option may
  // have changed it. No lock is taken here; the caller holds Runtime::Lock around the use of the
  // device.
  const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, index);
  if (d == nullptr) return SANE_STATUS_INVAL;
  SANE_Int info = 0;
  SANE_Status status;
  // A button has no value to transfer, so SANE gets a null pointer; for other types the value is
  // first turned into bytes laid out as the descriptor demands.
  if (d->type == SANE_TYPE_BUTTON) {
    status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, nullptr, &info);
  } else {
    std::vector<uint8_t> bytes = DeviceValue(*d, value);
    status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, bytes.data(), &info);
  }
  if (info & SANE_INFO_RELOAD_OPTIONS) {
    // The descriptors are read again before the options are used any further, as SANE asks.
    reload_ = true;
    // Option 0 holds the number of options, itself included, so the loop starts at 1 and stops
    // before count. The descriptors are fetched for the backend's sake and their results dropped;
    // options_ stays as it is until Sync sees reload_.
    SANE_Int count = 0, countInfo = 0;
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, &countInfo) ==
        SANE_STATUS_GOOD) {
      for (SANE_Int i = 1; i < count; ++i) sane_get_option_descriptor(handle_, i);
    }
  }
  return status;
}

SANE_Status SaneScanner::SetString(const char* name, const std::string& text) {
  const Option* o = FindOption(name);
  if (o == nullptr) return SANE_STATUS_UNSUPPORTED;
  return SetOption(o->index, Value{{}, {}, text});
}

// A missing option is reported as unsupported, while an inactive one counts as success and is left
// alone, so ApplyFormat can ask for a depth that the chosen mode has switched off.
SANE_Status SaneScanner::SetNumberOption(const char* name, int64_t number) {
  const Option* o = FindOption(name);
  if (o == nullptr) return SANE_STATUS_UNSUPPORTED;
  const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o->index);
  if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap)) return SANE_STATUS_GOOD;
  Value v;
  // A fixed-point option takes its number as a rational: 300 is passed on as 300/1.
  if (d->type == SANE_TYPE_FIXED) {
    v.rationals = {RAT{static_cast<int32_t>(number), 1}};
  } else {
    v.numbers = {number};
  }
  return SetOption(o->index, v);
}

// A tag is either an option's own, passed straight to that option, or a derived one that is
// translated to one or more options. A tag that no branch handles leaves the status good and so
// succeeds without touching the device.
ZELRESULT SaneScanner::ApplyTag(uint16_t tag, const Value& value) {
  SANE_Status status = SANE_STATUS_GOOD;
  if (const Option* o = OptionOfTag(tag)) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o->index);
    // Whether the option is active is read live, since an earlier tag may have switched it off. A
    // value for an inactive option is skipped, not refused.
    if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap)) return ZEL_SUCCESS;
    // A button is pressed by a nonzero value; zero or no value leaves it alone.
    if (d->type == SANE_TYPE_BUTTON && (value.numbers.empty() || value.numbers[0] == 0))
      return ZEL_SUCCESS;
    status = SetOption(o->index, value);
  } else if (value.numbers.empty()) {
    return ZEL_SUCCESS;
  } else if (tag == kSaneTagBitsPerSample || tag == kSaneTagSamplesPerPixel) {
    // Each tag carries half of the format, so the other half comes from the device. With 8-bit
    // colour set, BitsPerSample 16 asks for 16 bits and 3 samples.
    auto [bits, samples] = CurrentFormat();
    if (tag == kSaneTagBitsPerSample) bits = static_cast<int>(value.numbers[0]);
    if (tag == kSaneTagSamplesPerPixel) samples = static_cast<int>(value.numbers[0]);
    // One bit goes with one sample: BitsPerSample 1 on a colour setting gives {1, 1}, not a search
    // for a colour mode.
    if (bits == 1) samples = 1;
    status = ApplyFormat(bits, samples);
  } else if (tag == kSaneTagXResolution) {
    // A device without a separate option for the axis gets the shared resolution option instead.
    // XResolution and YResolution then set the same option, and the later one wins.
    status = SetNumberOption(FindOption(SANE_NAME_SCAN_X_RESOLUTION) != nullptr
                                 ? SANE_NAME_SCAN_X_RESOLUTION
                                 : SANE_NAME_SCAN_RESOLUTION,
                             value.numbers[0]);
  } else if (tag == kSaneTagYResolution) {
    status = SetNumberOption(FindOption(SANE_NAME_SCAN_Y_RESOLUTION) != nullptr
                                 ? SANE_NAME_SCAN_Y_RESOLUTION
                                 : SANE_NAME_SCAN_RESOLUTION,
                             value.numbers[0]);
  } else if (tag == kSaneTagScanArea && value.numbers.size() == 4) {
    status = ApplyArea(value.numbers);
  } else if (tag == kSaneTagFeeder || tag == kSaneTagDuplex) {
    // Feeder is 1 for the flatbed and 0 for the feeder. The half that the tag does not carry comes
    // from the current source: Feeder 0 while "ADF Duplex" is selected keeps duplex.
    bool flatbed =
        tag == kSaneTagFeeder ? value.numbers[0] == 1 : CurrentSource() == SourceKind::kFlatbed;
    bool duplex =
        tag == kSaneTagDuplex ? value.numbers[0] == 1 : CurrentSource() == SourceKind::kDuplex;
    // The flatbed outranks duplex, so Duplex 1 while the flatbed is selected asks for the flatbed
    // again. Leaving it takes Feeder 0 first, then Duplex 1.
    SourceKind want =
        flatbed ? SourceKind::kFlatbed : (duplex ? SourceKind::kDuplex : SourceKind::kFeeder);
    if (const Option* source = FindOption(SANE_NAME_SCAN_SOURCE)) {
      // The first source of the wanted kind is taken in the backend's own order and spelling. When
      // none fits, the source stays as it is and the tag still succeeds.
      for (const std::string& s : StringList(source->descriptor)) {
        if (KindOfSource(s) == want) {
          status = SetString(SANE_NAME_SCAN_SOURCE, s);
          break;
        }
      }
    }
  }
  return status == SANE_STATUS_GOOD ? ZEL_SUCCESS : FailStatus(status);
}

// Gives the mode's name exactly as the backend lists it, since that text is what SetString must
// send. An empty result means that the device has no mode option or no mode of this kind.
std::string SaneScanner::ModeWith(ModeKind kind) const {
  if (const Option* mode = FindOption(SANE_NAME_SCAN_MODE)) {
    for (const std::string& m : StringList(mode->descriptor)) {
      if (KindOfMode(m) == kind) return m;
    }
  }
  return std::string();
}

SANE_Status SaneScanner::ApplyFormat(int bits, int samples) {
  std::string mode;
  // One-bit scans prefer a lineart mode; without one, a gray mode is combined with depth 1 below.
  if (bits == 1) {
    mode = ModeWith(ModeKind::kLineart);
    if (mode.empty()) mode = ModeWith(ModeKind::kGray);
  } else {
    mode = ModeWith(samples == 3 ? ModeKind::kColor : ModeKind::kGray);
  }
  SANE_Status status = SANE_STATUS_GOOD;
  // The mode goes before the depth because it can change whether the depth option is active, which
  // SetNumberOption checks at the time of the call. Without a matching mode the current one stays
  // and the depth alone is set.
  if (!mode.empty() && (status = SetString(SANE_NAME_SCAN_MODE, mode)) != SANE_STATUS_GOOD)
    return status;
  // A lineart mode already means one bit, so the depth is left alone. If the modes are "Gray" and
  // "Color", 1 bit picks "Gray", which is not lineart, and depth 1 is set as well.
  if (FindOption(SANE_NAME_BIT_DEPTH) != nullptr &&
      (bits != 1 || KindOfMode(mode) != ModeKind::kLineart)) {
    status = SetNumberOption(SANE_NAME_BIT_DEPTH, bits);
  }
  return status;
}

// The area is left, top, width, height in 1/1000 inch, while SANE wants two corners: {1000, 500,
// 2000, 3000} becomes top-left 1000, 500 and bottom-right 3000, 3500. The edges are set one by
// one, so a failure leaves the earlier ones changed.
SANE_Status SaneScanner::ApplyArea(const std::vector<int64_t>& area) {
  const char* names[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                          SANE_NAME_SCAN_BR_Y};
  for (int i = 0; i < 4; ++i) {
    const Option* o = FindOption(names[i]);
    if (o == nullptr) continue;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o->index);
    if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap)) continue;
    // Even positions are the horizontal edges; this picks the resolution used to convert pixels.
    const bool x = i % 2 == 0;
    int64_t mils = i < 2 ? area[static_cast<size_t>(i)]
                         : area[static_cast<size_t>(i - 2)] + area[static_cast<size_t>(i)];
    // A width or height of 0 stands for "as far as the device goes": for an edge with a range, the
    // range's maximum replaces the computed corner. The tag's default of four zeros relies on
    // this.
    const bool toEnd = i >= 2 && area[static_cast<size_t>(i)] == 0;
    Value v;
    if (d->type == SANE_TYPE_FIXED && d->unit == SANE_UNIT_MM) {
      SANE_Word fixed = MilsToMillimetres(mils);
      if (toEnd && d->constraint_type == SANE_CONSTRAINT_RANGE) fixed = d->constraint.range->max;
      v.rationals = {FixedToRational(fixed)};
    } else {
      // Pixel edges depend on the resolution at this moment: 1000 is 300 pixels at 300 dpi and 600
      // at 600 dpi. A resolution changed afterwards does not move the pixel edges set here.
      int64_t n = d->unit == SANE_UNIT_PIXEL ? MilsToPixels(mils, Resolution(x)) : mils;
      if (toEnd && d->constraint_type == SANE_CONSTRAINT_RANGE) n = d->constraint.range->max;
      if (d->type == SANE_TYPE_FIXED) {
        v.rationals = {RAT{static_cast<int32_t>(n), 1}};
      } else {
        v.numbers = {n};
      }
    }
    SANE_Status status = SetOption(o->index, v);
    if (status != SANE_STATUS_GOOD) return status;
  }
  return SANE_STATUS_GOOD;
}

// Reads the value from the device, not from a copy. The option is duplicated so that its activity
// can be refreshed, because options_ may be older than the last setting. No open device or no such
// option gives no value.
std::optional<Value> SaneScanner::OptionValue(const char* name) const {
  const Option* o = FindOption(name);
  if (o == nullptr || handle_ == nullptr) return std::nullopt;
  Option now = *o;
  if (const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o->index))
    now.active = SANE_OPTION_IS_ACTIVE(d->cap);
  return ReadValue(handle_, now);
}

int64_t SaneScanner::NumberOf(const Value& v) {
  if (!v.numbers.empty()) return v.numbers[0];
  if (!v.rationals.empty() && v.rationals[0].denominator != 0) {
    const RAT r = v.rationals[0];
    // Rounds a positive ratio to the nearest whole number, halves upwards: 599/2 gives (1198 + 2)
    // / 4 = 300, and 601/4 gives (1202 + 4) / 8 = 150. The numerator is widened first so that
    // doubling it cannot overflow.
    return (static_cast<int64_t>(r.numerator) * 2 + r.denominator) / (2 * r.denominator);
  }
  return 0;
}

// The axis's own option comes first, then the shared one. With neither readable the answer is 0,
// which callers have to expect.
int64_t SaneScanner::Resolution(bool x) const {
  std::optional<Value> v =
      OptionValue(x ? SANE_NAME_SCAN_X_RESOLUTION : SANE_NAME_SCAN_Y_RESOLUTION);
  if (!v) v = OptionValue(SANE_NAME_SCAN_RESOLUTION);
  return v ? NumberOf(*v) : 0;
}

// Without a mode the device counts as gray, without a depth as 8 bits.
std::pair<int, int> SaneScanner::CurrentFormat() const {
  std::optional<Value> mode = OptionValue(SANE_NAME_SCAN_MODE);
  std::optional<Value> depth = OptionValue(SANE_NAME_BIT_DEPTH);
  ModeKind kind = mode ? KindOfMode(mode->text) : ModeKind::kGray;
  int bits = depth ? static_cast<int>(NumberOf(*depth)) : 8;
  // The depth is ignored for lineart, since the depth option may still report the value used by
  // other modes, such as 8.
  if (kind == ModeKind::kLineart) return {1, 1};
  return {bits, kind == ModeKind::kColor ? 3 : 1};
}

SourceKind SaneScanner::CurrentSource() const {
  std::optional<Value> source = OptionValue(SANE_NAME_SCAN_SOURCE);
  // A device without a readable source counts as a flatbed. A source whose name is not recognised
  // comes back as kOther, which is neither flatbed nor feeder.
  if (!source) return SourceKind::kFlatbed;
  return KindOfSource(source->text);
}

bool SaneScanner::FromFlatbed() const {
  if (FindOption(SANE_NAME_SCAN_SOURCE) != nullptr) return CurrentSource() == SourceKind::kFlatbed;
  return true;
}

// The tags of the options (after a reload of the options) and their values.
std::vector<TagSpec> SaneScanner::BuildTags() {
  std::vector<TagSpec> tags = FixedTags();
  // The options are read before anything else because the probe and the Add functions all look
  // things up in options_. Pointers obtained earlier from FindOption are invalid from here on.
  options_ = ReadOptions(handle_);
  // The probe switches options and puts them back, so it runs before the current values are read
  // as defaults.
  const std::map<SANE_Int, std::pair<SANE_Int, bool>> dependsOn = ProbeDependencies();
  // The settings of a document scanner, then every option as a tag of its own.
  AddFormatTags(tags);
  AddResolutionTags(tags);
  AddAreaTag(tags);
  AddSourceTags(tags);
  for (const Option& o : options_) {
    // Groups are headings without a value, and an option without a name could not be recognised
    // again in saved settings, so neither becomes a tag.
    if (o.descriptor.type != SANE_TYPE_GROUP && !o.name.empty())
      tags.push_back(OptionTag(o, dependsOn));
  }
  return tags;
}

void SaneScanner::AddFormatTags(std::vector<TagSpec>& tags) const {
  std::vector<int32_t> bits, samplesGray{1};
  const Option* depth = FindOption(SANE_NAME_BIT_DEPTH);
  // Without a depth option, or with one that is not a list, 8 bits is assumed. Depth 1 in the list
  // offers one-bit scans even without a lineart mode, matching the gray fallback in ApplyFormat.
  std::vector<int32_t> depths =
      depth != nullptr ? ChoiceOf(depth->descriptor).numbers : std::vector<int32_t>{8};
  if (depth != nullptr && ChoiceOf(depth->descriptor).kind != Choice::Kind::kList) depths = {8};
  const bool lineart =
      !ModeWith(ModeKind::kLineart).empty() || std::count(depths.begin(), depths.end(), 1) > 0;
  const bool color = !ModeWith(ModeKind::kColor).empty();
  if (lineart) bits.push_back(1);
  for (int32_t d : depths) {
    // Other depths, such as 12, are not offered. Depth 1 was added above, so it is not repeated
    // here.
    if (d == 8 || d == 16) bits.push_back(d);
  }
  // The allowed samples depend on the bits. Modes "Lineart", "Gray" and "Color" with depths 8 and
  // 16 give bits {1, 8, 16}, where 1 allows {1} and both 8 and 16 allow {1, 3}.
  std::vector<ChoiceCase> sampleCases{{1, Choice::List({1})}};
  for (int32_t b : bits) {
    if (b != 1)
      sampleCases.push_back({b, Choice::List(color ? std::vector<int32_t>{1, 3} : samplesGray)});
  }
  // The defaults of these tags are the device's settings when it was opened.
  const auto [bitsNow, samplesNow] = CurrentFormat();
  tags.push_back(Tag(kSaneTagBitsPerSample, ZELTAG_SHORT, "BitsPerSample")
                     .Default(bitsNow)
                     .Allow(Choice::List(bits)));
  tags.push_back(Tag(kSaneTagSamplesPerPixel, ZELTAG_SHORT, "SamplesPerPixel")
                     .Default(samplesNow)
                     .Allow(Choice::Branch(kSaneTagBitsPerSample, sampleCases)));
}

// The choice of a resolution option in whole dots per inch.
std::optional<Choice> SaneScanner::ResolutionChoice(const char* name) const {
  const Option* o = FindOption(name);
  if (o == nullptr) return std::nullopt;
  Choice c = ChoiceOf(o->descriptor);
  if (o->descriptor.type == SANE_TYPE_FIXED) {
    // Whole dots per inch of a fixed-point range or list.
    if (c.kind == Choice::Kind::kRange && c.rationals.size() == 3) {
      // Fractions are cut off, so a step of 0.5 becomes 0; the minimum and the step are therefore
      // raised to at least 1.
      auto whole = [](RAT r) { return r.denominator ? r.numerator / r.denominator : 0; };
      c = Choice::Range(std::max(1, whole(c.rationals[0])), whole(c.rationals[1]),
                        std::max(1, whole(c.rationals[2])));
    } else if (c.kind == Choice::Kind::kList) {
      std::vector<int32_t> list;
      for (RAT r : c.rationals) list.push_back(r.denominator ? r.numerator / r.denominator : 0);
      c = Choice::List(list);
    }
  }
  // The resolution tags are of type ZELTAG_SHORT, so the top of a range is held to 32767.
  if (c.kind == Choice::Kind::kRange && c.numbers.size() == 3)
    c.numbers[1] = std::min<int32_t>(c.numbers[1], INT16_MAX);
  return c;
}

void SaneScanner::AddResolutionTags(std::vector<TagSpec>& tags) const {
  // Each axis falls back to the shared option by itself, so a device with only that one still gets
  // both tags. A device with no resolution option gets neither, which is why Sync checks HasTag.
  std::optional<Choice> x = ResolutionChoice(SANE_NAME_SCAN_X_RESOLUTION);
  if (!x) x = ResolutionChoice(SANE_NAME_SCAN_RESOLUTION);
  std::optional<Choice> y = ResolutionChoice(SANE_NAME_SCAN_Y_RESOLUTION);
  if (!y) y = ResolutionChoice(SANE_NAME_SCAN_RESOLUTION);
  if (x) {
    tags.push_back(
        Tag(kSaneTagXResolution, ZELTAG_SHORT, "XResolution").Default(Resolution(true)).Allow(*x));
  }
  if (y) {
    tags.push_back(
        Tag(kSaneTagYResolution, ZELTAG_SHORT, "YResolution").Default(Resolution(false)).Allow(*y));
  }
}

// The scan area, when the device has one, in 1/1000 inch up to its largest edge.
void SaneScanner::AddAreaTag(std::vector<TagSpec>& tags) const {
  if (FindOption(SANE_NAME_SCAN_TL_X) != nullptr || FindOption(SANE_NAME_SCAN_BR_X) != nullptr) {
    // One limit serves all four numbers of the tag, so it is the larger of the two far edges:
    // 215.9 by 297.18 mm is about 8500 by 11700, and the limit is 11700. A width within the limit
    // can still exceed the device's width.
    int64_t largest = 0;
    for (const char* name : {SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y}) {
      const Option* o = FindOption(name);
      if (o == nullptr || o->descriptor.constraint_type != SANE_CONSTRAINT_RANGE) continue;
      SANE_Word max = o->descriptor.constraint.range->max;
      // The maximum is converted by unit: fixed-point millimetres directly, pixels through the
      // current resolution of that axis. A fixed-point pixel maximum is first divided by 65536,
      // the scale of SANE_Fixed.
      int64_t mils = o->descriptor.unit == SANE_UNIT_MM && o->descriptor.type == SANE_TYPE_FIXED
                         ? MillimetresToMils(max)
                     : o->descriptor.unit == SANE_UNIT_PIXEL
                         ? PixelsToMils(o->descriptor.type == SANE_TYPE_FIXED ? max / 65536 : max,
                                        Resolution(name == std::string(SANE_NAME_SCAN_BR_X)))
                         : max;
      largest = std::max(largest, mils);
    }
    // The limit is at least 1, so the range stays valid when no edge has a range to read a maximum
    // from.
    tags.push_back(
        Tag(kSaneTagScanArea, ZELTAG_LONG, "ScanArea")
            .Defaults({0, 0, 0, 0})
            .Count(4, 4)
            .Allow(Choice::Range(0, static_cast<int32_t>(std::max<int64_t>(largest, 1)), 1)));
  }
}

// Feeder and duplex, when the device has a choice of sources.
void SaneScanner::AddSourceTags(std::vector<TagSpec>& tags) const {
  if (const Option* source = FindOption(SANE_NAME_SCAN_SOURCE)) {
    bool flatbed = false, feeder = false, duplex = false;
    for (const std::string& s : StringList(source->descriptor)) {
      SourceKind k = KindOfSource(s);
      flatbed = flatbed || k == SourceKind::kFlatbed;
      feeder = feeder || k == SourceKind::kFeeder;
      duplex = duplex || k == SourceKind::kDuplex;
    }
    // With "Flatbed" and "ADF Duplex", Feeder allows {0, 1}. Duplex then allows {0, 1} under
    // Feeder 0 and just 0 under Feeder 1, as a flatbed has one side.
    std::vector<int32_t> feeders;
    if (feeder || duplex) feeders.push_back(0);
    if (flatbed) feeders.push_back(1);
    tags.push_back(Tag(kSaneTagFeeder, ZELTAG_SHORT, "Feeder")
                       .Default(CurrentSource() == SourceKind::kFlatbed ? 1 : 0)
                       .Allow(Choice::List(feeders)));
    tags.push_back(Tag(kSaneTagDuplex, ZELTAG_SHORT, "Duplex")
                       .Allow(Choice::Branch(kSaneTagFeeder,
                                             {{0, Choice::List(duplex ? std::vector<int32_t>{0, 1}
                                                                      : std::vector<int32_t>{0})},
                                              {1, Choice::List({0})}})));
  }
}

// An option as a tag: its type, choice (a branch on the boolean it depends on), count and
// value now.
TagSpec SaneScanner::OptionTag(
    const Option& o, const std::map<SANE_Int, std::pair<SANE_Int, bool>>& dependsOn) const {
  const SANE_Option_Descriptor& d = o.descriptor;
  Tag tag(TagOfOption(o.index), KitType(d), o.name);
  Choice choice = ChoiceOf(d);
  // A known dependency becomes a branch on the boolean's tag, so the choice follows that tag
  // without a new table. For an option active while the boolean is true, case 1 holds the real
  // choice and case 0 says that nothing applies.
  if (auto it = dependsOn.find(o.index); it != dependsOn.end()) {
    // Active while the boolean option it depends on has the value found.
    const auto [on, activeWhen] = it->second;
    choice = Choice::Branch(
        TagOfOption(on), {{activeWhen ? 1 : 0, choice}, {activeWhen ? 0 : 1, NothingApplies(d)}});
  } else if (!o.active) {
    // Inactive for a reason the probe did not find: nothing applies until a reload builds the tags
    // again.
    choice = NothingApplies(d);
  }
  tag.Allow(choice);
  const size_t count = o.Count();
  if (d.type == SANE_TYPE_STRING) {
    // The size of a SANE string includes its terminating zero, so the longest text is one shorter;
    // a size of 0 is kept from going negative.
    tag.MaxText(std::max<int32_t>(0, d.size - 1)).Default(std::string());
  } else if (d.type == SANE_TYPE_FIXED) {
    tag.Default(RAT{0, 1});
    if (count > 1) tag.Count(static_cast<int32_t>(count), static_cast<int32_t>(count));
  } else {
    tag.Defaults(std::vector<int64_t>(count, 0));
    tag.Count(static_cast<int32_t>(count), static_cast<int32_t>(count));
  }
  uint32_t flags = 0;
  // Options that software cannot set become read-only. Buttons get neither flag: they are not
  // saved, so restoring settings does not press them.
  if (!(d.cap & SANE_CAP_SOFT_SELECT))
    flags |= Zelkit::DriverKit::kReadOnly;
  else if (d.type != SANE_TYPE_BUTTON)
    flags |= Zelkit::DriverKit::kSaved;
  tag.Options(flags);
  Zelkit::DriverKit::TagSpec spec = tag;
  // Default gave one rational, but an array needs as many as its count.
  if (d.type == SANE_TYPE_FIXED && count > 1) spec.defaults.rationals.assign(count, RAT{0, 1});
  // The device's value replaces the placeholder defaults; if it cannot be read, the zeros or the
  // empty text remain.
  if (std::optional<Value> v = ReadValue(handle_, o)) spec.defaults = *v;
  return spec;
}

// Which options a boolean option switches on and off: each settable boolean whose change
// makes the backend reload its options is set to the other value and back, and the options
// whose activity followed are its dependents. SANE backends act on the device when a scan
// starts (buttons aside, which are never touched here), so a setting and its undoing leave
// the device as it was.
std::map<SANE_Int, std::pair<SANE_Int, bool>> SaneScanner::ProbeDependencies() {
  std::map<SANE_Int, std::pair<SANE_Int, bool>> depends;
  // Reads the live activity of each option, by position in options_, so that two snapshots can be
  // compared index by index.
  auto activity = [&] {
    std::vector<bool> active(options_.size());
    for (size_t i = 0; i < options_.size(); ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, options_[i].index);
      active[i] = d != nullptr && SANE_OPTION_IS_ACTIVE(d->cap);
    }
    return active;
  };
  // One snapshot serves all booleans because each is put back before the next is tried.
  const std::vector<bool> before = activity();
  for (const Option& b : options_) {
    // The boolean must be readable as well as settable, since its old value is needed to undo the
    // change.
    if (b.descriptor.type != SANE_TYPE_BOOL || !b.settable || b.Count() != 1 ||
        !(b.descriptor.cap & SANE_CAP_SOFT_DETECT)) {
      continue;
    }
    SANE_Bool value = SANE_FALSE;
    SANE_Int info = 0;
    if (sane_control_option(handle_, b.index, SANE_ACTION_GET_VALUE, &value, &info) !=
        SANE_STATUS_GOOD) {
      continue;
    }
    SANE_Bool other = value ? SANE_FALSE : SANE_TRUE;
    // Set directly, not through SetOption, which would raise reload_ and make the next Sync build
    // the table again.
    if (sane_control_option(handle_, b.index, SANE_ACTION_SET_VALUE, &other, &info) !=
        SANE_STATUS_GOOD) {
      continue;
    }
    if (info & SANE_INFO_RELOAD_OPTIONS) {
      const std::vector<bool> after = activity();
      for (size_t i = 0; i < options_.size(); ++i) {
        // The first boolean that moves an option is kept as its cause. If a switch is off and its
        // table turns active once the switch is on, before is false and the entry is {switch,
        // true}.
        if (before[i] != after[i] && depends.count(options_[i].index) == 0)
          depends[options_[i].index] = {b.index, before[i] ? value != 0 : other != 0};
      }
    }
    // Cleared so that the check after the undo sees the undo's own answer.
    info = 0;
    sane_control_option(handle_, b.index, SANE_ACTION_SET_VALUE, &value, &info);
    // The undo may ask for a reload too; calling activity reads the descriptors again, and its
    // result is not needed.
    if (info & SANE_INFO_RELOAD_OPTIONS) activity();
  }
  return depends;
}

// Brings the tags up to the device: a new tag table after the options were reloaded, the
// values always.
void SaneScanner::Sync() {
  if (handle_ == nullptr) return;
  // Stays set until the last value is stored, so a return added in between must clear it.
  syncing_ = true;
  if (reload_) {
    reload_ = false;
    // The new table starts from the fixed tags, so the page count is taken out before the swap and
    // put back after it; the model is set again from the open device's name.
    std::optional<Value> pageCount = CurrentValue(kSaneTagPageCount);
    ReplaceTags(BuildTags());
    if (pageCount) StoreValue(kSaneTagPageCount, *pageCount);
    StoreValue(kSaneTagModel, Value{{}, {}, device_});
  }
  std::string saved;
  for (const Option& o : options_) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o.index);
    Option now = o;
    now.active = d != nullptr && SANE_OPTION_IS_ACTIVE(d->cap);
    if (std::optional<Value> v = ReadValue(handle_, now)) StoreValue(TagOfOption(o.index), *v);
    // The same options that OptionTag marks as saved, listed by name and separated by commas, such
    // as "mode,resolution". ReportMissingOptions reads this list.
    if ((o.descriptor.cap & SANE_CAP_SOFT_SELECT) && o.descriptor.type != SANE_TYPE_BUTTON &&
        !o.name.empty() && o.descriptor.type != SANE_TYPE_GROUP) {
      saved += (saved.empty() ? "" : ",") + o.name;
    }
  }
  StoreValue(kSaneTagSavedOptions, Value{{}, {}, saved});
  // The derived tags are read back from the device, so they show what the backend settled on, not
  // what was asked for.
  auto [bits, samples] = CurrentFormat();
  StoreValue(kSaneTagBitsPerSample, Value{{bits}, {}, {}});
  StoreValue(kSaneTagSamplesPerPixel, Value{{samples}, {}, {}});
  if (HasTag(kSaneTagXResolution))
    StoreValue(kSaneTagXResolution, Value{{Resolution(true)}, {}, {}});
  if (HasTag(kSaneTagYResolution))
    StoreValue(kSaneTagYResolution, Value{{Resolution(false)}, {}, {}});
  if (HasTag(kSaneTagScanArea)) {
    // Edges that cannot be read stay 0.
    std::array<int64_t, 4> edge{};
    const char* names[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                            SANE_NAME_SCAN_BR_Y};
    for (int i = 0; i < 4; ++i) {
      const Option* o = FindOption(names[i]);
      std::optional<Value> v = OptionValue(names[i]);
      if (o == nullptr || !v) continue;
      if (o->descriptor.type == SANE_TYPE_FIXED && o->descriptor.unit == SANE_UNIT_MM &&
          !v->rationals.empty()) {
        edge[static_cast<size_t>(i)] = MillimetresToMils(RationalToFixed(v->rationals[0]));
      } else if (o->descriptor.unit == SANE_UNIT_PIXEL) {
        edge[static_cast<size_t>(i)] = PixelsToMils(NumberOf(*v), Resolution(i % 2 == 0));
      } else {
        edge[static_cast<size_t>(i)] = NumberOf(*v);
      }
    }
    // The reverse of ApplyArea: corners 1000, 500 and 3000, 3500 give {1000, 500, 2000, 3000}. A
    // far edge that is missing or before the near one gives an extent of 0, not a negative one.
    StoreValue(kSaneTagScanArea, Value{{edge[0], edge[1], std::max<int64_t>(0, edge[2] - edge[0]),
                                        std::max<int64_t>(0, edge[3] - edge[1])},
                                       {},
                                       {}});
  }
  // AddSourceTags adds Feeder and Duplex together, so one check covers both.
  if (HasTag(kSaneTagFeeder)) {
    SourceKind source = CurrentSource();
    StoreValue(kSaneTagFeeder, Value{{source == SourceKind::kFlatbed ? 1 : 0}, {}, {}});
    StoreValue(kSaneTagDuplex, Value{{source == SourceKind::kDuplex ? 1 : 0}, {}, {}});
  }
  syncing_ = false;
}

// After settings were restored: names in the settings that this device has no option for.
void SaneScanner::ReportMissingOptions() {
  // This has to run before Sync, which overwrites the same tag with this device's own option
  // names.
  std::string names = Text(kSaneTagSavedOptions);
  std::set<std::string> present;
  for (const Option& o : options_) present.insert(o.name);
  for (size_t start = 0; start < names.size();) {
    // The last name has no comma after it, so the end of the text serves instead. For "a,b" the
    // names are cut at 0 to 1 and 2 to 3, then start is 4 and the loop ends; an empty text never
    // enters it.
    size_t comma = std::min(names.find(',', start), names.size());
    std::string name = names.substr(start, comma - start);
    // A missing option is traced and nothing more: no setting changes and no error is returned.
    if (!name.empty() && present.count(name) == 0 && Runtime::Tracing()) {
      Runtime::Trace("the saved option " + name + " is not an option of " +
                     (device_.empty() ? std::string("the device") : device_) + "; skipped");
    }
    start = comma + 1;
  }
}

}  // namespace SaneDriver
