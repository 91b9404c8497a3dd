/*
 * Loads a PocketSphinx acoustic model folder into memory and answers lookups of phones, senones,
 * Gaussians, weights and transitions. Each file is read whole, then parsed through a
 * bounds-checked cursor, and any mismatch rejects the entire model. The definition is parsed
 * first, because its counts are what the later files are checked against; the Gaussians come
 * before the mixture weights for the same reason. Indices stored in the definition are validated
 * while loading, which lets the lookups index the tables without checks of their own.
 */
#include "platform/linux/adaptation/acoustic_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;

// Far above the model's files (the largest, mdef, is 3 MB).
constexpr std::size_t kMostFileBytes = 64u << 20;
constexpr std::uint32_t kDefinitionMagic = 0x46444d42;  // "BMDF", little-endian
// Read in the machine's own order: a file written in the opposite order yields 0x44332211, fails
// the comparison and is refused, not swapped.
constexpr std::uint32_t kParameterMagic = 0x11223344;
// The decoder's defaults for what it floors.
constexpr float kVarianceFloor = 1e-4f;
constexpr float kTransitionFloor = 1e-4f;
// The sendump holds each weight as -log base 1.0001 of it, shifted right by
// 10 bits.
const double kWeightStep = 1024.0 * std::log(1.0001);

std::optional<std::vector<char>> readWhole(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
    // below then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::vector<char> bytes;
    struct stat info {};
    bool complete = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::size_t>(info.st_size) <= kMostFileBytes) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            // A read may deliver fewer bytes than asked, so it repeats until the buffer is full.
            // If the file shrinks meanwhile, read gives 0, the loop ends early and the result is
            // none.
            const auto count = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            got += static_cast<std::size_t>(count);
        }
        complete = got == bytes.size();
    }
    ::close(fd);
    if (!complete) return std::nullopt;
    return bytes;
}

// Reads little-endian values from a byte buffer, failing once past its end.
class Reader {
public:
    // Keeps a reference, not a copy: the byte vector must outlive the reader and must not be
    // resized while it is in use.
    explicit Reader(const std::vector<char>& bytes) : bytes_(bytes) {}

    template <typename T>
    bool read(T& value) {
        // `at_` never passes the end, so the subtraction cannot wrap. The value is copied with
        // memcpy because its position in the buffer may not be aligned for T.
        if (failed_ || bytes_.size() - at_ < sizeof(T)) return fail();
        std::memcpy(&value, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    template <typename T>
    bool read(std::vector<T>& values, std::size_t count) {
        // Dividing what is left, instead of multiplying `count`, keeps a huge count from
        // overflowing and slipping past the test. The vector is resized only after the test, so a
        // bad count allocates nothing.
        if (failed_ || count > (bytes_.size() - at_) / sizeof(T)) return fail();
        values.resize(count);
        if (count > 0) std::memcpy(values.data(), bytes_.data() + at_, count * sizeof(T));
        at_ += count * sizeof(T);
        return true;
    }
    bool skip(std::size_t count) {
        if (failed_ || bytes_.size() - at_ < count) return fail();
        at_ += count;
        return true;
    }
    std::size_t at() const { return at_; }
    std::size_t left() const { return bytes_.size() - at_; }
    const char* here() const { return bytes_.data() + at_; }

private:
    bool fail() {
        // Failure is permanent: every later read or skip fails too, even one that would fit.
        failed_ = true;
        return false;
    }
    const std::vector<char>& bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// The text header of the trainer's parameter files ("s3", name-value lines,
// "endhdr") and the byte-order mark after it; true when the data that follows
// is in this machine's order.
bool skipParameterHeader(Reader& reader) {
    const char* start = reader.here();
    // The end of the header is looked for only in the first 4096 bytes; a longer header is
    // refused.
    const std::string_view text(start, std::min<std::size_t>(reader.left(), 4096));
    if (text.substr(0, 3) != "s3\n") return false;
    const auto end = text.find("endhdr\n");
    if (end == std::string_view::npos) return false;
    std::uint32_t magic = 0;
    // The 7 is the length of "endhdr" and its line feed, which puts the cursor on the byte-order
    // mark.
    return reader.skip(end + 7) && reader.read(magic) && magic == kParameterMagic;
}

// A codebook file: codebooks, streams, densities, stream lengths, the count
// of values, then the values.
struct GaussianFile {
    std::int32_t codebooks = 0, streams = 0, densities = 0;
    std::vector<std::int32_t> lengths;
    std::vector<float> values;
};

std::optional<GaussianFile> readGaussianFile(const fs::path& path) {
    const auto bytes = readWhole(path);
    if (!bytes) return std::nullopt;
    Reader reader(*bytes);
    GaussianFile file;
    std::int32_t count = 0;
    if (!skipParameterHeader(reader) || !reader.read(file.codebooks) || !reader.read(file.streams) ||
        !reader.read(file.densities))
        return std::nullopt;
    // These limits come before the stream count is used as a size, where a negative number would
    // become enormous. With stream lengths of at most 128 they also bound the product below to 256
    // * 1024 * 8 * 128 = 268435456, which `count` can hold.
    if (file.codebooks < 1 || file.codebooks > 256 || file.streams < 1 || file.streams > 8 || file.densities < 1 ||
        file.densities > 1024)
        return std::nullopt;
    if (!reader.read(file.lengths, static_cast<std::size_t>(file.streams)) || !reader.read(count)) return std::nullopt;
    std::int64_t total = 0;
    for (auto length : file.lengths) {
        if (length < 1 || length > 128) return std::nullopt;
        total += length;
    }
    // The stated count must follow from the shape: 2 codebooks, 4 densities and streams of 3 and 5
    // values need 2 * 4 * 8 = 64.
    if (count != static_cast<std::int64_t>(file.codebooks) * file.densities * total) return std::nullopt;
    if (!reader.read(file.values, static_cast<std::size_t>(count))) return std::nullopt;
    for (float value : file.values) {
        // A single NaN or infinity rejects the file, since it would spread into every score
        // computed from it.
        if (!std::isfinite(value)) return std::nullopt;
    }
    return file;
}

}  // namespace

std::shared_ptr<const AcousticModel> AcousticModel::load(const fs::path& folder) {
    std::shared_ptr<AcousticModel> model(new AcousticModel());
    // The order matters, and || keeps it: the weights are checked against the densities and
    // senones, the transitions against the matrices and states, all set by earlier steps. A model
    // that fails midway is dropped here and never reaches the caller.
    if (!model->readDefinition(folder / "mdef") || !model->readGaussians(folder / "means", folder / "variances") ||
        !model->readMixtureWeights(folder / "sendump") || !model->readTransitions(folder / "transition_matrices"))
        return nullptr;
    // One codebook per base phone, as the decoder's tied-mixture model has.
    if (model->codebooks_ != static_cast<int>(model->baseNames_.size())) return nullptr;
    return model;
}

bool AcousticModel::readDefinition(const fs::path& file) {
    const auto bytes = readWhole(file);
    if (!bytes) return false;
    Reader reader(*bytes);
    std::uint32_t magic = 0;
    std::int32_t version = 0, descriptionBytes = 0;
    if (!reader.read(magic) || magic != kDefinitionMagic || !reader.read(version) || version != 1 ||
        !reader.read(descriptionBytes) || descriptionBytes < 0 || !reader.skip(static_cast<std::size_t>(descriptionBytes)))
        return false;
    std::int32_t counts[10] = {};
    for (auto& count : counts) {
        if (!reader.read(count) || count < 0) return false;
    }
    // The header's counts, in file order. The binding is positional, so swapping two names would
    // silently swap their meaning.
    const auto [bases, phones, emitting, baseSenones, senones, matrices, sequences, contexts, treeNodes, silence] = counts;
    (void)baseSenones;
    // At least as many phones as bases are needed because the first `bases` entries of the phone
    // table are the base phones themselves; the filler flags and the codebook mapping below rely
    // on it.
    if (bases < 1 || bases > 255 || phones < bases || emitting < 1 || emitting > 8 || senones < 1 || senones > 65535 ||
        matrices < 1 || sequences < 1 || contexts != 3 || treeNodes < 1)
        return false;

    // The base phones' names, then padding to four bytes.
    const std::size_t namesStart = reader.at();
    for (int i = 0; i < bases; ++i) {
        const char* name = reader.here();
        const auto length = ::strnlen(name, std::min<std::size_t>(reader.left(), 64));
        // An empty name is refused, and so is one with no NUL within 64 bytes or before the end of
        // the data. The skip past the NUL therefore cannot fail.
        if (length == 0 || length >= std::min<std::size_t>(reader.left(), 64)) return false;
        baseNames_.emplace_back(name, length);
        reader.skip(length + 1);
    }
    const std::size_t namesBytes = reader.at() - namesStart;
    // Rounds up to a multiple of four: 10 bytes of names become 12, so 2 are skipped; 12 stay 12,
    // so none are.
    if (!reader.skip(((namesBytes + 3) & ~std::size_t{3}) - namesBytes)) return false;

    // The records are copied byte for byte from the file, so the structs must have exactly the
    // file's sizes; a field added to either breaks the loading.
    static_assert(sizeof(TreeNode) == 8 && sizeof(Phone) == 12);
    std::vector<char> raw;
    if (!reader.read(raw, static_cast<std::size_t>(treeNodes) * sizeof(TreeNode))) return false;
    tree_.resize(static_cast<std::size_t>(treeNodes));
    std::memcpy(tree_.data(), raw.data(), raw.size());
    if (!reader.read(raw, static_cast<std::size_t>(phones) * sizeof(Phone))) return false;
    phones_.resize(static_cast<std::size_t>(phones));
    std::memcpy(phones_.data(), raw.data(), raw.size());
    std::int32_t sequenceValues = 0;
    if (!reader.read(sequenceValues) || sequenceValues != sequences * emitting ||
        !reader.read(sequences_, static_cast<std::size_t>(sequenceValues)))
        return false;

    for (const auto& node : tree_) {
        // A leaf without a phone (-1) is a context the model has no triphone for.
        if (node.children < 0 || node.target < -1) return false;
        // For a leaf, `target` is a phone; for an inner node it is the index of the first child,
        // and the whole run must lie in the tree. With 10 nodes, target 7 and 3 children just
        // fits, while 4 children would not.
        if (node.children == 0 ? node.target >= phones : node.target < 0 || node.target + node.children > treeNodes)
            return false;
    }
    for (const auto& phone : phones_) {
        // senone() and logTransitions() index by these two fields without a check, so a bad one
        // has to be caught here.
        if (phone.sequence < 0 || phone.sequence >= sequences || phone.matrix < 0 || phone.matrix >= matrices)
            return false;
    }
    for (auto senone : sequences_) {
        if (senone >= senones) return false;
    }
    // Must be set before the codebook loop below, because senone() multiplies by emittingStates_.
    emittingStates_ = emitting;
    senones_ = senones;
    matrices_ = matrices;
    fillers_.resize(static_cast<std::size_t>(bases));
    for (int i = 0; i < bases; ++i) fillers_[static_cast<std::size_t>(i)] = phones_[static_cast<std::size_t>(i)].attributes[0] != 0;
    const auto silencePhone = basePhone("SIL");
    // The silence index in the header has to agree with the phone named "SIL"; contexts are
    // replaced by that index later.
    if (!silencePhone || *silencePhone != silence) return false;
    silence_ = silence;

    // Each senone's codebook is its base phone's, as the decoder maps them.
    senoneCodebook_.assign(static_cast<std::size_t>(senones), -1);
    for (int p = 0; p < phones; ++p) {
        // A base phone is its own base; any later phone names its base in the second attribute.
        const int base = p < bases ? p : phones_[static_cast<std::size_t>(p)].attributes[1];
        if (base >= bases) return false;
        for (int state = 0; state < emitting; ++state) {
            auto& codebook = senoneCodebook_[senone(p, state)];
            // The first phone to use a senone decides its codebook. Base phones come first in the
            // table, so they take precedence over triphones that share their senones.
            if (codebook == -1) codebook = base;
        }
    }
    for (auto& codebook : senoneCodebook_) {
        // Gives the entry a valid index, so that code walking all senones never meets -1.
        if (codebook < 0) codebook = 0;  // a senone no phone uses
    }
    return true;
}

bool AcousticModel::readGaussians(const fs::path& meansFile, const fs::path& variancesFile) {
    auto means = readGaussianFile(meansFile);
    auto variances = readGaussianFile(variancesFile);
    // One offset addresses both the means and the variances, so the two files must agree in every
    // dimension.
    if (!means || !variances || means->codebooks != variances->codebooks || means->streams != variances->streams ||
        means->densities != variances->densities || means->lengths != variances->lengths)
        return false;
    codebooks_ = means->codebooks;
    densities_ = means->densities;
    streamLengths_.assign(means->lengths.begin(), means->lengths.end());
    streamOffsets_.clear();
    featureLength_ = 0;
    for (int length : streamLengths_) {
        // Each stream starts where the one before ends: lengths 13, 12 and 14 give offsets 0, 13
        // and 25 and a feature length of 39.
        streamOffsets_.push_back(featureLength_);
        featureLength_ += length;
    }
    means_ = std::move(means->values);
    halfPrecisions_.resize(variances->values.size());
    logNormalizers_.assign(static_cast<std::size_t>(codebooks_ * streams() * densities_), 0.0f);
    for (int c = 0; c < codebooks_; ++c) {
        for (int f = 0; f < streams(); ++f) {
            for (int d = 0; d < densities_; ++d) {
                const std::size_t at = gaussianOffset(c, f, d);
                double logNormalizer = 0;
                for (int i = 0; i < streamLength(f); ++i) {
                    // Splits a diagonal Gaussian's log density into a constant and a factor for
                    // each squared distance from the mean. A variance of 1 gives the factor 0.5
                    // and adds about -0.919 to the constant. A variance of 0 is raised to 0.0001
                    // and gives 5000, where it would otherwise divide by zero.
                    const double variance = std::max(variances->values[at + static_cast<std::size_t>(i)], kVarianceFloor);
                    halfPrecisions_[at + static_cast<std::size_t>(i)] = static_cast<float>(0.5 / variance);
                    logNormalizer -= 0.5 * std::log(2.0 * M_PI * variance);
                }
                // Ordered by codebook, then stream, then density: with 2 streams and 4 densities,
                // codebook 1, stream 1, density 2 is entry (1 * 2 + 1) * 4 + 2 = 14.
                logNormalizers_[static_cast<std::size_t>((c * streams() + f) * densities_ + d)] =
                    static_cast<float>(logNormalizer);
            }
        }
    }
    return true;
}

bool AcousticModel::readMixtureWeights(const fs::path& file) {
    const auto bytes = readWhole(file);
    if (!bytes) return false;
    Reader reader(*bytes);
    // A title, a header, then named strings until an empty one; each with
    // its length before it.
    int clusters = 0;
    // A file that does not state its stream count is taken to match the Gaussians.
    int streamsSeen = streams();
    for (int string = 0;; ++string) {
        std::int32_t length = 0;
        if (!reader.read(length) || length < 0 || length > 4096 || string > 1000) return false;
        // An empty title or header does not end the list; only from the third string on does a
        // zero length mean the end.
        if (length == 0 && string >= 2) break;
        // The view is cut to the bytes that remain, so it stays inside the buffer even for a false
        // length; the skip after it then fails.
        const std::string_view text(reader.here(), std::min<std::size_t>(reader.left(), static_cast<std::size_t>(length)));
        if (!reader.skip(static_cast<std::size_t>(length))) return false;
        const auto valueOf = [&](std::string_view key) -> std::optional<int> {
            if (text.substr(0, key.size()) != key) return std::nullopt;
            // Copied into a string first, because atoi needs a terminating NUL and the view has
            // none of its own. Text that is not a number counts as 0.
            return std::atoi(std::string(text.substr(key.size())).c_str());
        };
        if (auto value = valueOf("cluster_count ")) clusters = *value;
        if (auto value = valueOf("feature_count ")) streamsSeen = *value;
    }
    // Only the unclustered, 8-bit form.
    if (clusters != 0 || streamsSeen != streams()) return false;
    std::int32_t rows = 0, columns = 0;
    if (!reader.read(rows) || !reader.read(columns) || rows != densities_ || columns != senones_) return false;
    const std::size_t count = static_cast<std::size_t>(streams()) * static_cast<std::size_t>(rows) *
                              static_cast<std::size_t>(columns);
    std::vector<std::uint8_t> levels;
    // The weights must fill the rest of the file exactly; spare bytes are refused as well as
    // missing ones, as either means another layout.
    if (reader.left() != count || !reader.read(levels, count)) return false;
    // Stored density by density; read senone by senone.
    mixtureLevels_.resize(count);
    for (int f = 0; f < streams(); ++f) {
        for (int d = 0; d < rows; ++d) {
            const std::uint8_t* row = levels.data() + (static_cast<std::size_t>(f) * static_cast<std::size_t>(rows) +
                                                       static_cast<std::size_t>(d)) * static_cast<std::size_t>(columns);
            for (int s = 0; s < columns; ++s) {
                // Places the densities of one senone and stream side by side. With 1 stream, 2
                // densities and 3 senones, the level for density 1 of senone 0 moves from index 3
                // to index 1.
                mixtureLevels_[(static_cast<std::size_t>(s) * static_cast<std::size_t>(streams()) +
                                static_cast<std::size_t>(f)) * static_cast<std::size_t>(rows) +
                               static_cast<std::size_t>(d)] = row[s];
            }
        }
    }
    // One table entry for each possible byte, so that using a weight costs no exponential. Level 0
    // is weight 1, level 10 about 0.36 and level 255 about 4.6e-12, so no weight becomes zero.
    for (int level = 0; level < 256; ++level) weightOfLevel_[level] = static_cast<float>(std::exp(-level * kWeightStep));
    return true;
}

bool AcousticModel::readTransitions(const fs::path& file) {
    const auto bytes = readWhole(file);
    if (!bytes) return false;
    Reader reader(*bytes);
    std::int32_t matrices = 0, from = 0, to = 0, count = 0;
    if (!skipParameterHeader(reader) || !reader.read(matrices) || !reader.read(from) || !reader.read(to) ||
        !reader.read(count))
        return false;
    // Each matrix has one column more than it has rows, and its numbers must match the
    // definition's. The count is then a multiple of `to`, which lets the loop below step row by
    // row.
    if (matrices != matrices_ || from != emittingStates_ || to != from + 1 || count != matrices * from * to) return false;
    std::vector<float> values;
    if (!reader.read(values, static_cast<std::size_t>(count))) return false;
    logTransitions_.resize(values.size());
    // Each row normalized, its non-zero values floored, normalized again,
    // as the decoder does.
    for (std::size_t row = 0; row < values.size(); row += static_cast<std::size_t>(to)) {
        float* probabilities = values.data() + row;
        const auto normalize = [&] {
            double sum = 0;
            for (int j = 0; j < to; ++j) sum += probabilities[j];
            // Written so that NaN fails too. A row of zeros has nothing to scale and rejects the
            // model.
            if (!(sum > 0) || !std::isfinite(sum)) return false;
            for (int j = 0; j < to; ++j) probabilities[j] = static_cast<float>(probabilities[j] / sum);
            return true;
        };
        if (!normalize()) return false;
        for (int j = 0; j < to; ++j) {
            if (probabilities[j] < 0) return false;
            // Zero is left alone, as it marks a transition that does not exist; flooring it would
            // open a path the model forbids.
            if (probabilities[j] > 0 && probabilities[j] < kTransitionFloor) probabilities[j] = kTransitionFloor;
        }
        // Flooring can raise the sum above 1: 0.99995 and 0.00005 become 0.99995 and 0.0001,
        // together 1.00005. The result needs no check, since the row now holds no negative value
        // and at least one positive one.
        normalize();
        for (int j = 0; j < to; ++j) {
            logTransitions_[row + static_cast<std::size_t>(j)] =
                probabilities[j] > 0 ? std::log(probabilities[j]) : -std::numeric_limits<float>::infinity();
        }
    }
    return true;
}

std::optional<int> AcousticModel::basePhone(std::string_view name) const {
    // Names are compared exactly, case included, and the first match wins.
    for (std::size_t i = 0; i < baseNames_.size(); ++i) {
        if (baseNames_[i] == name) return static_cast<int>(i);
    }
    return std::nullopt;
}

int AcousticModel::senone(int phone, int state) const {
    const auto& entry = phones_[static_cast<std::size_t>(phone)];
    // Neither argument is checked: `phone` must be an index of the phone table and `state` lie
    // below the emitting states. With 3 states, sequence 4 and state 2 read entry 14.
    return sequences_[static_cast<std::size_t>(entry.sequence * emittingStates_ + state)];
}

const float* AcousticModel::logTransitions(int phone) const {
    const auto matrix = phones_[static_cast<std::size_t>(phone)].matrix;
    // Points at the first row of the phone's matrix, inside the model's own storage, so it is
    // valid only while the model lives. With 3 states a matrix takes 3 * 4 = 12 values, and matrix
    // 2 starts at 24.
    return logTransitions_.data() + static_cast<std::size_t>(matrix * emittingStates_ * (emittingStates_ + 1));
}

// The triphone tree: word position, base phone, left context, right context,
// each level a run of siblings; fillers in a context count as silence.
int AcousticModel::exactPhone(int base, int left, int right, int position) const {
    const int context[4] = {position, base, isFiller(left) ? silence_ : left, isFiller(right) ? silence_ : right};
    std::size_t first = 0;
    std::size_t count = 4;  // the word positions
    for (int level = 0; level < 4; ++level) {
        std::size_t found = first + count;
        // The test against the tree's size matters for the first run, whose length of 4 is assumed
        // and not checked on loading.
        for (std::size_t i = first; i < first + count && i < tree_.size(); ++i) {
            if (tree_[i].context == context[level]) {
                found = i;
                break;
            }
        }
        if (found >= first + count || found >= tree_.size()) return -1;
        const auto& node = tree_[found];
        // A leaf ends the search at whatever level it stands, and its target may be -1, which
        // callers read as not found.
        if (node.children == 0) return node.target;
        // Descends to the children: target 20 with 40 children makes the next level scan nodes 20
        // to 59. The four levels bound the walk whatever the links say.
        first = static_cast<std::size_t>(node.target);
        count = static_cast<std::size_t>(node.children);
    }
    return -1;
}

int AcousticModel::phone(int base, int left, int right, WordPosition position) const {
    const int wanted = static_cast<int>(position);
    // Tries the closest match first and gives up detail step by step: the wanted word position,
    // the other positions with the same contexts, then both again with silence for contexts, and
    // last the plain base phone.
    if (int found = exactPhone(base, left, right, wanted); found >= 0) return found;
    for (int other = 0; other < 4; ++other) {
        if (other == wanted) continue;
        if (int found = exactPhone(base, left, right, other); found >= 0) return found;
    }
    const bool opens = position == WordPosition::begin || position == WordPosition::single;
    const bool closes = position == WordPosition::end || position == WordPosition::single;
    // A context beyond the word's edge is replaced by silence: the left one for a phone that
    // begins a word, the right one for a phone that ends it, both for a single phone. Contexts
    // inside the word are kept unless they are fillers.
    const int newLeft = isFiller(left) || opens ? silence_ : left;
    const int newRight = isFiller(right) || closes ? silence_ : right;
    // With both contexts unchanged the search would only repeat the one that has just failed.
    if (newLeft != left || newRight != right) {
        if (int found = exactPhone(base, newLeft, newRight, wanted); found >= 0) return found;
        for (int other = 0; other < 4; ++other) {
            if (other == wanted) continue;
            if (int found = exactPhone(base, newLeft, newRight, other); found >= 0) return found;
        }
    }
    // Base phones have the same index in the phone table as in the list of names, so `base` is
    // itself a usable phone and the caller never gets -1.
    return base;
}

}  // namespace vantorel::linux_platform
