#include "platform/linux/speech/dictation_vocabulary.h"

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <cmath>

#include "platform/linux/text/spoken_marks.h"

namespace vantorel::linux_platform {
namespace {

// The name ps_init would give the search it makes from a configured model.
constexpr const char* kFullSearch = "_default";

constexpr std::size_t kMostMarks = 32;

// The class's words share it as given: what the marks leave goes to a word
// that is in no dictionary, and so is never heard.
constexpr const char* kRestOfTheEnd = "mark:none";

// The marks are words of a class whose tag is the end of a sentence: a mark
// is as likely as the language model finds the end of a sentence there (much
// after "apples", little after "the"), times its share. As history, a mark is
// that end too. A class rather than words of their own: this version of
// sphinxbase reads past its tables when a word added to a binary model is the
// history of another.
bool addMarks(ps_decoder_t* decoder, ngram_model_t* model) {
    const auto marks = spokenMarks();
    if (marks.size() + 1 > kMostMarks) return false;
    char* tokens[kMostMarks];
    float shares[kMostMarks];
    // The shares are added to the language model's scores as they are,
    // while its own probabilities are raised to the language weight: a
    // share of f^weight makes a mark f times as likely as the end.
    const double weight = cmd_ln_float32_r(ps_get_config(decoder), "-lw");
    float rest = 1.0f;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        tokens[i] = const_cast<char*>(marks[i].token);
        shares[i] = static_cast<float>(std::pow(marks[i].share, weight));
        rest -= shares[i];
    }
    tokens[marks.size()] = const_cast<char*>(kRestOfTheEnd);
    shares[marks.size()] = rest;
    if (ngram_model_add_class(model, "</s>", 1.0f, tokens, shares, static_cast<int32>(marks.size() + 1)) < 0)
        return false;
    for (const auto& mark : marks) ps_add_word(decoder, mark.token, mark.phones, FALSE);
    return true;
}

}  // namespace

bool loadLanguageModelWithMarks(ps_decoder_t* decoder, const char* path) {
    ngram_model_t* model = ngram_model_read(ps_get_config(decoder), path, NGRAM_AUTO, ps_get_logmath(decoder));
    if (!model) return false;
    // Without the marks, every other word is still heard.
    addMarks(decoder, model);
    const bool made = ps_set_lm(decoder, kFullSearch, model) == 0 && ps_set_search(decoder, kFullSearch) == 0;
    ngram_model_free(model);  // the search holds it
    return made;
}

}  // namespace vantorel::linux_platform
