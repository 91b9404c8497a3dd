#include "platform/linux/speech/decoder_search.h"

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

namespace vantorel::linux_platform {
namespace {

// The name ps_init gives the search it makes from the configuration.
constexpr const char* kFullSearch = "_default";
constexpr const char* kQuickSearch = "quick";
// The name ps_init gives the language model inside that search's model set.
constexpr const char* kLanguageModel = "default";
constexpr int kLiveMostHmmsPerFrame = 5000;
constexpr int kQuickMostHmmsPerFrame = 3000;

// A search takes its settings from the decoder's configuration when it is
// made: the quick one is made from the full one's settings with fewer active
// HMMs, on the same language model, and the configuration is put back as it
// was.
bool addQuickSearch(ps_decoder_t* decoder) {
    ngram_model_t* models = ps_get_lm(decoder, kFullSearch);
    ngram_model_t* model = models ? ngram_model_set_lookup(models, kLanguageModel) : nullptr;
    if (!model) return false;
    cmd_ln_t* config = ps_get_config(decoder);
    const long mostHmms = cmd_ln_int32_r(config, "-maxhmmpf");
    cmd_ln_set_int_r(config, "-maxhmmpf", kQuickMostHmmsPerFrame);
    const bool made = ps_set_lm(decoder, kQuickSearch, model) == 0;
    cmd_ln_set_int_r(config, "-maxhmmpf", mostHmms);
    return made;
}

bool hasQuickSearch(ps_decoder_t* decoder) { return ps_get_lm(decoder, kQuickSearch) != nullptr; }

}  // namespace

void configureFor(cmd_ln_t* config, DecoderAudio audio) {
    if (audio == DecoderAudio::live) cmd_ln_set_int_r(config, "-maxhmmpf", kLiveMostHmmsPerFrame);
}

Search startUtterance(ps_decoder_t* decoder, Search search) {
    if (search == Search::quick && !hasQuickSearch(decoder) && !addQuickSearch(decoder)) search = Search::full;
    ps_set_search(decoder, search == Search::quick ? kQuickSearch : kFullSearch);
    ps_start_utt(decoder);
    return search;
}

}  // namespace vantorel::linux_platform
