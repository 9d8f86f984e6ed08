// The root of the message maps: CCmdTarget's empty map and the search along a class's maps.
#include "CmdTarget.h"

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The only entry has a null handler, which ends the table at once, so CCmdTarget itself
    // handles no message.
    static constexpr AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
    // A null base is where FindMessageEntry's walk along the chain of base maps stops.
    static constexpr AFX_MSGMAP map{nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const {
    // The search starts at the most derived class's map and moves to each base in turn, so a
    // derived entry for a message hides any base entry for the same message.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->entries; entry->handler; ++entry) {
            // Only WM_COMMAND must also match the notification code and the id; any other message
            // matches on the message alone.
            if (entry->message == message && (message != WM_COMMAND || (entry->code == code && entry->id == id))) {
                return entry;
            }
        }
    }
    return nullptr;
}

bool CCmdTarget::OnCmdMsg(UINT id, UINT code) {
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_COMMAND, code, id);
    if (!entry) return false;
    // The handler gets wParam built as WM_COMMAND carries it: the id in the low word, the code in
    // the high word.
    entry->handler(*this, MAKEWPARAM(id, code), 0);
    return true;
}
