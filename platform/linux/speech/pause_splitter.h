// Cuts a stream of 16 kHz audio into pieces where the speaker pauses, so that
// the pieces can be decoded apart from each other without cutting a word.
// A pause is a run of quiet 10 ms frames: frames whose energy is close to the
// noise floor (the lower envelope of the frame energies, which follows a
// rising floor slowly) and far below the loudest sound lately. A piece ends inside the first pause of at
// least `minPauseSamples` that starts `minPieceSamples` or more after the
// piece's start, half that pause's minimum length into it; the rest of the
// pause opens the next piece. A piece that reaches `maxPieceSamples` without
// such a pause is cut in the middle of its longest quiet run (the latest of
// equal ones), or at the limit when no frame of it is quiet.
// Plain computation on the caller's thread; memory: the piece being built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel::linux_platform {

struct PauseSplitterSettings {
    std::size_t minPauseSamples = 4800;      // 0.3 s
    std::size_t minPieceSamples = 5 * 16000;
    std::size_t maxPieceSamples = 30 * 16000;
};

class PauseSplitter {
public:
    using Piece = std::vector<std::int16_t>;

    explicit PauseSplitter(PauseSplitterSettings settings = {});

    // Takes the next stretch of audio; appends each piece it completes to
    // `pieces`.
    void append(const std::int16_t* samples, std::size_t count, std::vector<Piece>& pieces);

    // End of the audio: what is left becomes the last piece (none if empty).
    void finish(std::vector<Piece>& pieces);

    // Samples held for the piece being built.
    std::size_t buffered() const { return buffer_.size(); }

private:
    static constexpr std::size_t kFrameSamples = 160;

    void analyseFrame(const std::int16_t* frame);
    void cutAt(std::size_t frame, std::vector<Piece>& pieces);
    std::size_t fallbackCut() const;

    const PauseSplitterSettings settings_;
    Piece buffer_;                  // the piece being built
    std::vector<bool> quiet_;       // per analysed frame of buffer_
    std::size_t quietRun_ = 0;      // quiet frames at the end of quiet_
    double floor_ = 0;              // noise floor, dB
    double peak_ = 0;               // of the loudest sound lately, dB
    bool levelsKnown_ = false;
};

}  // namespace vantorel::linux_platform
