/*
 * Estimates and applies a linear transform (matrix and bias per feature stream) that moves an
 * acoustic model's Gaussian means towards the speech heard, by maximum likelihood linear
 * regression. MllrStatistics::add condenses aligned frames into one small set of linear equations
 * per output dimension; sets can be merged, scaled, and flattened to numbers and back. solve adds
 * a prior that pulls towards the identity and returns a MeanTransform, which apply turns into new
 * means and engineText into text. The equations are stored as upper triangles only, a rule that
 * add, solve, values and fromValues all depend on.
 */
#include "platform/linux/adaptation/mean_transform.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vantorel::linux_platform {
namespace {

// Densities with a smaller share of a frame are left out of the statistics:
// they change nothing that can be measured and cost most of the time.
constexpr float kLeastShare = 1e-4f;

void appendNumber(std::string& out, double value) {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    out.append(buffer, written.ptr);
}

// Solves a x = b for a symmetric positive definite a (n x n, full) by
// Cholesky; false when it is not.
bool solveSymmetric(std::vector<double> a, std::vector<double> b, std::size_t n, std::vector<double>& x) {
    // Factors a into L times its transpose, writing L over the lower triangle; the upper one is
    // never read. For a = (4 2; 2 3) and b = (8, 8), L is (2 0; 1 1.414), the forward pass gives
    // (4, 2.83) and the backward pass x = (1, 2).
    for (std::size_t j = 0; j < n; ++j) {
        double diagonal = a[j * n + j];
        for (std::size_t k = 0; k < j; ++k) diagonal -= a[j * n + k] * a[j * n + k];
        // a[j * n + j] is still the original entry here, so the pivot is judged against its own
        // scale: losing about twelve digits to cancellation counts as singular. Both tests are
        // negated so that a NaN fails them too.
        if (!(diagonal > 1e-12 * std::fabs(a[j * n + j])) || !(diagonal > 0)) return false;
        const double root = std::sqrt(diagonal);
        a[j * n + j] = root;
        for (std::size_t i = j + 1; i < n; ++i) {
            double value = a[i * n + j];
            for (std::size_t k = 0; k < j; ++k) value -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = value / root;
        }
    }
    // Forward substitution with L, in place: b[k] for k < i already holds solved values.
    for (std::size_t i = 0; i < n; ++i) {
        double value = b[i];
        for (std::size_t k = 0; k < i; ++k) value -= a[i * n + k] * b[k];
        b[i] = value / a[i * n + i];
    }
    x.assign(n, 0.0);
    // Backward substitution with the transpose of L, hence a[k * n + i] with the indices swapped.
    // The decrement sits in the condition because i is unsigned and could not go below zero to end
    // the loop.
    for (std::size_t i = n; i-- > 0;) {
        double value = b[i];
        for (std::size_t k = i + 1; k < n; ++k) value -= a[k * n + i] * x[k];
        x[i] = value / a[i * n + i];
    }
    for (double value : x) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

}  // namespace

MeanTransform MeanTransform::identity(const AcousticModel& model) {
    MeanTransform transform;
    for (int f = 0; f < model.streams(); ++f) {
        const auto n = static_cast<std::size_t>(model.streamLength(f));
        std::vector<double> matrix(n * n, 0.0);
        for (std::size_t i = 0; i < n; ++i) matrix[i * n + i] = 1.0;
        transform.matrices.push_back(std::move(matrix));
        transform.biases.emplace_back(n, 0.0);
    }
    return transform;
}

// apply indexes matrices and biases by the model's shape without checking, so a transform that may
// come from another model has to pass this first.
bool MeanTransform::fits(const AcousticModel& model) const {
    if (matrices.size() != static_cast<std::size_t>(model.streams()) || biases.size() != matrices.size()) return false;
    for (int f = 0; f < model.streams(); ++f) {
        const auto n = static_cast<std::size_t>(model.streamLength(f));
        if (matrices[static_cast<std::size_t>(f)].size() != n * n || biases[static_cast<std::size_t>(f)].size() != n)
            return false;
    }
    return true;
}

std::vector<float> MeanTransform::apply(const AcousticModel& model) const {
    std::vector<float> means = model.means();
    for (int c = 0; c < model.codebooks(); ++c) {
        for (int f = 0; f < model.streams(); ++f) {
            const auto n = static_cast<std::size_t>(model.streamLength(f));
            const auto& matrix = matrices[static_cast<std::size_t>(f)];
            const auto& bias = biases[static_cast<std::size_t>(f)];
            for (int d = 0; d < model.densities(); ++d) {
                // Read from the model and not from the copy being written: each output value needs
                // all the original coordinates, including those already replaced in the copy.
                const float* original = model.mean(c, f, d);
                float* transformed = means.data() + model.gaussianOffset(c, f, d);
                for (std::size_t i = 0; i < n; ++i) {
                    double value = bias[i];
                    for (std::size_t j = 0; j < n; ++j) value += matrix[i * n + j] * original[j];
                    transformed[i] = static_cast<float>(value);
                }
            }
        }
    }
    return means;
}

// For one stream of length 2 and the identity, the lines are "1", "1", "2", "1 0 ", "0 1 ", "0 0 "
// and "1 1 ": the stream count comes second, then for each stream its length, matrix rows, bias
// and a row of ones.
std::string MeanTransform::engineText() const {
    std::string text = "1\n" + std::to_string(matrices.size()) + "\n";
    for (std::size_t f = 0; f < matrices.size(); ++f) {
        const std::size_t n = biases[f].size();
        text += std::to_string(n) + "\n";
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                appendNumber(text, matrices[f][i * n + j]);
                text += ' ';
            }
            text += '\n';
        }
        for (std::size_t i = 0; i < n; ++i) {
            appendNumber(text, biases[f][i]);
            text += ' ';
        }
        text += '\n';
        // Nothing learnt goes in this row: it is a fixed 1 per dimension, unlike the matrix and
        // bias above it.
        for (std::size_t i = 0; i < n; ++i) text += "1 ";
        text += '\n';
    }
    return text;
}

MllrStatistics::MllrStatistics(const AcousticModel& model) {
    for (int f = 0; f < model.streams(); ++f) {
        // One more than the stream's length, to make room for the bias. A stream of length 3 gets
        // 3 rows, each with a 4 x 4 matrix g and a vector k of 4.
        const auto n = static_cast<std::size_t>(model.streamLength(f)) + 1;
        rows_.emplace_back(n - 1, Row{std::vector<double>(n * n, 0.0), std::vector<double>(n, 0.0)});
    }
}

bool MllrStatistics::fits(const AcousticModel& model) const {
    if (rows_.size() != static_cast<std::size_t>(model.streams())) return false;
    for (int f = 0; f < model.streams(); ++f) {
        if (rows_[static_cast<std::size_t>(f)].size() != static_cast<std::size_t>(model.streamLength(f))) return false;
    }
    return true;
}

void MllrStatistics::add(const AcousticModel& model, const std::vector<float>& scoringMeans, const float* features,
                         const StateAlignment& alignment) {
    // Statistics shaped for another model cannot be added to, so they are dropped and counting
    // starts again from zero.
    if (!fits(model)) *this = MllrStatistics(model);
    // First each density's occupancy and weighted sum of frames, then the
    // statistics from those: far fewer densities than frames times densities.
    const std::size_t length = static_cast<std::size_t>(model.featureLength());
    // The widest stream sets one common stride in sums, so a density's place is simply its index
    // times widest; narrower streams leave the tail at zero.
    std::size_t widest = 0;
    for (int f = 0; f < model.streams(); ++f) widest = std::max(widest, static_cast<std::size_t>(model.streamLength(f)));
    const std::size_t perCodebook = static_cast<std::size_t>(model.streams() * model.densities());
    std::vector<double> occupancy(static_cast<std::size_t>(model.codebooks()) * perCodebook, 0.0);
    std::vector<double> sums(static_cast<std::size_t>(model.codebooks()) * perCodebook * widest, 0.0);
    // The shares are judged with scoringMeans, while the equations below use the model's own
    // means. The solved transform therefore always starts from the original means, as apply does,
    // whatever means the scoring used.
    SenoneScorer scorer(model, scoringMeans);
    std::vector<float> shares;
    for (int t = 0; t < alignment.frames(); ++t) {
        const float* frame = features + static_cast<std::size_t>(t) * length;
        const int senone = alignment.senones[static_cast<std::size_t>(t)];
        const int codebook = model.codebookOf(senone);
        scorer.startFrame(t, frame);
        scorer.posteriors(senone, shares);
        for (int f = 0; f < model.streams(); ++f) {
            const float* observed = frame + model.streamOffset(f);
            for (int d = 0; d < model.densities(); ++d) {
                const float share = shares[static_cast<std::size_t>(f * model.densities() + d)];
                if (share < kLeastShare) continue;
                // Flat index over codebook, stream and density. With 2 streams of 8 densities
                // perCodebook is 16, so codebook 3, stream 1, density 2 lands at 3 * 16 + 1 * 8 +
                // 2 = 58.
                const std::size_t gaussian =
                    static_cast<std::size_t>(codebook) * perCodebook + static_cast<std::size_t>(f * model.densities() + d);
                occupancy[gaussian] += share;
                double* sum = sums.data() + gaussian * widest;
                for (int i = 0; i < model.streamLength(f); ++i) sum[i] += share * observed[i];
            }
        }
    }
    for (int c = 0; c < model.codebooks(); ++c) {
        for (int f = 0; f < model.streams(); ++f) {
            const auto n = static_cast<std::size_t>(model.streamLength(f));
            auto& rows = rows_[static_cast<std::size_t>(f)];
            std::vector<double> extended(n + 1);
            for (int d = 0; d < model.densities(); ++d) {
                const std::size_t gaussian =
                    static_cast<std::size_t>(c) * perCodebook + static_cast<std::size_t>(f * model.densities() + d);
                const double gamma = occupancy[gaussian];
                if (gamma <= 0) continue;
                const float* mean = model.mean(c, f, d);
                const float* half = model.halfPrecision(c, f, d);
                for (std::size_t j = 0; j < n; ++j) extended[j] = mean[j];
                // The constant 1 after the mean lets the bias be solved as one more matrix column.
                extended[n] = 1.0;
                const double* sum = sums.data() + gaussian * widest;
                for (std::size_t i = 0; i < n; ++i) {
                    const double precision = 2.0 * half[i];
                    auto& row = rows[i];
                    const double weight = gamma * precision;
                    // Adds this density to the equations g x = k of dimension i. k takes no gamma,
                    // since sum already carries the shares. With length 1, mean 3, gamma 2,
                    // precision 0.5 and sum 8, extended is (3, 1), the upper triangle of g gains
                    // 9, 3, 1 and k gains 12, 4.
                    for (std::size_t a = 0; a <= n; ++a) {
                        const double scaled = weight * extended[a];
                        double* g = row.g.data() + a * (n + 1);
                        for (std::size_t b = a; b <= n; ++b) g[b] += scaled * extended[b];
                        row.k[a] += precision * sum[i] * extended[a];
                    }
                }
            }
        }
    }
    frames_ += alignment.frames();
}

void MllrStatistics::add(const MllrStatistics& other) {
    if (other.empty()) return;
    // An empty set of another shape takes over the other's shape and numbers; a set that already
    // holds data ignores a different stream count.
    if (empty() && rows_.size() != other.rows_.size()) {
        *this = other;
        return;
    }
    if (rows_.size() != other.rows_.size()) return;
    for (std::size_t f = 0; f < rows_.size(); ++f) {
        if (rows_[f].size() != other.rows_[f].size()) return;
        for (std::size_t i = 0; i < rows_[f].size(); ++i) {
            for (std::size_t j = 0; j < rows_[f][i].g.size(); ++j) rows_[f][i].g[j] += other.rows_[f][i].g[j];
            for (std::size_t j = 0; j < rows_[f][i].k.size(); ++j) rows_[f][i].k[j] += other.rows_[f][i].k[j];
        }
    }
    frames_ += other.frames_;
}

// Fades old evidence. g, k and the frame count shrink alike, so without a prior the solution would
// stay the same; what changes is the weight against the prior in solve and against statistics
// added later.
void MllrStatistics::scale(double factor) {
    for (auto& stream : rows_) {
        for (auto& row : stream) {
            for (double& value : row.g) value *= factor;
            for (double& value : row.k) value *= factor;
        }
    }
    frames_ *= factor;
}

MeanTransform MllrStatistics::solve(const AcousticModel& model, double priorFrames) const {
    MeanTransform transform = MeanTransform::identity(model);
    if (empty() || !fits(model)) return transform;
    // The prior's size relative to the evidence: 500 prior frames against 1000 heard give 0.5, and
    // 1 once the statistics are scaled by half.
    const double prior = priorFrames / frames_;
    for (int f = 0; f < model.streams(); ++f) {
        const auto n = static_cast<std::size_t>(model.streamLength(f));
        for (std::size_t i = 0; i < n; ++i) {
            const auto& row = rows_[static_cast<std::size_t>(f)][i];
            std::vector<double> g(row.g.size());
            for (std::size_t a = 0; a <= n; ++a) {
                // Fills both halves from the stored upper triangle, because solveSymmetric reads
                // the lower one.
                for (std::size_t b = a; b <= n; ++b) g[a * (n + 1) + b] = g[b * (n + 1) + a] = row.g[a * (n + 1) + b];
            }
            std::vector<double> k = row.k;
            // The prior: as many frames again as `priorFrames`, all of them
            // explained by the row of the identity.
            for (std::size_t a = 0; a <= n; ++a) {
                // Taken from the diagonal before it grows, so the prior follows each coefficient's
                // own scale. Take g = (9 3; 3 1), k = (12, 4) and prior 1: g becomes (18 3; 3 2)
                // and k (21, 4), giving factor 1.111 and bias 0.333. The mean 3 moves to 3.667,
                // between itself and the observed 4.
                const double weight = prior * g[a * (n + 1) + a];
                g[a * (n + 1) + a] += weight;
                if (a == i) k[a] += weight;
            }
            std::vector<double> solved;
            // A row that cannot be solved keeps the identity it started with, and the other rows
            // are still used.
            if (!solveSymmetric(g, k, n + 1, solved)) continue;
            for (std::size_t j = 0; j < n; ++j) transform.matrices[static_cast<std::size_t>(f)][i * n + j] = solved[j];
            transform.biases[static_cast<std::size_t>(f)][i] = solved[n];
        }
    }
    return transform;
}

std::size_t MllrStatistics::valueCount(const AcousticModel& model) {
    std::size_t count = 0;
    for (int f = 0; f < model.streams(); ++f) {
        const auto n = static_cast<std::size_t>(model.streamLength(f)) + 1;
        // Each row stores the upper triangle of g and all of k. A stream of length 2 has n = 3, so
        // 2 rows of 6 + 3 values, 18 in all.
        count += (n - 1) * (n * (n + 1) / 2 + n);
    }
    return count;
}

// The order is stream, row, upper triangle of g by rows, then k; fromValues reads it back in
// exactly this order. The frame count is not among the values, so it has to be kept beside them.
std::vector<double> MllrStatistics::values() const {
    std::vector<double> out;
    for (const auto& stream : rows_) {
        for (const auto& row : stream) {
            const std::size_t n = row.k.size();
            for (std::size_t a = 0; a < n; ++a) {
                for (std::size_t b = a; b < n; ++b) out.push_back(row.g[a * n + b]);
            }
            out.insert(out.end(), row.k.begin(), row.k.end());
        }
    }
    return out;
}

std::optional<MllrStatistics> MllrStatistics::fromValues(const AcousticModel& model, double frames,
                                                         const std::vector<double>& values) {
    // The exact count keeps every values[at++] below in range. The negated comparison refuses a
    // NaN frame count as well as a negative one.
    if (values.size() != valueCount(model) || !(frames >= 0)) return std::nullopt;
    MllrStatistics statistics(model);
    std::size_t at = 0;
    for (auto& stream : statistics.rows_) {
        for (auto& row : stream) {
            const std::size_t n = row.k.size();
            for (std::size_t a = 0; a < n; ++a) {
                for (std::size_t b = a; b < n; ++b) row.g[a * n + b] = values[at++];
            }
            for (std::size_t a = 0; a < n; ++a) row.k[a] = values[at++];
        }
    }
    statistics.frames_ = frames;
    return statistics;
}

}  // namespace vantorel::linux_platform
