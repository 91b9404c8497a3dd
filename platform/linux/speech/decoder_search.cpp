#include "platform/linux/speech/decoder_search.h"

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/linux/speech/model_files.h"

namespace vantorel::linux_platform {
namespace {

// The name ps_init gives the search it makes from the configuration.
constexpr const char* kFullSearch = "_default";
constexpr const char* kQuickSearch = "quick";
// The name ps_init gives the language model inside that search's model set.
constexpr const char* kLanguageModel = "default";

// What each setting was measured to do (bench/search_front.sh: 123
// recordings of the development set and the Debian packages, 1941 words;
// word errors and CPU as ratios to the engine's defaults, on the speakers
// the settings were chosen on / on the held-out ones):
//
// File: beams of 1e-60 for HMMs and phones (the engine's are 1e-48) keep
// words its beams prune: 0.75x / 0.72x the engine's word errors, against
// 0.76x / 0.74x with its beams. At most 10000 active HMMs a frame (the
// engine allows 30000) keep that at 0.85x the engine's CPU (its beams: 0.72x;
// wider beams uncapped: 1.17x; 1e-70: 1.02x for no fewer errors).
EngineOptions fileOptions() { return {{"-beam", "1e-60"}, {"-pbeam", "1e-60"}, {"-maxhmmpf", "10000"}}; }

// Live: at most 5000 active HMMs a frame, so that the first pass keeps up with
// the speaker: 0.53x the engine's CPU for 0.76x / 0.74x its word errors, the
// same as a file task's with the engine's beams (4000: 0.48x for 0.77x /
// 0.75x). At most 10 words ending in a frame: the same words for 4% less CPU.
EngineOptions liveOptions() { return {{"-maxhmmpf", "5000"}, {"-maxwpf", "10"}}; }

// Quick: at most 3000 active HMMs a frame and no flat pass at the utterance's
// end: 0.59x the live search's CPU (0.33x the engine's) for 0.83x / 0.79x the
// engine's word errors; the least lost at about half the live search's CPU.
// Fewer active HMMs as well lose more for little (2000: 0.58x the live
// search's CPU for 0.86x / 0.82x; 1500 and 5 words a frame: 0.47x for 0.89x /
// 1.00x), as do narrower beams (1e-40: 0.90x / 0.99x); with 2000, a dictation
// on a heavily loaded machine heard "go forward ten meters" as "go forward to
// and majors". With the flat pass, 3000 HMMs cost 0.84x the live search's CPU.
EngineOptions quickOptions() { return {{"-maxhmmpf", "3000"}, {"-fwdflat", "no"}}; }

const arg_t* definitionOf(const std::string& name) {
    for (const arg_t* definition = ps_args(); definition->name; ++definition) {
        if (name == definition->name) return definition;
    }
    return nullptr;
}

std::optional<bool> booleanValue(const std::string& text) {
    for (const char* yes : {"yes", "true", "1"})
        if (strcasecmp(text.c_str(), yes) == 0) return true;
    for (const char* no : {"no", "false", "0"})
        if (strcasecmp(text.c_str(), no) == 0) return false;
    return std::nullopt;
}

// Sets an option of a decoder's configuration by its name and text, as the
// command line would. False when it is not the engine's or does not parse.
bool setOption(cmd_ln_t* config, const std::string& name, const std::string& value) {
    const arg_t* definition = definitionOf(name);
    if (!definition) return false;
    char* end = nullptr;
    switch (definition->type & ~ARG_REQUIRED) {
        case ARG_INTEGER: {
            const long number = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end) return false;
            cmd_ln_set_int_r(config, name.c_str(), number);
            return true;
        }
        case ARG_FLOATING: {
            const double number = std::strtod(value.c_str(), &end);
            if (value.empty() || *end) return false;
            cmd_ln_set_float_r(config, name.c_str(), number);
            return true;
        }
        case ARG_BOOLEAN: {
            const auto flag = booleanValue(value);
            if (!flag) return false;
            cmd_ln_set_boolean_r(config, name.c_str(), *flag);
            return true;
        }
        case ARG_STRING: cmd_ln_set_str_r(config, name.c_str(), value.c_str()); return true;
        default: return false;
    }
}

// The option's value as setOption takes it back.
std::string optionText(cmd_ln_t* config, const std::string& name) {
    const arg_t* definition = definitionOf(name);
    switch (definition ? definition->type & ~ARG_REQUIRED : 0) {
        case ARG_INTEGER: return std::to_string(cmd_ln_int_r(config, name.c_str()));
        case ARG_FLOATING: {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", cmd_ln_float_r(config, name.c_str()));
            return text;
        }
        case ARG_BOOLEAN: return cmd_ln_boolean_r(config, name.c_str()) ? "yes" : "no";
        case ARG_STRING: {
            const char* text = cmd_ln_str_r(config, name.c_str());
            return text ? text : "";
        }
        default: return "";
    }
}

// A search takes its settings from the decoder's configuration when it is
// made: the quick one is made from the full one's with `quick` changed, on
// the same language model, and the configuration is put back as it was.
bool addQuickSearch(ps_decoder_t* decoder, const EngineOptions& quick) {
    ngram_model_t* models = ps_get_lm(decoder, kFullSearch);
    ngram_model_t* model = models ? ngram_model_set_lookup(models, kLanguageModel) : nullptr;
    if (!model) return false;
    cmd_ln_t* config = ps_get_config(decoder);
    EngineOptions before;
    bool made = true;
    for (const auto& [name, value] : quick) {
        before.emplace_back(name, optionText(config, name));
        made = made && setOption(config, name, value);
    }
    made = made && ps_set_lm(decoder, kQuickSearch, model) == 0;
    for (auto it = before.rbegin(); it != before.rend(); ++it) setOption(config, it->first, it->second);
    return made;
}

bool hasQuickSearch(ps_decoder_t* decoder) { return ps_get_lm(decoder, kQuickSearch) != nullptr; }

}  // namespace

DecoderConfiguration configurationFor(DecoderAudio audio) {
    if (audio == DecoderAudio::file) return {fileOptions(), quickOptions()};
    return {liveOptions(), quickOptions()};
}

EngineOptions withChanges(EngineOptions options, const EngineOptions& changes) {
    for (const auto& change : changes) {
        auto same = std::find_if(options.begin(), options.end(),
                                 [&](const auto& option) { return option.first == change.first; });
        if (same != options.end()) same->second = change.second;
        else options.push_back(change);
    }
    return options;
}

cmd_ln_t* loadingConfiguration(const ModelFiles& files, const EngineOptions& options) {
    // The engine's command line refuses an option named twice.
    auto arguments = withChanges({{"-hmm", files.acousticModel.string()},
                                  {"-dict", files.dictionary.string()}},
                                 options);
    std::vector<char*> argv;
    for (auto& [name, value] : arguments) {
        argv.push_back(name.data());
        argv.push_back(value.data());
    }
    return cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
}

Search startUtterance(ps_decoder_t* decoder, Search search, const EngineOptions& quick) {
    if (search == Search::quick && !hasQuickSearch(decoder) && !addQuickSearch(decoder, quick)) search = Search::full;
    ps_set_search(decoder, search == Search::quick ? kQuickSearch : kFullSearch);
    ps_start_utt(decoder);
    return search;
}

}  // namespace vantorel::linux_platform
