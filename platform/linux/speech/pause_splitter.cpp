#include "platform/linux/speech/pause_splitter.h"

#include <algorithm>
#include <cmath>

namespace vantorel::linux_platform {
namespace {

// A quiet frame is close to the noise floor and well below the speech heard
// last: the first keeps the quieter parts of words out, the second a steady
// sound that the floor has come to follow.
constexpr double kQuietMarginDb = 12.0;
constexpr double kBelowPeakDb = 20.0;
// The floor follows a recording whose noise grows (2 dB a second) yet stays
// under continuous speech for many seconds; the peak of the speech heard
// last fades slowly enough (0.5 dB a second) to keep a long pause quiet.
constexpr double kFloorRiseDbPerFrame = 0.02;
constexpr double kPeakFallDbPerFrame = 0.005;

double frameEnergyDb(const std::int16_t* frame, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(frame[i]) * frame[i];
    return 10.0 * std::log10(sum / static_cast<double>(count) + 1.0);
}

}  // namespace

PauseSplitter::PauseSplitter(PauseSplitterSettings settings) : settings_(settings) {}

void PauseSplitter::append(const std::int16_t* samples, std::size_t count, std::vector<Piece>& pieces) {
    buffer_.insert(buffer_.end(), samples, samples + count);
    const std::size_t minPauseFrames = std::max<std::size_t>(1, settings_.minPauseSamples / kFrameSamples);
    const std::size_t maxPieceFrames = std::max<std::size_t>(1, settings_.maxPieceSamples / kFrameSamples);
    while ((quiet_.size() + 1) * kFrameSamples <= buffer_.size()) {
        analyseFrame(buffer_.data() + quiet_.size() * kFrameSamples);
        if (quietRun_ == minPauseFrames) {
            const std::size_t cut = quiet_.size() - quietRun_ + minPauseFrames / 2;
            if (cut * kFrameSamples >= settings_.minPieceSamples) {
                cutAt(cut, pieces);
                continue;
            }
        }
        if (quiet_.size() >= maxPieceFrames) cutAt(fallbackCut(), pieces);
    }
}

void PauseSplitter::finish(std::vector<Piece>& pieces) {
    if (buffer_.empty()) return;
    pieces.push_back(std::move(buffer_));
    buffer_.clear();
    quiet_.clear();
    quietRun_ = 0;
}

void PauseSplitter::analyseFrame(const std::int16_t* frame) {
    const double level = frameEnergyDb(frame, kFrameSamples);
    floor_ = levelsKnown_ ? std::min(level, floor_ + kFloorRiseDbPerFrame) : level;
    peak_ = levelsKnown_ ? std::max(level, peak_ - kPeakFallDbPerFrame) : level;
    levelsKnown_ = true;
    const bool quiet = level < floor_ + kQuietMarginDb && level < peak_ - kBelowPeakDb;
    quiet_.push_back(quiet);
    quietRun_ = quiet ? quietRun_ + 1 : 0;
}

// The middle of the longest quiet run whose middle leaves the piece at least
// its minimum length; the whole piece when there is none.
std::size_t PauseSplitter::fallbackCut() const {
    const std::size_t minPieceFrames = settings_.minPieceSamples / kFrameSamples;
    std::size_t best = quiet_.size(), bestLength = 0;
    for (std::size_t start = 0; start < quiet_.size();) {
        if (!quiet_[start]) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < quiet_.size() && quiet_[end]) ++end;
        const std::size_t middle = start + (end - start) / 2;
        if (middle >= minPieceFrames && middle > 0 && end - start >= bestLength) {
            best = middle;
            bestLength = end - start;
        }
        start = end;
    }
    return best;
}

void PauseSplitter::cutAt(std::size_t frame, std::vector<Piece>& pieces) {
    const auto samples = static_cast<std::ptrdiff_t>(frame * kFrameSamples);
    pieces.emplace_back(buffer_.begin(), buffer_.begin() + samples);
    buffer_.erase(buffer_.begin(), buffer_.begin() + samples);
    quiet_.erase(quiet_.begin(), quiet_.begin() + static_cast<std::ptrdiff_t>(frame));
    quietRun_ = std::min(quietRun_, quiet_.size());
}

}  // namespace vantorel::linux_platform
