/*
 * Turns the value of --model into a choice, then the choice into file paths with a list of what is
 * missing, from file metadata alone. chooseSetup comes first; locateSetup sends its result either
 * to the cache lookup or to the folder lookup, and both fall back on the same search for the
 * shipped voice activity model. A missing file is recorded in the result rather than returned as
 * an error, and notInstalledLine turns that record into the user's message. No state is kept
 * between calls.
 */
#include "platform/linux/models/setup_files.h"

#include <sys/stat.h>

#include "events/diagnostics.h"
#include "platform/linux/models/models_errors.h"

#ifndef VANTOREL_DATA_DIR_FROM_EXECUTABLE
#error "VANTOREL_DATA_DIR_FROM_EXECUTABLE: the installed data folder seen from the executable's"
#endif

namespace vantorel::linux_platform::models {
namespace {

namespace fs = std::filesystem;

bool isFolder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// stat follows symbolic links, so a link to a regular file counts. Only emptiness is ruled out: a
// folder's files have no pinned size to compare with.
bool isNonEmptyFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// The last test looks at the disk relative to the working directory, so a bare word like "mymodel"
// is a path only while such a folder exists there.
bool looksLikePath(const std::string& value) {
    return value.find('/') != std::string::npos || value == "." || value == ".." || isFolder(value);
}

// The shipped model, or where the first place would hold it.
fs::path shippedVoiceActivity(bool& missing) {
    const auto folders = voiceActivitySearchPath();
    for (const auto& folder : folders) {
        if (isFileOfSize(folder / kVoiceActivityFile, kVoiceActivitySize)) return folder / kVoiceActivityFile;
    }
    // The caller's flag is only ever set here, never cleared, so it must start out false. The path
    // returned is then in the last folder searched, or the bare file name when there are no
    // folders.
    missing = true;
    return folders.empty() ? fs::path(kVoiceActivityFile) : folders.back() / kVoiceActivityFile;
}

LocatedSetup locateInCache(const ModelSetup& setup, const CacheEnvironment& environment) {
    LocatedSetup located;
    const auto root = hubCacheRoot(environment);
    const auto own = ownCacheFolder(environment);
    // Takes an index into setup.files and yields a path in either case: the cached file, or the
    // place it would have in the snapshot. Without a cache root the file counts as missing and its
    // path stays relative.
    const auto place = [&](std::size_t index) {
        const auto& file = setup.files[index];
        if (root) {
            if (auto found = findInCache(*root, setup, file)) return *found;
        }
        located.missing.emplace_back(file.path);
        return root ? snapshotPath(*root, setup, file) : fs::path(file.path);
    };
    const auto& engine = setup.engine;
    located.files.encoder = place(engine.encoder);
    located.files.mergedDecoder = place(engine.mergedDecoder);
    located.files.tokenCount = engine.tokenCount;
    // The engine reads the table made from the tokenizer, not the tokenizer:
    // the table is the file that has to be there.
    if (own) {
        located.files.tokens = tokensPath(*own, setup);
        if (!isFileOfSize(located.files.tokens, engine.tokensSize)) located.missing.push_back("tokens.txt");
    } else {
        // Without the program's own cache folder, files.tokens stays empty, so missing has to be
        // checked before the path is used.
        located.missing.push_back("tokens.txt");
    }
    located.files.voiceActivity = shippedVoiceActivity(located.voiceActivityMissing);
    return located;
}

LocatedSetup locateInFolder(const fs::path& folder) {
    LocatedSetup located;
    const auto place = [&](const char* name) {
        const auto path = folder / name;
        if (!isNonEmptyFile(path)) located.missing.emplace_back(name);
        return path;
    };
    located.files.encoder = place(kFolderEncoder);
    located.files.mergedDecoder = place(kFolderDecoder);
    located.files.tokens = place(kFolderTokens);
    // A folder is a Moonshine setup: the tokens file tells the rest.
    located.files.tokenCount = defaultSetup().engine.tokenCount;
    // The folder's own copy is accepted at any size above zero, while the shipped one must match
    // its pinned size.
    if (isNonEmptyFile(folder / kVoiceActivityFile))
        located.files.voiceActivity = folder / kVoiceActivityFile;
    else
        located.files.voiceActivity = shippedVoiceActivity(located.voiceActivityMissing);
    return located;
}

}  // namespace

std::string SetupChoice::label() const { return setup ? std::string(setup->name) : folder.string(); }

std::variant<SetupChoice, Error> chooseSetup(const std::optional<std::string>& value, bool optionGiven) {
    if (!optionGiven) return SetupChoice{&defaultSetup(), {}};
    if (!value) return modelsError(ModelsError::noSetupGiven, "--model is its last argument");
    if (value->empty()) return modelsError(ModelsError::noSetupGiven, "the value after --model is empty");
    // The catalogue is asked before the disk, so a setup's name wins over a folder of the same
    // name in the working directory.
    if (const auto* setup = findSetup(*value)) return SetupChoice{setup, {}};
    if (looksLikePath(*value)) {
        std::error_code error;
        // Made absolute so that the choice no longer depends on the working directory; if that
        // fails, the path is kept as typed. Existence isn't checked: "/no/such" is accepted here
        // and shows up later as three missing files.
        auto absolute = fs::absolute(*value, error);
        return SetupChoice{nullptr, error ? fs::path(*value) : absolute};
    }
    return modelsError(ModelsError::unknownSetup, *value);
}

std::vector<fs::path> voiceActivitySearchPath() {
    std::vector<fs::path> folders;
    std::error_code error;
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    // An unreadable link gives an empty list, which callers must expect.
    if (error) return folders;
    folders.push_back(executable.parent_path());
    // Normalised as text, without touching the disk, so the folder need not exist.
    folders.push_back((executable.parent_path() / VANTOREL_DATA_DIR_FROM_EXECUTABLE).lexically_normal());
    return folders;
}

LocatedSetup locateSetup(const SetupChoice& choice, const CacheEnvironment& environment) {
    return choice.setup ? locateInCache(*choice.setup, environment) : locateInFolder(choice.folder);
}

// Meant for a setup that isn't usable: an empty missing list is taken to mean that the voice
// activity model is absent, without looking at voiceActivityMissing.
std::string notInstalledLine(const SetupChoice& choice, const LocatedSetup& located) {
    // Only the shipped voice activity model missing: the installation is
    // damaged, downloading would not help.
    if (located.missing.empty())
        return std::string("the voice activity model ") + kVoiceActivityFile +
               " that comes with the program is missing: reinstall the program";
    std::string missing;
    for (const auto& name : located.missing) missing += (missing.empty() ? "" : ", ") + name;
    if (!choice.setup)
        return "the model folder \"" + Diagnostics::oneLine(choice.folder.string()) + "\" does not hold a whole setup (missing: " + missing +
               ")";
    return "the speech model " + std::string(choice.setup->name) + " is not installed (missing: " + missing +
           "): download it with \"vantorel-dictation --download-model " + std::string(choice.setup->name) + "\"";
}

}  // namespace vantorel::linux_platform::models
