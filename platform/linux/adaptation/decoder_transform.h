// Handing a mean transform to a decoder, and taking it back. The engine
// reads a transform only from a file; the text goes through an anonymous
// in-memory file (memfd), so nothing is written to disk. Taking a transform
// reloads the model's means from its files and transforms them: a few
// milliseconds, between utterances only.
//
// Calls that change a decoder the caller holds; any thread.
#pragma once

#include <string_view>
#include <vector>

struct ps_decoder_s;

namespace vantorel::linux_platform {

// The lengths of the decoder's feature streams (13 13 13 for the US English
// model): a transform for another shape must not reach it.
std::vector<int> featureStreamsOf(ps_decoder_s* decoder);

// The decoder's means become the model's transformed by `engineText`
// (MeanTransform::engineText, of the decoder's shape). False, and the
// decoder as it was, when the text cannot be handed over.
bool applyMeanTransform(ps_decoder_s* decoder, std::string_view engineText);

// The decoder's means become the model's own again.
bool clearMeanTransform(ps_decoder_s* decoder);

}  // namespace vantorel::linux_platform
