#include "frame/deinterleave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/deinterleave_forms.h"
#include "frame/layout.h"
#include "reference.h"

namespace frame::forms {

// Named in the test list and in failures by its name rather than its bytes.
inline void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

}  // namespace frame::forms

namespace {

using frame::bytes;
using frame::forms::Form;
using Bytes = std::vector<std::uint8_t>;

// A form, or with none the entry point, which picks one.
struct Split {
  const char* name;
  const Form* form;
};
void PrintTo(const Split& split, std::ostream* out) { *out << split.name; }

TEST(FrameLayout, DerivesEverySizeAndOffsetFromTheGeometry) {
  EXPECT_EQ(frame::luma_size, 786'432);
  EXPECT_EQ(frame::chroma_block_size, 393'216);
  EXPECT_EQ(frame::frame_size, 1'179'648);
  EXPECT_EQ(frame::first_chroma_plane_offset, 786'432);
  EXPECT_EQ(frame::second_chroma_plane_offset, 983'040);
}

// Each buffer sits between two guard zones of random bytes, so a write one
// byte past either end of either buffer shows even without a sanitizer. It
// starts as aligned as the allocator makes it, or `shift` bytes past that.
class Guarded {
 public:
  explicit Guarded(std::size_t size, std::size_t shift = 0)
      : lead_(guard + shift), bytes_(lead_ + size + guard) {
    std::mt19937 random(static_cast<unsigned>(size));
    for (auto& b : bytes_) b = static_cast<std::uint8_t>(random());
    canaries_ = bytes_;
  }
  std::span<std::uint8_t> inside() { return std::span(bytes_).subspan(lead_, bytes_.size() - lead_ - guard); }
  bool guards_intact() const {
    return std::equal(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(lead_),
                      canaries_.begin()) &&
           std::equal(bytes_.end() - guard, bytes_.end(), canaries_.end() - guard);
  }

 private:
  static constexpr std::ptrdiff_t guard = 64;
  std::size_t lead_;
  Bytes bytes_;
  Bytes canaries_;
};

bool runs_here(const Form& form) { return form.runs_here == nullptr || form.runs_here(); }
std::string lacks(const Form& form) {
  return std::string("this processor does not report the instructions the ") + form.name + " form needs";
}

// Every form this build has, and the entry point that picks one of them: each
// case below runs on each, but a form the processor lacks is skipped.
std::vector<Split> every_split() {
  std::vector<Split> splits;
  for (const Form& form : frame::forms::available) splits.push_back({form.name, &form});
  splits.push_back({"deinterleave_chroma", nullptr});
  return splits;
}

class DeinterleaveChroma : public testing::TestWithParam<Split> {
 protected:
  Guarded guarded_staging{bytes(frame::chroma_block_size)};
  Guarded guarded_frame{bytes(frame::frame_size)};
  std::span<std::uint8_t> staging = guarded_staging.inside();
  std::span<std::uint8_t> frame_buffer = guarded_frame.inside();

  void SetUp() override {
    const Form* form = GetParam().form;
    if (form != nullptr && !runs_here(*form)) GTEST_SKIP() << lacks(*form);
    // Luma and chroma planes start with different fillers, so a stray or a
    // missing write both show.
    std::fill(staging.begin(), staging.end(), std::uint8_t{0x00});
    std::fill(frame_buffer.begin(), frame_buffer.end(), std::uint8_t{0xEE});
    std::fill_n(frame_buffer.begin(), frame::luma_size, std::uint8_t{0x5A});
  }
  void TearDown() override {
    EXPECT_TRUE(guarded_staging.guards_intact()) << "written outside the staging buffer";
    EXPECT_TRUE(guarded_frame.guards_intact()) << "written outside the frame buffer";
  }

  void run() { run(staging, frame_buffer); }
  void run(std::span<std::uint8_t> pairs, std::span<std::uint8_t> planes) {
    const frame::forms::Staging whole_staging(pairs);
    const frame::forms::Frame whole_frame(planes);
    if (GetParam().form == nullptr) {
      frame::deinterleave_chroma(whole_staging, whole_frame);
    } else {
      frame::forms::split(*GetParam().form, whole_staging, whole_frame);
    }
  }

  // Random bytes in both buffers, `rounds` times over: the split must leave
  // the frame as the byte walk does, and the staging as it was.
  void expect_byte_walk(std::span<std::uint8_t> pairs, std::span<std::uint8_t> planes, int rounds) {
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < rounds; ++round) {
      for (auto& b : pairs) b = static_cast<std::uint8_t>(byte(random));
      for (auto& b : planes) b = static_cast<std::uint8_t>(byte(random));
      const Bytes pairs_before(pairs.begin(), pairs.end());
      Bytes expected(planes.begin(), planes.end());
      reference::deinterleave_chroma(pairs.data(), expected.data());

      run(pairs, planes);

      ASSERT_TRUE(std::equal(planes.begin(), planes.end(), expected.begin()))
          << "round " << round << ": first difference at byte "
          << std::mismatch(planes.begin(), planes.end(), expected.begin()).first - planes.begin();
      ASSERT_TRUE(std::equal(pairs.begin(), pairs.end(), pairs_before.begin())) << "round " << round;
    }
  }
};

// Sixty-four numbered pairs: two steps of the widest form, so a sample put in
// the wrong place within a step (a pack within 128-bit halves left unordered)
// shows as the wrong number. The second bytes are above 127, where a signed
// pack would saturate.
TEST_P(DeinterleaveChroma, SendsFirstBytesToTheFirstPlaneAndSecondBytesToTheSecond) {
  constexpr int pairs = 64;
  for (int k = 0; k < pairs; ++k) {
    staging[bytes(2 * k)] = static_cast<std::uint8_t>(k);
    staging[bytes(2 * k + 1)] = static_cast<std::uint8_t>(0xFF - k);
  }
  run();
  for (int k = 0; k < pairs; ++k) {
    EXPECT_EQ(frame_buffer[bytes(frame::first_chroma_plane_offset + k)], k) << "pair " << k;
    EXPECT_EQ(frame_buffer[bytes(frame::second_chroma_plane_offset + k)], 0xFF - k) << "pair " << k;
  }
}

TEST_P(DeinterleaveChroma, FirstAndLastPairsLandOnThePlaneEdges) {
  staging.front() = 0xA1;
  staging[1] = 0xB1;
  staging[staging.size() - 2] = 0xA2;
  staging.back() = 0xB2;
  run();
  EXPECT_EQ(frame_buffer[786'432], 0xA1);
  EXPECT_EQ(frame_buffer[983'040], 0xB1);
  EXPECT_EQ(frame_buffer[983'039], 0xA2);
  EXPECT_EQ(frame_buffer[1'179'647], 0xB2);
}

TEST_P(DeinterleaveChroma, FillsBothPlanesFromAFlatBlock) {
  for (std::size_t k = 0; k < staging.size(); k += 2) {
    staging[k] = 0x80;
    staging[k + 1] = 0x90;
  }
  run();
  const auto first = frame_buffer.begin() + frame::first_chroma_plane_offset;
  const auto second = frame_buffer.begin() + frame::second_chroma_plane_offset;
  EXPECT_TRUE(std::all_of(first, second, [](std::uint8_t b) { return b == 0x80; }));
  EXPECT_TRUE(std::all_of(second, frame_buffer.end(), [](std::uint8_t b) { return b == 0x90; }));
}

TEST_P(DeinterleaveChroma, MatchesTheByteWalkAndTouchesNothingElse) {
  expect_byte_walk(staging, frame_buffer, 4);
}

// The tool's buffers are aligned, a caller's need not be: each buffer a few
// bytes off, alone and together. A form that takes alignment for granted
// faults here, or moves the wrong bytes.
TEST_P(DeinterleaveChroma, MatchesTheByteWalkAtAnyAlignment) {
  struct Shifts {
    std::size_t staging, frame;
  };
  for (const Shifts shifts : {Shifts{1, 0}, Shifts{0, 1}, Shifts{3, 2}}) {
    SCOPED_TRACE(testing::Message() << "staging " << shifts.staging << " and frame " << shifts.frame
                                    << " bytes past alignment");
    Guarded odd_staging(bytes(frame::chroma_block_size), shifts.staging);
    Guarded odd_frame(bytes(frame::frame_size), shifts.frame);
    expect_byte_walk(odd_staging.inside(), odd_frame.inside(), 1);
    EXPECT_TRUE(odd_staging.guards_intact()) << "written outside the staging buffer";
    EXPECT_TRUE(odd_frame.guards_intact()) << "written outside the frame buffer";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, DeinterleaveChroma, testing::ValuesIn(every_split()),
                         [](const testing::TestParamInfo<Split>& split) { return split.param.name; });

// The plane loop on runs of pairs that end anywhere in a step: the kernel
// takes the whole steps and the plain one the rest, each writing exactly its
// share, at any alignment of the three buffers.
class SplitPairs : public testing::TestWithParam<Form> {};

TEST_P(SplitPairs, SplitsRunsOfAnyLengthAsTheByteWalkDoes) {
  const Form& form = GetParam();
  if (!runs_here(form)) GTEST_SKIP() << lacks(form);
  const std::size_t step = form.step;
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, step - 1, step, step + 1, 5 * step - 1, 5 * step + step / 2}) {
    for (const std::size_t shift : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(testing::Message() << count << " pairs, buffers " << shift << " bytes past alignment");
      Guarded pairs(2 * count, shift);
      Guarded first(count, 2 * shift);
      Guarded second(count, 3 * shift);
      const Bytes pairs_before(pairs.inside().begin(), pairs.inside().end());

      frame::forms::split_pairs(form, pairs.inside().data(), first.inside().data(), second.inside().data(),
                                count);

      for (std::size_t m = 0; m < count; ++m) {
        ASSERT_EQ(first.inside()[m], pairs_before[2 * m]) << "first plane, pair " << m;
        ASSERT_EQ(second.inside()[m], pairs_before[2 * m + 1]) << "second plane, pair " << m;
      }
      EXPECT_TRUE(std::equal(pairs_before.begin(), pairs_before.end(), pairs.inside().begin()));
      EXPECT_TRUE(pairs.guards_intact() && first.guards_intact() && second.guards_intact())
          << "written outside a buffer";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, SplitPairs, testing::ValuesIn(frame::forms::available),
                         [](const testing::TestParamInfo<Form>& form) { return form.param.name; });

// The entry point's choice, where it asks the processor: the widest form
// this one runs, which the cases above then cover.
TEST(DeinterleaveChromaTakes, TheWidestFormThisProcessorRuns) {
  const Form* widest = nullptr;
  for (const Form& form : frame::forms::available) {
    if (runs_here(form)) widest = &form;
  }
  EXPECT_STREQ(frame::forms::widest_here().name, widest->name);
}

}  // namespace

// deinterleave_test --list-forms: every form this build has, plainest first,
// one a line with how it is chosen: "promised" by the build's target, or
// "asked" of the processor at run time; and "taken" after the one
// deinterleave_chroma takes on this processor. The checks of a build read
// this list rather than frame/deinterleave_forms.h's preprocessor conditions.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list-forms") {
    for (const Form& form : frame::forms::available) {
      std::printf("%s %s%s\n", form.name, form.runs_here == nullptr ? "promised" : "asked",
                  &form == &frame::forms::widest_here() ? " taken" : "");
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
