/*
 * Passes a transform to a PocketSphinx decoder as text through an in-memory file, since
 * ps_mllr_read takes a path. Clearing goes the same way, with an identity transform built for the
 * streams the decoder reports.
 */
#include "platform/linux/adaptation/decoder_transform.h"

#include <pocketsphinx.h>
#include <sphinxbase/feat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/linux/adaptation/cache_file.h"

namespace vantorel::linux_platform {
namespace {

// One class, then for each stream its length, matrix rows, bias and a row of ones that leaves the
// variances unscaled. A single stream of length 2 gives the rows 1 0, 0 1, 0 0 and 1 1.
std::string identityText(const std::vector<int>& streams) {
    std::string text = "1\n" + std::to_string(streams.size()) + "\n";
    for (int length : streams) {
        text += std::to_string(length) + "\n";
        for (int i = 0; i < length; ++i) {
            for (int j = 0; j < length; ++j) text += i == j ? "1 " : "0 ";
            text += '\n';
        }
        for (int i = 0; i < length; ++i) text += "0 ";
        text += '\n';
        for (int i = 0; i < length; ++i) text += "1 ";
        text += '\n';
    }
    return text;
}

}  // namespace

std::vector<int> featureStreamsOf(ps_decoder_s* decoder) {
    std::vector<int> streams;
    feat_t* features = ps_get_feat(decoder);
    if (!features) return streams;
    for (int32 i = 0; i < feat_dimension1(features); ++i) streams.push_back(static_cast<int>(feat_dimension2(features, i)));
    return streams;
}

bool applyMeanTransform(ps_decoder_s* decoder, std::string_view engineText) {
    const int fd = ::memfd_create("vantorel-mean-transform", MFD_CLOEXEC);
    if (fd < 0) return false;
    ps_mllr_t* transform = nullptr;
    if (writeAll(fd, engineText)) {
        // Opening this path gives a fresh file offset, so reading starts at the beginning although
        // the write left fd at the end.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        transform = ps_mllr_read(path.c_str());
    }
    ::close(fd);
    if (!transform) return false;
    // The decoder owns the transform from here on.
    ps_update_mllr(decoder, transform);
    return true;
}

bool clearMeanTransform(ps_decoder_s* decoder) {
    const auto streams = featureStreamsOf(decoder);
    if (streams.empty()) return false;
    return applyMeanTransform(decoder, identityText(streams));
}

}  // namespace vantorel::linux_platform
