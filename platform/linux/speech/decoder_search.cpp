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
constexpr int kQuickMostHmmsPerFrame = 3000;

// A search takes its settings from the decoder's configuration when it is
// made: the quick one is made from the full one's settings with fewer active
// HMMs and no passes at the end, on the same language model, and the
// configuration is put back as it was.
bool addQuickSearch(ps_decoder_t* decoder) {
    ngram_model_t* models = ps_get_lm(decoder, kFullSearch);
    ngram_model_t* model = models ? ngram_model_set_lookup(models, kLanguageModel) : nullptr;
    if (!model) return false;
    cmd_ln_t* config = ps_get_config(decoder);
    const long mostHmms = cmd_ln_int32_r(config, "-maxhmmpf");
    const long flat = cmd_ln_boolean_r(config, "-fwdflat");
    const long bestPath = cmd_ln_boolean_r(config, "-bestpath");
    cmd_ln_set_int_r(config, "-maxhmmpf", kQuickMostHmmsPerFrame);
    cmd_ln_set_boolean_r(config, "-fwdflat", FALSE);
    cmd_ln_set_boolean_r(config, "-bestpath", FALSE);
    const bool made = ps_set_lm(decoder, kQuickSearch, model) == 0;
    cmd_ln_set_int_r(config, "-maxhmmpf", mostHmms);
    cmd_ln_set_boolean_r(config, "-fwdflat", flat);
    cmd_ln_set_boolean_r(config, "-bestpath", bestPath);
    return made;
}

bool hasQuickSearch(ps_decoder_t* decoder) { return ps_get_lm(decoder, kQuickSearch) != nullptr; }

}  // namespace

Search startUtterance(ps_decoder_t* decoder, Search search) {
    if (search == Search::quick && !hasQuickSearch(decoder) && !addQuickSearch(decoder)) search = Search::full;
    ps_set_search(decoder, search == Search::quick ? kQuickSearch : kFullSearch);
    ps_start_utt(decoder);
    if (search == Search::full) {
        // The full search's passes at the end go over the utterance's
        // features again, which the decoder keeps only while its feature
        // buffer may grow; making a search without those passes (the quick
        // one) turned that off for the decoder. A search-less call with no
        // audio turns it on again and changes nothing else.
        ps_process_raw(decoder, nullptr, 0, TRUE, FALSE);
    }
    return search;
}

}  // namespace vantorel::linux_platform
