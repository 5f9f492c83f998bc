// The meeting's rule store: keeps the all-mute value of the last rule 1001 and decides which rule
// events reach the program (every one), and the numbers the program sees for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace confkit {

class MeetingRuleMgr {
public:
    // Records what the store keeps of a rule event; true when the event goes on to the program.
    bool handleRuleEvent(uint32_t rule, const std::string& value);
    // The value of the last rule 1001: 0 off, 1 muted for good, 2 muted but may unmute; -1 when its
    // text held no number.
    int getAllMute() const { return m_allMute.load(); }

    // The rule number the program sees in a rule event: the microphone rules of the host (1011)
    // and of the server (2003) become 9001, their opening counterparts (1012, 2004) 9002.
    static uint32_t mapRuleForApplication(uint32_t rule);
    // The leading decimal integer of text after optional blanks, clamped to 32 bits; -1 when the
    // text does not begin with one.
    static int parseLeadingInt(const std::string& text);

private:
    std::atomic<int> m_allMute{0};
};

}  // namespace confkit
