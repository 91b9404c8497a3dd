#include "platform/linux/speech/model_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/models/models_errors.h"
#include "platform/linux/speech/recognition_errors.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;

Error unusable(const fs::path& file, const std::string& what) {
    return recognizerError(RecognizerError::modelFileUnusable, "the model file \"" + file.string() + "\" " + what);
}

// An open model file; closed with the object.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Opens `file` as a readable, regular, non-empty file. Opening, not
// access(): as root access() answers yes for any mode bits, and a broken
// symlink or a folder in a file's place must count as unusable.
std::optional<Error> openModelFile(const fs::path& file, int& fd, std::uint64_t& size) {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int cause = errno;
        if (cause == ENOENT || cause == ENOTDIR) return unusable(file, "does not exist");
        if (cause == EACCES || cause == EPERM) return unusable(file, "may not be read");
        return unusable(file, std::string("cannot be opened: ") + std::strerror(cause));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return unusable(file, std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return unusable(file, "is a folder, not a file");
    if (!S_ISREG(info.st_mode)) return unusable(file, "is not a regular file");
    if (info.st_size == 0) return unusable(file, "is empty");
    // A folder opens for reading; only a read tells some file systems'
    // unreadable files apart.
    char probe;
    if (::pread(fd, &probe, 1, 0) != 1) return unusable(file, std::string("cannot be read: ") + std::strerror(errno));
    size = static_cast<std::uint64_t>(info.st_size);
    return std::nullopt;
}

// Protocol buffers as ONNX files hold them, read from a file through a
// window, so that the large fields (the weights) are stepped over, not read.
class ProtoReader {
public:
    ProtoReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::uint64_t position() const { return position_; }
    std::uint64_t size() const { return size_; }

    bool byte(std::uint8_t& out) {
        if (position_ >= size_) return false;
        if (position_ < windowStart_ || position_ >= windowStart_ + windowLength_) {
            const ssize_t got = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(position_));
            if (got <= 0) return false;
            windowStart_ = position_;
            windowLength_ = static_cast<std::size_t>(got);
        }
        out = window_[position_ - windowStart_];
        ++position_;
        return true;
    }

    bool varint(std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t next;
            if (!byte(next)) return false;
            out |= static_cast<std::uint64_t>(next & 0x7f) << shift;
            if (!(next & 0x80)) return true;
        }
        return false;
    }

    bool skipTo(std::uint64_t position) {
        if (position > size_) return false;
        position_ = position;
        return true;
    }

    bool bytes(std::uint64_t count, std::string& out) {
        out.clear();
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint8_t next;
            if (!byte(next)) return false;
            out.push_back(static_cast<char>(next));
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> window_ = std::vector<std::uint8_t>(64 * 1024);
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
};

// One field: its number, and for a length-delimited one where its bytes are.
struct Field {
    std::uint64_t number = 0;
    int wireType = 0;
    std::uint64_t begin = 0;  // length-delimited: first byte of the value
    std::uint64_t end = 0;    // ... and one past its last
};

// Walks the fields of a message that ends at `end`, calling `visit` for each;
// `visit` may read inside a length-delimited field or leave it, the walk goes
// on after it either way. False when the bytes are no well-formed message
// that ends exactly at `end`, or when `visit` says so.
bool walkMessage(ProtoReader& reader, std::uint64_t end, const std::function<bool(const Field&)>& visit) {
    while (reader.position() < end) {
        std::uint64_t key;
        if (!reader.varint(key)) return false;
        Field field;
        field.number = key >> 3;
        field.wireType = static_cast<int>(key & 7);
        if (field.number == 0) return false;
        std::uint64_t ignored;
        switch (field.wireType) {
            case 0:
                if (!reader.varint(ignored)) return false;
                break;
            case 1:
                if (!reader.skipTo(reader.position() + 8)) return false;
                break;
            case 5:
                if (!reader.skipTo(reader.position() + 4)) return false;
                break;
            case 2: {
                std::uint64_t length;
                if (!reader.varint(length)) return false;
                field.begin = reader.position();
                if (length > end - std::min(end, field.begin)) return false;
                field.end = field.begin + length;
                break;
            }
            default: return false;  // groups, or no wire type at all
        }
        if (!visit(field)) return false;
        if (field.wireType == 2 && !reader.skipTo(field.end)) return false;
        if (reader.position() > end) return false;
    }
    return reader.position() == end;
}

struct GraphValue {
    std::string name;
    int rank = -1;  // dimensions of a tensor's shape; -1 when none is given
};

struct GraphSummary {
    std::vector<GraphValue> inputs;  // the graph's inputs that are not weights
    std::size_t outputs = 0;
};

// ValueInfoProto: name (1), type (2) -> TypeProto.tensor_type (1) ->
// shape (2) -> dim (1, repeated).
bool readValueInfo(ProtoReader& reader, const Field& value, GraphValue& out) {
    return walkMessage(reader, value.end, [&](const Field& field) {
        if (field.number == 1 && field.wireType == 2) return reader.bytes(field.end - field.begin, out.name);
        if (field.number != 2 || field.wireType != 2) return true;
        return walkMessage(reader, field.end, [&](const Field& type) {
            if (type.number != 1 || type.wireType != 2) return true;
            return walkMessage(reader, type.end, [&](const Field& tensor) {
                if (tensor.number != 2 || tensor.wireType != 2) return true;
                out.rank = 0;
                return walkMessage(reader, tensor.end, [&](const Field& dim) {
                    if (dim.number == 1) ++out.rank;
                    return true;
                });
            });
        });
    });
}

// The whole file as a ModelProto whose graph (7) is read for its inputs (11),
// outputs (12) and weights (initializer 5, named by field 8), which ONNX
// files before version 4 list among the inputs too.
bool readModel(ProtoReader& reader, GraphSummary& summary) {
    bool hasVersion = false, hasGraph = false;
    std::set<std::string> weights;
    std::vector<GraphValue> inputs;
    const bool whole = walkMessage(reader, reader.size(), [&](const Field& field) {
        if (field.number == 1 && field.wireType == 0) hasVersion = true;
        if (field.number != 7 || field.wireType != 2) return true;
        hasGraph = true;
        return walkMessage(reader, field.end, [&](const Field& graph) {
            if (graph.wireType != 2) return true;
            if (graph.number == 11) {
                inputs.emplace_back();
                return readValueInfo(reader, graph, inputs.back());
            }
            if (graph.number == 12) ++summary.outputs;
            if (graph.number == 5) {
                return walkMessage(reader, graph.end, [&](const Field& tensor) {
                    if (tensor.number != 8 || tensor.wireType != 2) return true;
                    std::string name;
                    if (!reader.bytes(tensor.end - tensor.begin, name)) return false;
                    weights.insert(std::move(name));
                    return true;
                });
            }
            return true;
        });
    });
    for (auto& input : inputs) {
        if (!weights.count(input.name)) summary.inputs.push_back(std::move(input));
    }
    return whole && hasVersion && hasGraph;
}

enum class Role { encoder, mergedDecoder, voiceActivity };

std::optional<Error> checkOnnx(const fs::path& file, Role role) {
    int fd = -1;
    std::uint64_t size = 0;
    auto problem = openModelFile(file, fd, size);
    OpenFile closer(fd);
    if (problem) return problem;
    ProtoReader reader(fd, size);
    GraphSummary graph;
    if (!readModel(reader, graph)) return unusable(file, "is not a whole ONNX model (damaged, cut short or of another kind)");
    const auto has = [&](const char* part) {
        return std::any_of(graph.inputs.begin(), graph.inputs.end(),
                           [&](const GraphValue& input) { return input.name.find(part) != std::string::npos; });
    };
    switch (role) {
        case Role::encoder:
            if (graph.inputs.empty() || has("key_values"))
                return unusable(file, "is not a Moonshine encoder (its inputs are another model's)");
            break;
        case Role::mergedDecoder: {
            // The engine reads its attention heads from the first cache's
            // shape and ends the process when that is not of rank 4.
            const bool caches = std::all_of(graph.inputs.begin(), graph.inputs.end(), [](const GraphValue& input) {
                return input.name.find("key_values") == std::string::npos || input.rank == 4;
            });
            if (!has("use_cache_branch") || !has("key_values") || !caches)
                return unusable(file, "is not a Moonshine merged decoder (its inputs are another model's)");
            break;
        }
        case Role::voiceActivity:
            // Version 5 (input, state, sample rate; output, state): the
            // engine ends the process on a model of any other shape.
            if (graph.inputs.size() != 3 || graph.outputs != 2)
                return unusable(file, "is not a Silero voice activity model of version 5");
            break;
    }
    return std::nullopt;
}

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The engine decodes each token from base64 and ends the process at any
// character outside it: whole groups of four, padding only at the end; "="
// alone is the empty token.
bool isTokenText(const std::string& token) {
    if (token == "=") return true;
    if (token.empty() || token.size() % 4 != 0) return false;
    const auto padding = token.find('=');
    const std::size_t letters = padding == std::string::npos ? token.size() : padding;
    if (token.size() - letters > 2) return false;
    if (token.find_first_not_of('=', letters) != std::string::npos) return false;
    return std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(letters), isBase64Character);
}

std::optional<Error> checkTokens(const fs::path& file, std::size_t expected) {
    int fd = -1;
    std::uint64_t size = 0;
    auto problem = openModelFile(file, fd, size);
    OpenFile closer(fd);
    if (problem) return problem;
    if (size > 64 * 1024 * 1024) return unusable(file, "is far too large for a tokens file");
    std::string text(size, '\0');
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, text.data() + done, size - done, static_cast<off_t>(done));
        if (got <= 0) return unusable(file, "cannot be read to its end");
        done += static_cast<std::uint64_t>(got);
    }
    std::vector<bool> seen(expected, false);
    std::size_t lines = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        ++lines;
        const std::string where = "line " + std::to_string(lines) + " of the tokens file \"" + file.string() + "\"";
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A token and its number, separated by one space, as the engine reads
        // them (its reader takes any blanks, but a line with more than two
        // fields ends the process).
        const auto space = line.find(' ');
        if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos)
            return recognizerError(RecognizerError::modelFileUnusable, where + " is not a token and its number");
        const std::string token = line.substr(0, space), number = line.substr(space + 1);
        if (!isTokenText(token))
            return recognizerError(RecognizerError::modelFileUnusable, where + " holds a token that is not base64");
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
            return recognizerError(RecognizerError::modelFileUnusable, where + " has no token number");
        const auto id = static_cast<std::size_t>(std::strtoul(number.c_str(), nullptr, 10));
        if (id >= expected || seen[id])
            return recognizerError(RecognizerError::modelFileUnusable,
                                   where + " numbers a token that the model does not have, or has twice");
        seen[id] = true;
    }
    if (lines != expected)
        return unusable(file, "holds " + std::to_string(lines) + " tokens; the model has " + std::to_string(expected));
    return std::nullopt;
}

}  // namespace

FileModels locateFileModels(const models::SetupChoice& choice, const models::CacheEnvironment& environment) {
    const auto located = models::locateSetup(choice, environment);
    FileModels found{located.files, std::nullopt};
    if (!models::isUsable(located)) found.notInstalled = models::notInstalledLine(choice, located);
    return found;
}

Error notInstalledError(const FileModels& models) {
    return models::modelsError(models::ModelsError::notInstalled, models.notInstalled.value_or(""));
}

std::optional<Error> checkSetup(const SpeechModelSetup& setup) {
    if (auto problem = checkOnnx(setup.voiceActivity, Role::voiceActivity)) return problem;
    if (auto problem = checkOnnx(setup.encoder, Role::encoder)) return problem;
    if (auto problem = checkOnnx(setup.mergedDecoder, Role::mergedDecoder)) return problem;
    return checkTokens(setup.tokens, setup.tokenCount);
}

}  // namespace vantorel::linux_platform
