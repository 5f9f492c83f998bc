/*
 * Turns the text of a room rule event into a number, keeps that number for rule 1001, and
 * renumbers microphone rules for the program. The kept value is one atomic, so getAllMute() can
 * read it while an event is being handled.
 */
#include "meeting_rule_mgr.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include <journal/xlog.h>

namespace confkit {

bool MeetingRuleMgr::handleRuleEvent(uint32_t rule, const std::string& value)
{
    xlog::logi("[%s]: MeetingRuleMgr event, nRule=%d, strValue=%s", "MeetingRuleMgr::handleRuleEvent",
               static_cast<int>(rule), value.c_str());
    const int number = parseLeadingInt(value);
    if (rule == 1001) {
        m_allMute.store(number);
    }
    return true;
}

uint32_t MeetingRuleMgr::mapRuleForApplication(uint32_t rule)
{
    switch (rule) {
    case 1011:
    case 2003:
        return 9001;
    case 1012:
    case 2004:
        return 9002;
    default:
        return rule;
    }
}

int MeetingRuleMgr::parseLeadingInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    std::size_t digits = i;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
        ++digits;
    }
    // A lone sign or blank text ends here, so "+" gives -1, the same result as the text "-1".
    if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits]))) {
        return -1;
    }
    // Starts at the sign, so " -5x" gives -5. strtoll saturates, so "99999999999" and longer
    // numbers still meet the clamps.
    const long long value = std::strtoll(text.c_str() + i, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace confkit
