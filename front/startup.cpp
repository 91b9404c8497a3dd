#include "front/startup.h"

#include <memory>

#include "front/stop_controls.h"
#include "session/dictation_session.h"

namespace vantorel {

void serveDictation(Platform& platform, const Arguments& arguments) {
    // Lives as long as the process: this frame is never left while it serves.
    auto session = std::make_shared<DictationSession>(platform, inputFileURL(arguments),
                                                      maxSessionSeconds(arguments));
    watchTermination(session, platform.mainQueue, platform.process);
    watchStdin(session, platform.mainQueue);
    platform.mainQueue.post([session] { session->start(); });
    platform.mainQueue.runForever();
}

}  // namespace vantorel
