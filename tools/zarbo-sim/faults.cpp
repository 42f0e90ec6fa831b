// SPDX-License-Identifier: MIT
#include "faults.h"

namespace {

// Breaks a proper reply on request and notes each change in the log text. Hanging up and silence
// replace the reply outright; the other faults alter its first step and can combine.
const simboard::Bytes acknowledgedReply = {0x55, 0xFF, 0xAA};
// More bytes than a host searches for the acknowledge.
constexpr size_t fillerInsteadOfAcknowledge = 11;

}  // namespace

simboard::Bytes Faults::strayBytes() {
    // Never 0x55, so that no stray byte can start a header.
    std::uniform_int_distribution<int> byte(0, 254);
    simboard::Bytes bytes;
    for (int i = 0; i < settings.noise; ++i) {
        const int value = byte(random);
        // Skips 0x55 without a second draw: 0x54 stays, 0x55 becomes 0x56 and 254 becomes 255.
        bytes.push_back(static_cast<uint8_t>(value < 0x55 ? value : value + 1));
    }
    return bytes;
}

simboard::Reply Faults::apply(simboard::Reply reply, std::string& log) {
    // With a limit of 2 the count reads 0, then 1, and the third frame hangs up.
    if (settings.hangUpAfter >= 0 && framesAnswered++ >= settings.hangUpAfter) {
        log += " [hanging up: no reply sent]";
        return simboard::hangUp();
    }
    if (settings.silent) {
        log += " [silent: no reply sent]";
        return simboard::silence();
    }
    if (reply.empty()) return reply;
    simboard::Step& step = reply.front();
    // Compared before stray bytes go in front, which would spoil the match.
    if (settings.dropAcknowledge && step.bytes == acknowledgedReply) {
        step.bytes.pop_back();
        step.bytes.insert(step.bytes.end(), fillerInsteadOfAcknowledge, 0x00);
        log += " [acknowledge dropped]";
    }
    if (settings.noise > 0) {
        const simboard::Bytes stray = strayBytes();
        step.bytes.insert(step.bytes.begin(), stray.begin(), stray.end());
        log += " [" + std::to_string(settings.noise) + " stray bytes first]";
    }
    if (settings.late.count() > 0) {
        step.delay = settings.late;
        log += " [" + std::to_string(settings.late.count()) + " ms late]";
    }
    return reply;
}
