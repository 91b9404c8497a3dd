/*
 * Aligns words to frames in three steps: graphOf lays the phones out in a row, alignWords runs a
 * Viterbi search along that row, and stored back-pointers are walked from the last frame to the
 * first to read off the senones. The search keeps two score columns and a window of live phones,
 * so the work per frame follows the surviving paths and not the utterance's length. SenoneScorer
 * supplies the acoustic scores and computes only what is asked for, remembering results by frame
 * number. startFrame must therefore come before the first score of each frame.
 */
#include "platform/linux/adaptation/state_alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vantorel::linux_platform {
namespace {

// Marks a state that no path reaches. Adding a finite score leaves it at minus infinity, and the
// strict comparisons below never choose it over another unreachable one, so it needs no separate
// flag.
constexpr float kImpossible = -std::numeric_limits<float>::infinity();
// Paths further than this below the frame's best are dropped (natural log
// units; a frame scores about -60 to -100 in all).
constexpr float kBeam = 400.0f;
// A mixture whose densities all lie this far below the best one in its
// codebook adds nothing the search could tell apart.
constexpr double kLeastMixture = 1e-30;

// The phones of the words in a row, each an HMM, with an optional silence
// before, between and after the words.
struct Graph {
    // Parallel to `optional`: an index into both is the node number that the search uses.
    std::vector<int> phones;
    std::vector<bool> optional;
};

// Words of two phones and one phone give six nodes: silence, a, b, silence, c, silence, with nodes
// 0, 3 and 5 optional. The alternation matters to the search, which can step over one optional
// node at a time.
Graph graphOf(const AcousticModel& model, const std::vector<Pronunciation>& words) {
    Graph graph;
    const int silence = model.silencePhone();
    const auto addSilence = [&] {
        graph.phones.push_back(silence);
        graph.optional.push_back(true);
    };
    addSilence();
    for (std::size_t w = 0; w < words.size(); ++w) {
        const auto& word = words[w];
        for (std::size_t p = 0; p < word.size(); ++p) {
            const int base = word[p];
            int phone = base;
            // Fillers have no context-dependent variants here and go into the graph as their base
            // phone.
            if (!model.isFiller(base)) {
                // Across word edges the neighbours are the next words'
                // phones, as the decoder's search has them.
                const int left = p > 0 ? word[p - 1] : (w > 0 && !words[w - 1].empty() ? words[w - 1].back() : silence);
                const int right =
                    p + 1 < word.size() ? word[p + 1] : (w + 1 < words.size() && !words[w + 1].empty() ? words[w + 1].front() : silence);
                // The one-phone case is tested first because such a phone is also at p == 0 and
                // would otherwise be taken for the beginning of a longer word.
                const WordPosition position = word.size() == 1 ? WordPosition::single
                                              : p == 0         ? WordPosition::begin
                                              : p + 1 == word.size() ? WordPosition::end
                                                                     : WordPosition::internal;
                phone = model.phone(base, left, right, position);
            }
            graph.phones.push_back(phone);
            graph.optional.push_back(false);
        }
        addSilence();
    }
    return graph;
}

}  // namespace

// The stamps start at -1, as frame_ does, so a score asked for before startFrame would return the
// zero the cache was filled with. Frame numbers should start at 0 or above for the same reason.
SenoneScorer::SenoneScorer(const AcousticModel& model, const std::vector<float>& means)
    : model_(model),
      means_(means),
      codebookFrame_(static_cast<std::size_t>(model.codebooks()), -1),
      best_(static_cast<std::size_t>(model.codebooks() * model.streams())),
      relative_(static_cast<std::size_t>(model.codebooks() * model.streams() * model.densities())),
      senoneFrame_(static_cast<std::size_t>(model.senones()), -1),
      senoneScore_(static_cast<std::size_t>(model.senones())) {}

// Nothing is cleared: cached values go stale because their stamps no longer equal frame_. Going
// back to an earlier number would revive scores last computed under it. The features are not
// copied and must stay valid while the frame is being scored.
void SenoneScorer::startFrame(int frame, const float* features) {
    frame_ = frame;
    features_ = features;
}

// Within a stream the weighted densities are summed as likelihoods; across streams the logarithms
// add up. The codebook's best is taken out before the sum and added back after the logarithm.
float SenoneScorer::score(int senone) {
    auto& stamp = senoneFrame_[static_cast<std::size_t>(senone)];
    auto& score = senoneScore_[static_cast<std::size_t>(senone)];
    if (stamp == frame_) return score;
    stamp = frame_;
    const int codebook = model_.codebookOf(senone);
    computeCodebook(codebook);
    double total = 0;
    for (int f = 0; f < model_.streams(); ++f) {
        const std::uint8_t* levels = model_.mixtureLevels(senone, f);
        const float* relative = relativeOf(codebook, f);
        double sum = 0;
        for (int d = 0; d < model_.densities(); ++d) sum += model_.weightOfLevel(levels[d]) * relative[d];
        // The floor keeps the logarithm finite: a sum of 0 contributes about -69 and not minus
        // infinity, which would make the state unreachable.
        total += best_[static_cast<std::size_t>(codebook * model_.streams() + f)] + std::log(std::max(sum, kLeastMixture));
    }
    score = static_cast<float>(total);
    return score;
}

// Calling score first also makes sure that the codebook's relative likelihoods belong to this
// frame. The best value cancels out in the division, so they suffice: weights 0.5 and 0.5 with
// relatives 1 and 0.25 give 0.5 and 0.125, hence shares 0.8 and 0.2. A stream whose sum is 0 gets
// shares of 0.
double SenoneScorer::posteriors(int senone, std::vector<float>& shares) {
    const double total = score(senone);
    const int codebook = model_.codebookOf(senone);
    shares.resize(static_cast<std::size_t>(model_.streams() * model_.densities()));
    for (int f = 0; f < model_.streams(); ++f) {
        const std::uint8_t* levels = model_.mixtureLevels(senone, f);
        const float* relative = relativeOf(codebook, f);
        float* row = shares.data() + static_cast<std::size_t>(f * model_.densities());
        double sum = 0;
        for (int d = 0; d < model_.densities(); ++d) {
            row[d] = model_.weightOfLevel(levels[d]) * relative[d];
            sum += row[d];
        }
        const double scale = sum > 0 ? 1.0 / sum : 0.0;
        for (int d = 0; d < model_.densities(); ++d) row[d] = static_cast<float>(row[d] * scale);
    }
    return total;
}

// Ordered by codebook, then stream, then density: with 2 streams and 4 densities, codebook 3 and
// stream 1 start at (3 * 2 + 1) * 4 = 28.
float* SenoneScorer::relativeOf(int codebook, int stream) {
    return relative_.data() + static_cast<std::size_t>((codebook * model_.streams() + stream) * model_.densities());
}

// Each density's likelihood relative to the codebook's best, per stream.
void SenoneScorer::computeCodebook(int codebook) {
    // Senones that share a codebook reuse one computation per frame.
    auto& stamp = codebookFrame_[static_cast<std::size_t>(codebook)];
    if (stamp == frame_) return;
    stamp = frame_;
    for (int f = 0; f < model_.streams(); ++f) {
        const int length = model_.streamLength(f);
        const float* observed = features_ + model_.streamOffset(f);
        float* relative = relativeOf(codebook, f);
        float best = kImpossible;
        for (int d = 0; d < model_.densities(); ++d) {
            const float* mean = means_.data() + model_.gaussianOffset(codebook, f, d);
            const float* half = model_.halfPrecision(codebook, f, d);
            float distance = 0;
            for (int i = 0; i < length; ++i) {
                const float difference = observed[i] - mean[i];
                distance += difference * difference * half[i];
            }
            relative[d] = model_.logNormalizer(codebook, f, d) - distance;
            best = std::max(best, relative[d]);
        }
        // Subtracting the best first keeps the exponentials within float range: -300 and -302
        // become 1 and about 0.135, while exp(-300) itself would be 0.
        for (int d = 0; d < model_.densities(); ++d) relative[d] = std::exp(relative[d] - best);
        best_[static_cast<std::size_t>(codebook * model_.streams() + f)] = best;
    }
}

std::optional<StateAlignment> alignWords(const AcousticModel& model, const std::vector<Pronunciation>& words,
                                         const std::vector<float>& means, const float* features, int frames) {
    const Graph graph = graphOf(model, words);
    const int nodes = static_cast<int>(graph.phones.size());
    const int states = model.emittingStates();
    int required = 0;
    for (int h = 0; h < nodes; ++h) {
        if (!graph.optional[static_cast<std::size_t>(h)]) ++required;
    }
    // Each required phone takes at least one frame, so five of them cannot fit in four. This is
    // only a cheap first test: transitions that demand more frames are caught when no path reaches
    // the end.
    if (frames <= 0 || required == 0 || required > frames) return std::nullopt;

    const auto width = static_cast<std::size_t>(nodes * states);
    std::vector<float> current(width, kImpossible), next(width, kImpossible);
    // How each state was reached: from state `code` of the same phone, or,
    // for codes from `states` on, from exit state (code - states) % states
    // of the phone (code - states) / states + 1 places before.
    std::vector<std::uint8_t> from(static_cast<std::size_t>(frames) * width, 0);
    SenoneScorer scorer(model, means);

    // A path may begin in the leading silence or, leaving it out, in the first phone after it.
    const auto entersAt = [&](int h) { return h == 0 || (h == 1 && graph.optional[0]); };
    const auto emission = [&](int h, int state) {
        return scorer.score(model.senone(graph.phones[static_cast<std::size_t>(h)], state));
    };
    int low = 0, high = std::min(nodes - 1, 1);

    // Frame 0 can only be in a phone's first state, and no transition is charged for entering it.
    scorer.startFrame(0, features);
    for (int h = low; h <= high; ++h) {
        if (entersAt(h)) current[static_cast<std::size_t>(h * states)] = emission(h, 0);
    }
    for (int t = 1; t < frames; ++t) {
        scorer.startFrame(t, features + static_cast<std::size_t>(t) * static_cast<std::size_t>(model.featureLength()));
        std::uint8_t* reached = from.data() + static_cast<std::size_t>(t) * width;
        // One frame can move a path two phones on at most, past a single skipped silence: with the
        // window ending at 4, node 6 is the furthest reachable.
        const int lastNode = std::min(nodes - 1, high + 2);
        float best = kImpossible;
        int newLow = nodes, newHigh = -1;
        for (int h = low; h <= lastNode; ++h) {
            // Each row holds states + 1 values, the last being the exit from the phone. With 3
            // states, row i starts at i * 4 and its exit is in column 3.
            const float* arcs = model.logTransitions(graph.phones[static_cast<std::size_t>(h)]);
            for (int j = 0; j < states; ++j) {
                float score = kImpossible;
                std::uint8_t code = 0;
                // Only arcs from the same or an earlier state are tried, so a path never moves
                // backwards within a phone.
                for (int i = 0; i <= j; ++i) {
                    const float candidate = current[static_cast<std::size_t>(h * states + i)] + arcs[i * (states + 1) + j];
                    if (candidate > score) {
                        score = candidate;
                        code = static_cast<std::uint8_t>(i);
                    }
                }
                if (j == 0) {
                    // Entered from the exit of the phone before, or of the
                    // one before an optional silence that was left out.
                    for (int back = 1; back <= 2 && h - back >= 0; ++back) {
                        // Only an optional phone may be stepped over; this is what keeps every
                        // required phone on the path.
                        if (back == 2 && !graph.optional[static_cast<std::size_t>(h - 1)]) break;
                        const int before = h - back;
                        const float* beforeArcs = model.logTransitions(graph.phones[static_cast<std::size_t>(before)]);
                        for (int i = 0; i < states; ++i) {
                            const float candidate =
                                current[static_cast<std::size_t>(before * states + i)] + beforeArcs[i * (states + 1) + states];
                            if (candidate > score) {
                                score = candidate;
                                // With 3 states, codes 0 to 2 stay in the phone, 3 to 5 come from
                                // one phone before and 6 to 8 from two before. The largest code is
                                // 3 * states - 1, which must fit in a byte.
                                code = static_cast<std::uint8_t>(states + (back - 1) * states + i);
                            }
                        }
                    }
                }
                // Leaving here also avoids scoring senones that no path needs in this frame.
                if (score == kImpossible) {
                    next[static_cast<std::size_t>(h * states + j)] = kImpossible;
                    continue;
                }
                score += emission(h, j);
                next[static_cast<std::size_t>(h * states + j)] = score;
                reached[h * states + j] = code;
                best = std::max(best, score);
            }
        }
        // Prune, and keep the window of phones still alive.
        for (int h = low; h <= lastNode; ++h) {
            for (int j = 0; j < states; ++j) {
                float& score = next[static_cast<std::size_t>(h * states + j)];
                // The frame's best is known only once all states are done, hence the second pass.
                // With a best of -5000, a score of -5401 is dropped and -5400 is kept.
                if (score < best - kBeam) score = kImpossible;
                if (score != kImpossible) {
                    newLow = std::min(newLow, h);
                    newHigh = std::max(newHigh, h);
                }
            }
        }
        // This buffer receives the next frame's scores. Old values left in phones below the window
        // would be picked up later by the look back over two phones.
        for (int h = low; h <= lastNode; ++h) {
            for (int j = 0; j < states; ++j) current[static_cast<std::size_t>(h * states + j)] = kImpossible;
        }
        // The frame's best always survives the beam, so an empty window means that no state could
        // be reached.
        if (newHigh < 0) return std::nullopt;
        std::swap(current, next);
        low = newLow;
        high = newHigh;
    }

    // The path ends leaving the last phone, or the last word's when the
    // final silence is left out.
    float bestEnd = kImpossible;
    int endNode = -1, endState = -1;
    for (int back = 0; back <= 1 && nodes - 1 - back >= 0; ++back) {
        if (back == 1 && !graph.optional[static_cast<std::size_t>(nodes - 1)]) break;
        const int h = nodes - 1 - back;
        const float* arcs = model.logTransitions(graph.phones[static_cast<std::size_t>(h)]);
        for (int i = 0; i < states; ++i) {
            const float candidate = current[static_cast<std::size_t>(h * states + i)] + arcs[i * (states + 1) + states];
            if (candidate > bestEnd) {
                bestEnd = candidate;
                endNode = h;
                endState = i;
            }
        }
    }
    // Paths still in the middle of the words end up here too, since only exits from the last nodes
    // were considered.
    if (endNode < 0 || bestEnd == kImpossible) return std::nullopt;
    // Every required phone must lie on the path: the search cannot skip
    // them, and an optional silence is the only phone it may leave out.

    StateAlignment alignment;
    alignment.logLikelihood = bestEnd;
    alignment.senones.resize(static_cast<std::size_t>(frames));
    int h = endNode, state = endState;
    // The entry for frame t says where the path was at t - 1. Frame 0 has no predecessor and its
    // row is never filled, so the walk stops before reading it.
    for (int t = frames - 1; t >= 0; --t) {
        alignment.senones[static_cast<std::size_t>(t)] = model.senone(graph.phones[static_cast<std::size_t>(h)], state);
        if (t == 0) break;
        const std::uint8_t code = from[static_cast<std::size_t>(t) * width + static_cast<std::size_t>(h * states + state)];
        if (code < states) {
            state = code;
        } else {
            // With 3 states, code 7 gives (7 - 3) / 3 + 1 = 2 phones back and state (7 - 3) % 3 =
            // 1.
            const int back = (code - states) / states + 1;
            state = (code - states) % states;
            h -= back;
        }
    }
    return alignment;
}

}  // namespace vantorel::linux_platform
