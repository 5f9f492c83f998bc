// The meeting library's translation of room events into the program's meeting events: events
// whose numbers, ids and JSON payloads come from the input, join answers and member-query answers
// whose meeting and member records (counts, ids, texts) come from the input, and the kick check
// and ordering of an event list. Every detail handed to the program must be one JSON object that
// reads back, followed by a line feed.
#include "fuzz_input.h"

#include "meeting_event_mgr.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The room events the dispatch knows, and a few it does not.
constexpr uint32_t kEvents[] = {2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 20, 21, 23, 25, 41, 50, 65, 66, 70, 71, 72, 80, 81, 0, 99};

// The oracle of this target: a malformed detail ends the process through abort, which the fuzzer
// records as a crash. The event's two numbers are ignored, so only the text is judged.
class CheckingListener : public confkit::IMeetingListener {
public:
    void onMeetingEvent(uint64_t, int, std::string detail) override
    {
        // The empty test comes first because back() on an empty string is undefined.
        if (detail.empty() || detail.back() != '\n')
            std::abort();
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value value;
        std::string errors;
        // The closing line feed is inside the parsed range and counts as whitespace. isObject() is
        // needed besides parse(), since the reader's default settings also accept an array or a
        // bare number as the root.
        if (!reader->parse(detail.data(), detail.data() + detail.size(), &value, &errors) || !value.isObject())
            std::abort();
    }
};

// At most 64 arbitrary bytes, so zero bytes and broken UTF-8 can occur. The two length bytes are
// taken modulo 65: 200 gives a run of 5.
std::string takeText(FuzzInput& input) { return input.takeRun(64); }

// The order of the takes is the input's layout: moving one gives a saved input another meaning.
// Once the input runs out, the remaining fields become 0 or empty.
VmtUserItem takeUser(FuzzInput& input)
{
    VmtUserItem user;
    user.uid = input.take<uint64_t>();
    user.dt = input.take<uint32_t>();
    user.os = input.take<uint8_t>();
    user.device = takeText(input);
    user.mic = input.take<uint32_t>();
    user.camera = input.take<uint32_t>();
    user.role = input.take<uint32_t>();
    user.status = input.take<uint8_t>();
    user.ping = input.take<uint64_t>();
    user.flag = input.take<uint32_t>();
    user.speaker = input.take<uint32_t>();
    user.net_data = input.takeRun(200);
    user.name = takeText(input);
    return user;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    CheckingListener listener;
    // Holds a pointer to listener, which is declared earlier and so is destroyed later.
    confkit::MeetingEventMgr events(&listener, input.take<uint64_t>());
    // Owns the events of earlier rounds for case 3. Their addresses stay the same when the vector
    // grows.
    std::vector<std::unique_ptr<VmtEventItem>> kept;
    // Each round takes at least the selector byte, so the loop ends; a round cut short runs on
    // zeros.
    while (!input.empty()) {
        switch (input.take<uint8_t>() % 4) {
        case 0: {
            auto event = std::make_unique<VmtEventItem>();
            event->id = input.take<uint16_t>();
            // The table has 25 entries, so byte 30 picks index 5, which is event 8.
            event->event = kEvents[input.take<uint8_t>() % (sizeof kEvents / sizeof kEvents[0])];
            event->uid = input.take<uint64_t>();
            event->dt = input.take<uint32_t>();
            event->mid = input.take<uint64_t>();
            event->data = input.takeRun(2000);
            event->device = takeText(input);
            // Must come before the move below, which leaves event null.
            events.handleVmtEvent(event.get());
            kept.push_back(std::move(event));
            break;
        }
        case 1: {
            VmtMeetingItem meeting;
            meeting.id = input.take<uint64_t>();
            meeting.code = takeText(input);
            meeting.uid = input.take<uint64_t>();
            meeting.status = input.take<uint32_t>();
            meeting.locked = input.take<uint32_t>();
            meeting.servers = takeText(input);
            meeting.ppt_url = takeText(input);
            std::vector<VmtUserItem> users(input.take<uint8_t>() % 16);
            for (VmtUserItem& user : users)
                user = takeUser(input);
            std::vector<VmtRuleItem> rules(input.take<uint8_t>() % 8);
            for (VmtRuleItem& rule : rules) {
                rule.rule = input.take<uint32_t>();
                rule.value = takeText(input);
                rule.status = input.take<uint32_t>();
            }
            std::vector<VmtUserItem*> userList;
            // These pointers lead into users, which must not grow from here on. A clear bit puts a
            // null entry in the list.
            for (VmtUserItem& user : users)
                userList.push_back(input.takeBool() ? &user : nullptr);
            std::vector<VmtRuleItem*> ruleList;
            for (VmtRuleItem& rule : rules)
                ruleList.push_back(&rule);
            events.fireJoinResEvent(input.take<int32_t>(), input.takeBool() ? &meeting : nullptr, userList, ruleList);
            break;
        }
        case 2: {
            const int32_t code = input.take<int32_t>();
            const uint64_t mid = input.take<uint64_t>();
            const size_t count = input.take<uint8_t>() % 16;
            confkit::MeetingEventMgr::UserAnswer answer(code, mid, input.take<uint16_t>());
            std::vector<VmtUserItem> users;
            for (size_t i = 0; i < count; ++i) {
                users.push_back(takeUser(input));
                // The next push_back may move the elements, so this reference is good only until
                // then.
                answer.add(users.back());
            }
            if (input.takeBool()) {
                events.fireQueryUserResEvent(answer);
            } else {
                // Filled once users has stopped growing, so the pointers hold during the call.
                std::vector<VmtUserItem*> list;
                for (VmtUserItem& user : users)
                    list.push_back(&user);
                events.fireQueryUserResEvent(code, mid, list);
            }
            break;
        }
        case 3: {
            std::vector<VmtEventItem*> list;
            // Borrowed pointers, some null; the list is empty if no event came before.
            for (auto& event : kept)
                list.push_back(input.takeBool() ? event.get() : nullptr);
            // Only the copied pointers are sorted, so kept retains its arrival order for later
            // rounds.
            confkit::MeetingEventMgr::sortVmtEvents(list);
            confkit::MeetingEventMgr::checkUserKicked(list);
            break;
        }
        }
    }
    return 0;
}
